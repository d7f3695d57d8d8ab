// HTTP response bytes through the response readers over an in-memory byte source cut at
// input-chosen points. Input layout:
//   byte 0      bits 0-1: 0 or 1 read_response, 2 read_chunked, 3 a script of read_line and
//               read_bytes calls; bits 2-3: how the stream ends (0 or 3 the end of the stream,
//               1 a failed read that says the peer has gone, 2 a failed read that raises);
//               bit 4: the strict rules; bit 5: caps of 300 head and 200 body bytes;
//               bit 6: a compressed body (below) in place of all this; bit 7 (read_response
//               only): what follows the first response is read as a second one from the same
//               stream, as a kept connection would be
//   bytes 1-8   the cut plan: fill n hands out at most plan[n % 8] bytes (0: a full buffer)
//   mode 3 only byte 9 the script length k (at most 64), then k script bytes: bit 0 picks
//               read_line (maximum length = the other bits) or read_bytes (count = the others)
//   the rest    the bytes of the stream
// Every outcome must not depend on the cut plan, nor where the first response ends (so a second
// response, or trailing bytes, are never taken into it); a second response read after it is the
// one the bytes after it give alone; the script runs against a model of the line
// and count rules; successful responses are checked for what their framing promises (strictly
// and loosely); a read within the caps gives what it gives without them; every message is
// printable and short.
// With bit 6, bit 7 picks deflate over gzip, bit 5 a decoded cap of 1000 bytes (else 1 MiB),
// and bits 0-1:
//   0  the rest fed to a BodyDecoder in pieces of the cut plan; the outcome is the one of the
//      whole rest and agrees with zlib's one-shot decode: a valid stream gives its text (and,
//      alone, exactly its text), an invalid, cut or too large one fails
//   1  the rest compressed here (gzip, in two members with bit 4; deflate zlib-wrapped, raw
//      with bit 4) and decoded in pieces: the rest again, or the cap's failure when larger
//   2  that compressed rest as a response body, chunked by the cut plan with bit 4 or by
//      length, through read_response with accept_compressed: the rest again, or the cap's
//      failure
//   3  the rest as response bytes through read_response with accept_compressed (strict with
//      bit 4): the same outcome for every cut, the body within the cap, a printable message
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "fuzz_check.hpp"
#include "page_retrieval/ascii_text.hpp"
#include "page_retrieval/body_decoding.hpp"
#include "page_retrieval/byte_source.hpp"
#include "page_retrieval/fetch_rules.hpp"
#include "page_retrieval/header_table.hpp"
#include "page_retrieval/response_reader.hpp"
#include "support/failure.hpp"

namespace {

using page_retrieval::ByteSource;
using page_retrieval::FetchRules;
using page_retrieval::PageResponse;
using page_retrieval::detail::ResponseStream;
using support::Failure;
using support::FailureKind;

constexpr std::size_t kMaxInput = 256 * 1024;

enum class Ending { end_of_stream, peer_gone, read_failure };

class FuzzSource final : public ByteSource {
 public:
  FuzzSource(std::string_view bytes, std::optional<std::array<std::uint8_t, 8>> plan,
             Ending ending)
      : bytes_(bytes), plan_(plan), ending_(ending) {}

  void close() { closed_ = true; }
  bool closed() const { return closed_; }
  // The bytes taken from the stream so far.
  std::size_t consumed() const { return position_ - buffered(); }

 protected:
  ssize_t fill(char* buffer, std::size_t capacity) override {
    // A stream is closed only after it ended; nothing may be read from it afterwards.
    FUZZ_CHECK(!closed_);
    FUZZ_CHECK(capacity == kBufferSize);
    if (position_ == bytes_.size()) {
      ++fills_after_end_;
      FUZZ_CHECK(fills_after_end_ < 1000);
      return ending_ == Ending::end_of_stream ? 0 : -1;
    }
    std::size_t count = std::min(capacity, bytes_.size() - position_);
    if (plan_) {
      const std::uint8_t cut = (*plan_)[fill_count_++ % plan_->size()];
      if (cut != 0) count = std::min<std::size_t>(count, cut);
    }
    std::copy_n(bytes_.data() + position_, count, buffer);
    position_ += count;
    return static_cast<ssize_t>(count);
  }

