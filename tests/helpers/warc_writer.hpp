#pragma once
// Small archives written by the tests themselves: WARC records, HTTP responses, gzip members.

#include <zlib.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/compression.hpp"

namespace web_archive::testing {

struct Field {
  std::string name;
  std::string value;
};

// One record: the version line, WARC-Type (unless empty), the fields, Content-Length (the
// block's size unless `length` is given), an empty line, the block, CRLF CRLF.
inline std::string record(std::string_view type, const std::vector<Field>& fields,
                          std::string_view block, std::string_view version = "WARC/1.1",
                          long long length = -1) {
  std::string out = std::string(version) + "\r\n";
  if (!type.empty()) out += "WARC-Type: " + std::string(type) + "\r\n";
  for (const Field& field : fields) out += field.name + ": " + field.value + "\r\n";
  out += "Content-Length: " + std::to_string(length < 0 ? static_cast<long long>(block.size()) : length) + "\r\n\r\n";
  out += block;
  return out + "\r\n\r\n";
}

// The fields of a page record numbered `n`.
inline std::vector<Field> page_fields(int n, std::string uri = "") {
  if (uri.empty()) uri = "http://example.test/" + std::to_string(n);
  return {{"WARC-Record-ID", "<urn:uuid:" + std::to_string(n) + ">"},
          {"WARC-Date", "2024-01-0" + std::to_string(n % 10) + "T00:00:00Z"},
          {"WARC-Target-URI", uri},
          {"Content-Type", "application/http; msgtype=response"}};
}

inline std::string http(std::string_view status, std::string_view headers, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) + "\r\n" + std::string(headers) + "\r\n" + std::string(body);
}

inline std::string html_response(std::string_view body) {
  return http("200 OK", "Content-Type: text/html\r\n", body);
}

// One gzip member, as archive writers make them (zlib's default level).
inline std::string gzip(std::string_view text) {
  return test_helpers::compression::compress(text, test_helpers::compression::Wrapping::gzip, 6,
                                             8);
}

// zlib's message for the first error in decoding `bytes` as one gzip member ("" when none).
inline std::string inflate_error(std::string_view bytes) {
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2");
  std::string out(1 << 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  int result = Z_OK;
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    result = inflate(&stream, Z_NO_FLUSH);
  }
  std::string message = result == Z_DATA_ERROR && stream.msg != nullptr ? stream.msg : "";
  inflateEnd(&stream);
  return message;
}

}  // namespace web_archive::testing
