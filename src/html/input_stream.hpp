#pragma once
// Page bytes into the tokenizer's input: UTF-8 text whose line breaks are all LF.
//
// The page is decoded as UTF-8: a byte-order mark at the very start is dropped (unless the
// caller says it removed one already), and each
// invalid sequence becomes U+FFFD, one U+FFFD for each maximal prefix of a valid sequence (a
// lead byte with the continuation bytes that could still complete it) or for a byte that
// cannot start one. Then CR LF and a lone CR become LF. Other code points, U+0000 among them,
// stay as they are; the tokenizer deals with them.
//
// When the page is valid UTF-8 without a CR the text is the page itself and nothing is copied.

#include <string>
#include <string_view>

namespace html {

class InputStream {
 public:
  // The page must outlive the stream when it needs no decoding (text() then views it).
  explicit InputStream(std::string_view page, bool keep_leading_bom = false);

  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  std::string_view text() const noexcept { return copied_ ? std::string_view(decoded_) : page_; }
  // True when decoding changed something, so that text() lies in the stream's own buffer.
  bool copied() const noexcept { return copied_; }

 private:
  std::string_view page_;
  std::string decoded_;
  bool copied_ = false;
};

// CR LF and lone CR become LF; every other byte stays. For text that is already decoded (the
// tokenizer's input may hold any byte sequence; non-ASCII bytes pass through it unchanged).
std::string normalize_line_breaks(std::string_view text);

}  // namespace html
