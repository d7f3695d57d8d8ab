#include "page_retrieval/body_decoding.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstddef>

#include "page_retrieval/ascii_text.hpp"
#include "page_retrieval/response_reader.hpp"
#include "support/failure.hpp"

namespace page_retrieval {

namespace {

using support::FailureKind;
using support::raise;

// Output is taken from zlib in pieces of this size, each checked against the cap.
constexpr std::size_t kOutputPiece = 16 * 1024;

}  // namespace

ContentCoding content_coding(const std::vector<std::string>& elements) {
  ContentCoding coding = ContentCoding::identity;
  int codings = 0;
  bool known = true;
  for (const std::string& element : elements) {
    const std::string name = detail::lower_ascii(element);
    if (name == "identity") continue;
    ++codings;
    if (name == "gzip" || name == "x-gzip") {
      coding = ContentCoding::gzip;
    } else if (name == "deflate") {
      coding = ContentCoding::deflate;
    } else {
      known = false;
    }
  }
  if (!known || codings > 1) {
    std::string joined;
    for (const std::string& element : elements) joined += (joined.empty() ? "" : ", ") + element;
    raise(FailureKind::ProtocolError, "unsupported Content-Encoding `" +
                                          detail::printable(joined) +
                                          "`: only gzip or deflate alone is decoded");
  }
  return coding;
}

struct BodyDecoder::State {
  enum class Phase {
    start,       // nothing decided yet (deflate waits for two bytes to tell the wrapping)
    inflating,   // inside a stream
    member_end,  // gzip: a member ended; two bytes tell whether another one starts
    done,        // the rest is ignored
  };

  ContentCoding coding;
  std::int64_t max_bytes;
  Phase phase = Phase::start;
  std::string pending;  // the bytes that decide at start (deflate) or at a member's end
  z_stream stream{};
  bool initialised = false;

  ~State() {
    if (initialised) inflateEnd(&stream);
  }

  [[noreturn]] void corrupt(std::string_view reason) const {
    raise(FailureKind::ProtocolError, std::string("corrupt ") +
                                          (coding == ContentCoding::gzip ? "gzip" : "deflate") +
                                          " body: " + std::string(reason));
  }

  void begin(int window_bits) {
    if (initialised) {
      if (inflateReset2(&stream, window_bits) != Z_OK) corrupt("cannot restart the decoder");
    } else {
      if (inflateInit2(&stream, window_bits) != Z_OK) {
        raise(FailureKind::LibraryError, "zlib: cannot start a decoder");
      }
      initialised = true;
    }
    phase = Phase::inflating;
  }

  void append(const char* bytes, std::size_t count, std::string& out) const {
    if (max_bytes >= 0 && static_cast<std::int64_t>(out.size() + count) > max_bytes) {
      raise_body_over_cap(max_bytes, true);
    }
    out.append(bytes, count);
  }

  // Inflates from `input` until it is used up or the stream ends; returns the bytes used.
  std::size_t inflate_some(std::string_view input, std::string& out) {
    char buffer[kOutputPiece];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    while (true) {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = static_cast<uInt>(sizeof buffer);
      const int result = inflate(&stream, Z_NO_FLUSH);
      const std::size_t produced = sizeof buffer - stream.avail_out;
      if (result == Z_NEED_DICT) corrupt("a preset dictionary is asked for");
      if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
        corrupt(stream.msg != nullptr ? stream.msg : "invalid data");
      }
      append(buffer, produced, out);
      const std::size_t used = input.size() - stream.avail_in;
      if (result == Z_STREAM_END) {
        phase = coding == ContentCoding::gzip ? Phase::member_end : Phase::done;
        return used;
      }
      // Z_BUF_ERROR: nothing more can be done without input.
      if (result == Z_BUF_ERROR || (stream.avail_in == 0 && stream.avail_out != 0)) return used;
    }
  }

  void feed(std::string_view piece, std::string& out) {
    while (!piece.empty()) {
      switch (phase) {
        case Phase::done:
          return;
        case Phase::inflating:
          piece.remove_prefix(inflate_some(piece, out));
          break;
        case Phase::start:
          if (coding == ContentCoding::gzip) {
            begin(16 + MAX_WBITS);
            break;
          }
          [[fallthrough]];
        case Phase::member_end: {
          const std::size_t take = std::min(piece.size(), 2 - pending.size());
          pending.append(piece.substr(0, take));
          piece.remove_prefix(take);
          if (pending.size() < 2) return;
          const auto first = static_cast<unsigned char>(pending[0]);
          const auto second = static_cast<unsigned char>(pending[1]);
          if (phase == Phase::member_end) {
            if (first != 0x1f || second != 0x8b) {
              phase = Phase::done;
              return;
            }
            begin(16 + MAX_WBITS);
          } else {
            // RFC 1950: method 8, a window of at most 32 KiB, a check that makes the two bytes
            // a multiple of 31.
            const bool wrapped = (first & 0x0f) == 8 && (first >> 4) <= 7 &&
                                 (first * 256 + second) % 31 == 0;
            begin(wrapped ? MAX_WBITS : -MAX_WBITS);
          }
          // No stream ends within its first two bytes, so both are used.
          const std::string decided = std::move(pending);
          pending.clear();
          inflate_some(decided, out);
          break;
        }
      }
    }
  }

  void finish() const {
    if (phase == Phase::inflating || (phase == Phase::start && !pending.empty())) {
      corrupt("cut before the end of the stream");
    }
  }
};

BodyDecoder::BodyDecoder(ContentCoding coding, std::int64_t max_bytes)
    : state_(std::make_unique<State>()) {
  state_->coding = coding;
  state_->max_bytes = max_bytes;
}

BodyDecoder::~BodyDecoder() = default;

void BodyDecoder::feed(std::string_view piece, std::string& out) { state_->feed(piece, out); }

void BodyDecoder::finish() { state_->finish(); }

std::string decode_body(ContentCoding coding, std::string_view body, std::int64_t max_bytes) {
  std::string out;
  if (coding == ContentCoding::identity) return std::string(body);
  BodyDecoder decoder(coding, max_bytes);
  decoder.feed(body, out);
  decoder.finish();
  return out;
}

}  // namespace page_retrieval
