#pragma once
// Compressed test bodies, made with zlib in one call.

#include <zlib.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace test_helpers::compression {

enum class Wrapping { gzip, zlib, raw };

// `text` deflated in one stream, gzip- or zlib-wrapped or raw, at zlib's `level` (and
// `memory_level`).
inline std::string compress(std::string_view text, Wrapping wrapping,
                            int level = Z_BEST_COMPRESSION, int memory_level = 9) {
  const int window_bits =
      wrapping == Wrapping::gzip ? 16 + MAX_WBITS : wrapping == Wrapping::zlib ? MAX_WBITS : -MAX_WBITS;
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, window_bits, memory_level, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

}  // namespace test_helpers::compression
