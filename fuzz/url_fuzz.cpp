// Addresses through the URL parser. The input is a base and, after its first 0x00 byte, an
// address resolved against it; without a 0x00 byte it is one address without a base (a base
// that fails to parse leaves the address without one too). Checks that whatever parses
// serializes to ASCII, and that the serialization parses again, without a base, to itself.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "url/url.hpp"

namespace {

constexpr std::size_t kMaxInput = 16 * 1024;

void check_serialization(const url::Url& parsed) {
  const std::string href = parsed.href();
  for (const char c : href) FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80);
  const std::optional<url::Url> again = url::parse(href);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->href() == href);
  FUZZ_CHECK(again->origin() == parsed.origin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const std::string_view input = fuzz::as_text(data, size);
  const std::size_t split = input.find('\0');
  std::optional<url::Url> base;
  std::string_view address = input;
  if (split != std::string_view::npos) {
    base = url::parse(input.substr(0, split));
    if (base) check_serialization(*base);
    address = input.substr(split + 1);
  }
  const std::optional<url::Url> parsed = url::parse(address, base ? &*base : nullptr);
  if (parsed) check_serialization(*parsed);
  return 0;
}
