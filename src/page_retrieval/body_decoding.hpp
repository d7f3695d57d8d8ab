#pragma once
// Content codings of a response body: gzip and deflate decoded piece by piece as the body
// arrives (after its transfer decoding), within the body cap, so that a small compressed body
// that inflates without bound fails as soon as the cap is reached.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace page_retrieval {

enum class ContentCoding { identity, gzip, deflate };

// The coding of a body whose Content-Encoding elements are `elements` (trimmed, in order):
// none or only "identity" give identity, "gzip" or "x-gzip" gzip, "deflate" deflate, in any
// letter case. Raises "ProtocolError" "unsupported Content-Encoding `V`: only gzip or deflate
// alone is decoded" for any other coding and for more than one coding (V the elements joined).
ContentCoding content_coding(const std::vector<std::string>& elements);

// Decodes one body. gzip: every member of a body of concatenated members, bytes after a member
// that do not start another one ignored; deflate: a zlib-wrapped stream (RFC 1950) or a raw one
// (RFC 1951), told apart by the first two bytes as browsers do, bytes after its end ignored. An
// empty body decodes to an empty text.
class BodyDecoder {
 public:
  // `max_bytes`: the most decoded bytes accepted, or FetchRules::kNoCap.
  BodyDecoder(ContentCoding coding, std::int64_t max_bytes);
  ~BodyDecoder();
  BodyDecoder(const BodyDecoder&) = delete;
  BodyDecoder& operator=(const BodyDecoder&) = delete;

  // Decodes `piece`, appending the output to `out`. Raises "ProtocolError" "corrupt gzip body: "
  // (or "corrupt deflate body: ") + the reason for bytes that are not the coding, and "decoded
  // body larger than the size limit of N bytes" as soon as `out` would pass the cap (so `out`
  // never holds more than the cap). Memory besides `out` stays bounded whatever the input.
  void feed(std::string_view piece, std::string& out);

  // The body ended. Raises "ProtocolError" "corrupt gzip body: cut before the end of the
  // stream" (or deflate) when a stream was begun and not ended.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// `body` decoded whole with a BodyDecoder (for tests and fuzz targets).
std::string decode_body(ContentCoding coding, std::string_view body, std::int64_t max_bytes);

}  // namespace page_retrieval