  void report_read_failure() override {
    if (ending_ == Ending::read_failure) {
      support::raise(FailureKind::OSError, "Input/output error");
    }
  }

 private:
  std::string_view bytes_;
  std::optional<std::array<std::uint8_t, 8>> plan_;
  Ending ending_;
  std::size_t position_ = 0;
  std::size_t fill_count_ = 0;
  std::size_t fills_after_end_ = 0;
  bool closed_ = false;
};

struct Outcome {
  std::optional<PageResponse> response;
  std::string body;  // of read_chunked
  FailureKind kind = FailureKind::ValueError;
  std::string message;
  bool closed = false;
};

bool same_headers(const page_retrieval::HeaderTable& a, const page_retrieval::HeaderTable& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a.entries()[i].name != b.entries()[i].name) return false;
    if (a.entries()[i].values != b.entries()[i].values) return false;
  }
  return true;
}

bool same(const Outcome& a, const Outcome& b) {
  if (a.closed != b.closed || a.body != b.body) return false;
  if (a.response.has_value() != b.response.has_value()) return false;
  if (!a.response) return a.kind == b.kind && a.message == b.message;
  const PageResponse& x = *a.response;
  const PageResponse& y = *b.response;
  return x.version == y.version && x.status == y.status && x.body == y.body &&
         same_headers(x.headers, y.headers);
}

constexpr std::string_view kBlanks = " \t\n\v\f\r";

void check_message(const std::string& message) {
  FUZZ_CHECK(message.size() <= 1000);
  for (char c : message) FUZZ_CHECK(c >= 0x20 && c < 0x7f);
}

// One read from `stream`, its failure kept in the outcome.
Outcome read_once(FuzzSource& source, ResponseStream& stream, bool chunked,
                  const FetchRules& rules) {
  Outcome outcome;
  try {
    if (chunked) {
      page_retrieval::detail::read_chunked(stream, outcome.body, rules);
    } else {
      outcome.response = page_retrieval::detail::read_response(stream, rules);
    }
  } catch (const Failure& failure) {
    outcome.response.reset();
    outcome.body.clear();
    outcome.kind = failure.kind();
    outcome.message = failure.message();
  }
  outcome.closed = source.closed();
  return outcome;
}

Outcome read(std::string_view bytes, std::optional<std::array<std::uint8_t, 8>> plan,
             Ending ending, bool chunked, const FetchRules& rules) {
  FuzzSource source(bytes, plan, ending);
  ResponseStream stream{source, [&source] { source.close(); }};
  return read_once(source, stream, chunked, rules);
}

// A response and what follows it on the same stream, read as a kept connection is: the first
// ends at the same byte for every cut, and a second read there is what those bytes give alone.
void read_two(std::string_view bytes, const std::array<std::uint8_t, 8>& plan, Ending ending,
              const FetchRules& rules) {
  FuzzSource cut(bytes, plan, ending);
  ResponseStream cut_stream{cut, [&cut] { cut.close(); }};
  FuzzSource whole(bytes, std::nullopt, ending);
  ResponseStream whole_stream{whole, [&whole] { whole.close(); }};
  const Outcome first = read_once(cut, cut_stream, false, rules);
  FUZZ_CHECK(same(first, read_once(whole, whole_stream, false, rules)));
  if (!first.response || first.closed) return;
  FUZZ_CHECK(cut.consumed() == whole.consumed());
  const std::size_t end = cut.consumed();
  FUZZ_CHECK(end <= bytes.size());
  const Outcome second = read_once(cut, cut_stream, false, rules);
  FUZZ_CHECK(same(second, read(bytes.substr(end), std::nullopt, ending, false, rules)));
  if (!second.message.empty()) check_message(second.message);
}


