// The encoding library in bytes per second of input: decoding 10 MB of windows-1252 text (West
// European prose in markup, about one byte in twenty above 0x7F) and of Shift_JIS text (Japanese
// in markup, mostly two-byte characters), beside copying 10 MB of UTF-8 (what a UTF-8 page costs
// at most, since it is not decoded), and the UTF-8 validity check of sniffing on the 10 MB
// listing page and the saved real page (both ASCII-heavy and valid; the check should pass
// 1 GB/s).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "encoding/decoder.hpp"
#include "encoding/utf8.hpp"
#include "listing_page.hpp"

namespace {

constexpr std::size_t kSize = 10 * 1000 * 1000;

const std::string& windows_1252_text() {
  static const std::string text = [] {
    const std::string paragraph =
        "<p class=\"note\">Le caf\xE9 cr\xE8me co\xFBte 3,50 \x80 \x96 un pr\xE9 na\xEF"
        "f \xE0 "
        "l'h\xF4tel, dit la fran\xE7"
        "aise. Gr\xFC\xDF Gott, sagte der M\xFCller \x84gern\x93.</p>\n";
    std::string out;
    while (out.size() < kSize) out += paragraph;
    return out;
  }();
  return text;
}

const std::string& shift_jis_text() {
  static const std::string text = [] {
    std::string out;
    std::uint32_t seed = 20240607;
    std::size_t characters = 0;
    while (out.size() < kSize) {
      seed = seed * 1664525 + 1013904223;
      const std::uint32_t pick = seed >> 8;
      if (pick % 3 == 0) {
        // hiragana
        out.push_back('\x82');
        out.push_back(static_cast<char>(0x9F + pick / 3 % 83));
      } else {
        // kanji of the first level
        out.push_back(static_cast<char>(0x89 + pick / 3 % 15));
        const std::uint32_t trail = pick / 45 % 188;
        out.push_back(static_cast<char>(trail < 0x3F ? 0x40 + trail : 0x41 + trail));
      }
      if (++characters % 40 == 0) out += "</p>\n<p class=\"text\">";
    }
    return out;
  }();
  return text;
}

void decode(benchmark::State& state, const std::string& text, encoding::Encoding encoding) {
  for (auto _ : state) {
    std::string decoded = encoding::decode(text, encoding);
    benchmark::DoNotOptimize(decoded.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_DecodeWindows1252(benchmark::State& state) {
  decode(state, windows_1252_text(), encoding::Encoding::windows_1252);
}
BENCHMARK(BM_DecodeWindows1252)->Unit(benchmark::kMillisecond);

void BM_DecodeShiftJis(benchmark::State& state) {
  decode(state, shift_jis_text(), encoding::Encoding::shift_jis);
}
BENCHMARK(BM_DecodeShiftJis)->Unit(benchmark::kMillisecond);

void BM_CopyUtf8(benchmark::State& state) {
  const std::string& page = bench::listing_page(10);
  std::string copy(page.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), page.data(), page.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_CopyUtf8)->Unit(benchmark::kMillisecond);

void check_utf8(benchmark::State& state, const std::string& page) {
  for (auto _ : state) benchmark::DoNotOptimize(encoding::is_valid_utf8(page));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void BM_ValidUtf8ListingPage(benchmark::State& state) {
  check_utf8(state, bench::listing_page(10));
}
BENCHMARK(BM_ValidUtf8ListingPage)->Unit(benchmark::kMillisecond);

void BM_ValidUtf8RealPage(benchmark::State& state) {
  static const std::string page = bench::read_page_file(ENCODING_BENCH_PAGE);
  check_utf8(state, page);
}
BENCHMARK(BM_ValidUtf8RealPage)->Unit(benchmark::kMicrosecond);

}  // namespace