// What the strict rules promise of a response they accepted.
void check_strict_response(const PageResponse& response, const FetchRules& rules) {
  const int code = page_retrieval::detail::status_code(response.status);
  FUZZ_CHECK(code < 100 || code > 199);
  if (code == 304) FUZZ_CHECK(response.body.empty());
  if (rules.max_body_bytes >= 0) {
    FUZZ_CHECK(response.body.size() <= static_cast<std::size_t>(rules.max_body_bytes));
  }
  if (code == 204 || code == 304 || response.headers.contains("transfer-encoding")) return;
  if (!response.headers.contains("content-length")) return;
  // Every element of every Content-Length value is the one length of the body.
  for (const std::string& value : response.headers.values("content-length")) {
    std::string_view rest = value;
    while (true) {
      const std::size_t comma = rest.find(',');
      std::string_view element = rest.substr(0, comma);
      while (!element.empty() && kBlanks.find(element.front()) != std::string_view::npos) {
        element.remove_prefix(1);
      }
      while (!element.empty() && kBlanks.find(element.back()) != std::string_view::npos) {
        element.remove_suffix(1);
      }
      if (!element.empty()) {
        FUZZ_CHECK(element.find_first_not_of("0123456789") == std::string_view::npos);
        FUZZ_CHECK(element.size() <= 20);
        FUZZ_CHECK(std::stoull(std::string(element)) == response.body.size());
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
}

void check_response(const PageResponse& response, std::string_view bytes, bool strict) {
  FUZZ_CHECK(response.version == "1.1" || response.version == "1.0");
  const int code = page_retrieval::detail::status_code(response.status);
  FUZZ_CHECK(code >= 0 && code <= 599);
  FUZZ_CHECK(response.headers.size() <= page_retrieval::detail::kMaxHeaderNames);
  for (const page_retrieval::HeaderTable::Entry& entry : response.headers.entries()) {
    FUZZ_CHECK(!entry.name.empty() && !entry.values.empty());
    FUZZ_CHECK(entry.name.find_first_of(":\r\nABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos);
    FUZZ_CHECK(response.headers.contains(entry.name));
    for (const std::string& value : entry.values) {
      FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos);
      FUZZ_CHECK(value.empty() || (kBlanks.find(value.front()) == std::string_view::npos &&
                                   kBlanks.find(value.back()) == std::string_view::npos));
    }
  }
  FUZZ_CHECK(response.body.size() <= bytes.size());
  if (code == 204) FUZZ_CHECK(response.body.empty());
  const std::string& length = response.headers.value("content-length");
  if (code != 204 && response.headers.value("transfer-encoding") != "chunked" &&
      !length.empty() && !strict) {
    const std::int64_t expected = page_retrieval::detail::parse_integer(length);
    FUZZ_CHECK(response.body.size() == static_cast<std::size_t>(std::max<std::int64_t>(expected, 0)));
  }
}

// The line and count rules over a plain string.
class ModelSource {
 public:
  ModelSource(std::string_view bytes, Ending ending) : bytes_(bytes), ending_(ending) {}

  // nullopt: the read raises.
  std::optional<std::string> read_line(std::size_t max_length) {
    std::string line;
    while (true) {
      if (position_ == bytes_.size()) return end_read(std::string());
      const char byte = bytes_[position_++];
      if (byte == '\r') {
        if (position_ == bytes_.size()) {
          if (ending_ == Ending::read_failure) return std::nullopt;
        } else if (bytes_[position_] == '\n') {
          ++position_;
        }
        break;
      }
      if (byte == '\n') break;
      line.push_back(byte);
      if (line.size() > max_length) return line;
    }
    return line.empty() ? std::string("\r\n") : line;
  }

  std::optional<std::string> read_bytes(std::size_t count) {
    const std::size_t take = std::min(count, bytes_.size() - position_);
    std::string result(bytes_.substr(position_, take));
    position_ += take;
    if (result.size() < count && result.empty()) return end_read(std::move(result));
    return result;
  }

 private:
  std::optional<std::string> end_read(std::string result) {
    if (ending_ == Ending::read_failure) return std::nullopt;
    return result;
  }

  std::string_view bytes_;
  Ending ending_;
  std::size_t position_ = 0;
};

void run_script(std::string_view script, std::string_view bytes,
                const std::array<std::uint8_t, 8>& plan, Ending ending) {
  FuzzSource source(bytes, plan, ending);
  ModelSource model(bytes, ending);
  for (unsigned char step : script) {
    const std::size_t argument = step >> 1;
    std::optional<std::string> got;
    try {
      got = (step & 1) == 0 ? source.read_line(argument) : source.read_bytes(argument);
    } catch (const Failure& failure) {
      FUZZ_CHECK(failure.kind() == FailureKind::OSError);
    }
    const std::optional<std::string> want =
        (step & 1) == 0 ? model.read_line(argument) : model.read_bytes(argument);
    FUZZ_CHECK(got == want);
    if (!got) return;
  }
}

// Compressed bodies.

using page_retrieval::BodyDecoder;
using page_retrieval::ContentCoding;

struct Decoded {
  bool ok = false;
  std::string text;     // when ok
  std::string message;  // otherwise
};

// `stream` fed in pieces of the plan (or whole), then finished.
Decoded decode_in_pieces(ContentCoding coding, std::string_view stream, std::int64_t cap,
                         const std::array<std::uint8_t, 8>* plan) {
  Decoded decoded;
  try {
    BodyDecoder decoder(coding, cap);
    std::size_t step = 0;
    while (!stream.empty()) {
      std::size_t size = stream.size();
      if (plan != nullptr && (*plan)[step % plan->size()] != 0) size = (*plan)[step % plan->size()];
      ++step;
      size = std::min(size, stream.size());
      decoder.feed(stream.substr(0, size), decoded.text);
      FUZZ_CHECK(static_cast<std::int64_t>(decoded.text.size()) <= cap);
      stream.remove_prefix(size);
    }
    decoder.finish();
    decoded.ok = true;
  } catch (const Failure& failure) {
    FUZZ_CHECK(failure.kind() == FailureKind::ProtocolError);
    decoded.text.clear();
    decoded.message = failure.message();
  }
  return decoded;
}

// zlib's one-shot decode of one stream at the start of `stream`, into at most cap + 1 bytes.
struct OneShot {
  int result;          // of inflate with Z_FINISH
  std::string text;
  std::size_t used;    // input bytes consumed
};

OneShot one_shot(ContentCoding coding, std::string_view stream, std::int64_t cap) {
  int window_bits = 16 + MAX_WBITS;
  if (coding == ContentCoding::deflate) {
    const bool wrapped = stream.size() >= 2 &&
                         (static_cast<unsigned char>(stream[0]) & 0x0f) == 8 &&
                         (static_cast<unsigned char>(stream[0]) >> 4) <= 7 &&
                         (static_cast<unsigned char>(stream[0]) * 256 +
                          static_cast<unsigned char>(stream[1])) % 31 == 0;
    window_bits = wrapped ? MAX_WBITS : -MAX_WBITS;
  }
  z_stream z{};
  FUZZ_CHECK(inflateInit2(&z, window_bits) == Z_OK);
  OneShot shot;
  shot.text.resize(static_cast<std::size_t>(cap) + 1);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(shot.text.data());
  z.avail_out = static_cast<uInt>(shot.text.size());
  shot.result = inflate(&z, Z_FINISH);
  shot.text.resize(z.total_out);
  shot.used = z.total_in;
  inflateEnd(&z);
  return shot;
}

std::string compress(std::string_view text, int window_bits) {
  z_stream z{};
  FUZZ_CHECK(deflateInit2(&z, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) == Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  FUZZ_CHECK(deflate(&z, Z_FINISH) == Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void check_cap_failure(const Decoded& decoded, std::int64_t cap) {
  FUZZ_CHECK(!decoded.ok);
  FUZZ_CHECK(decoded.message ==
             "decoded body larger than the size limit of " + std::to_string(cap) + " bytes");
}

void run_decoder(std::uint8_t flags, const std::array<std::uint8_t, 8>& plan,
                 std::string_view rest) {
  const ContentCoding coding = (flags & 128) != 0 ? ContentCoding::deflate : ContentCoding::gzip;
  const std::int64_t cap = (flags & 32) != 0 ? 1000 : std::int64_t{1} << 20;
  const bool variant = (flags & 16) != 0;
  const int mode = flags & 3;
  const std::string_view corrupt_prefix =
      coding == ContentCoding::gzip ? "corrupt gzip body: " : "corrupt deflate body: ";

  if (mode == 0) {
    const Decoded cut = decode_in_pieces(coding, rest, cap, &plan);
    const Decoded whole = decode_in_pieces(coding, rest, cap, nullptr);
    FUZZ_CHECK(cut.ok == whole.ok && cut.text == whole.text && cut.message == whole.message);
    if (!cut.ok) check_message(cut.message);
    if (rest.empty()) {
      FUZZ_CHECK(cut.ok && cut.text.empty());
      return;
    }
    const OneShot shot = one_shot(coding, rest, cap);
    if (shot.result == Z_STREAM_END && shot.text.size() > static_cast<std::size_t>(cap)) {
      check_cap_failure(cut, cap);
    } else if (shot.result == Z_STREAM_END) {
      // The first stream alone decodes to zlib's text; with what follows it, the text starts
      // with it (more gzip members) unless a later member fails.
      const Decoded alone = decode_in_pieces(coding, rest.substr(0, shot.used), cap, &plan);
      FUZZ_CHECK(alone.ok && alone.text == shot.text);
      if (cut.ok) FUZZ_CHECK(cut.text.starts_with(shot.text));
      if (coding == ContentCoding::deflate) FUZZ_CHECK(cut.ok && cut.text == shot.text);
    } else {
      // Invalid, cut, or larger than the cap within the first stream.
      FUZZ_CHECK(!cut.ok);
      if (shot.result == Z_DATA_ERROR && shot.text.size() <= static_cast<std::size_t>(cap)) {
        FUZZ_CHECK(cut.message.starts_with(corrupt_prefix));
      }
    }
    return;
  }

  std::string stream;
  if (coding == ContentCoding::gzip) {
    if (variant && !rest.empty()) {
      const std::size_t split = plan[0] % (rest.size() + 1);
      stream = compress(rest.substr(0, split), 16 + MAX_WBITS) +
               compress(rest.substr(split), 16 + MAX_WBITS);
    } else {
      stream = compress(rest, 16 + MAX_WBITS);
    }
  } else {
    stream = compress(rest, variant ? -MAX_WBITS : MAX_WBITS);
  }
  const bool fits = static_cast<std::int64_t>(rest.size()) <= cap;

  if (mode == 1) {
    const Decoded decoded = decode_in_pieces(coding, stream, cap, &plan);
    if (fits) {
      FUZZ_CHECK(decoded.ok && decoded.text == rest);
    } else {
      check_cap_failure(decoded, cap);
    }
    return;
  }

  FetchRules rules;
  rules.accept_compressed = true;
  rules.max_body_bytes = cap;
  if (mode == 2) {
    std::string response = "HTTP/1.1 200 OK\r\nContent-Encoding: ";
    response += coding == ContentCoding::gzip ? "gzip" : "deflate";
    if (variant) {
      response += "\r\nTransfer-Encoding: chunked\r\n\r\n";
      std::size_t step = 0;
      for (std::size_t at = 0; at < stream.size();) {
        const std::size_t size = std::min<std::size_t>(
            std::max<std::uint8_t>(plan[step++ % plan.size()], 1), stream.size() - at);
        char length[20];
        std::snprintf(length, sizeof length, "%zx\r\n", size);
        response += length + stream.substr(at, size) + "\r\n";
        at += size;
      }
      response += "0\r\n\r\n";
    } else {
      response += "\r\nContent-Length: " + std::to_string(stream.size()) + "\r\n\r\n" + stream;
    }
    // The compressed body itself may pass the cap too, with the reader's own message.
    for (const bool strict : {false, true}) {
      rules.exact_framing = strict;
      const Outcome outcome = read(response, plan, Ending::end_of_stream, false, rules);
      if (static_cast<std::int64_t>(stream.size()) > cap) continue;
      if (fits) {
        FUZZ_CHECK(outcome.response && outcome.response->body == rest);
      } else {
        FUZZ_CHECK(!outcome.response && outcome.message == "decoded body larger than the size "
                                                            "limit of " +
                                                                std::to_string(cap) + " bytes");
      }
    }
    return;
  }

  rules.exact_framing = variant;
  const Ending ending = Ending::end_of_stream;
  const Outcome cut = read(rest, plan, ending, false, rules);
  const Outcome whole = read(rest, std::nullopt, ending, false, rules);
  FUZZ_CHECK(same(cut, whole));
  if (cut.response) FUZZ_CHECK(cut.response->body.size() <= static_cast<std::size_t>(cap));
  if (!cut.message.empty()) check_message(cut.message);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9 || size > kMaxInput) return -1;
  const int mode = data[0] & 3;
  const int ending_bits = (data[0] >> 2) & 3;
  const Ending ending = ending_bits == 1   ? Ending::peer_gone
                        : ending_bits == 2 ? Ending::read_failure
                                           : Ending::end_of_stream;
  std::array<std::uint8_t, 8> plan;
  std::copy_n(data + 1, plan.size(), plan.begin());
  std::string_view rest = fuzz::as_text(data + 9, size - 9);
  if ((data[0] & 64) != 0) {
    run_decoder(data[0], plan, rest);
    return 0;
  }

  if (mode == 3) {
    if (rest.empty()) return -1;
    const std::size_t length = std::min<std::size_t>(static_cast<unsigned char>(rest[0]), 64);
    if (rest.size() < 1 + length) return -1;
    run_script(rest.substr(1, length), rest.substr(1 + length), plan, ending);
    return 0;
  }
  const bool chunked = mode == 2;
  FetchRules rules;
  rules.exact_framing = (data[0] & 16) != 0;
  const bool capped = (data[0] & 32) != 0;
  if (capped) {
    rules.max_head_bytes = 300;
    rules.max_body_bytes = 200;
  }
  if ((data[0] & 128) != 0 && !chunked) read_two(rest, plan, ending, rules);
  const Outcome cut = read(rest, plan, ending, chunked, rules);
  const Outcome whole = read(rest, std::nullopt, ending, chunked, rules);
  FUZZ_CHECK(same(cut, whole));
  if (cut.response) {
    check_response(*cut.response, rest, rules.exact_framing);
    if (rules.exact_framing) check_strict_response(*cut.response, rules);
  }
  if (!cut.message.empty()) check_message(cut.message);
  if (chunked && cut.message.empty()) FUZZ_CHECK(cut.body.size() <= rest.size());
  if (capped && cut.message.empty()) {
    // Caps only add failures.
    FetchRules uncapped = rules;
    uncapped.max_head_bytes = FetchRules::kNoCap;
    uncapped.max_body_bytes = FetchRules::kNoCap;
    FUZZ_CHECK(same(cut, read(rest, std::nullopt, ending, chunked, uncapped)));
    FUZZ_CHECK(cut.body.size() <= 200);
    if (cut.response) FUZZ_CHECK(cut.response->body.size() <= 200);
  }
  return 0;
}
