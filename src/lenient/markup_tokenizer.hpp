#pragma once
// The markup tokenizer: reads page text from start to end and hands out one token at a time to
// the tree builder.
//
// Input is bytes, without character-set conversion; every byte from 0x80 up counts as a letter
// in names. The text ends at its last byte or at the first 0x00 byte; a UTF-8 byte-order mark at
// the very start is skipped. The tokenizer never fails and never goes back (it looks ahead at
// most the nine bytes of "<![CDATA["). A problem found while a token is read completes that
// token and makes the next one an error token, after which reading goes on in the normal state
// from the current position; a problem inside a start tag therefore turns the rest of the tag
// into content.
//
// Character references: "&#x" (lower-case x) and hexadecimal digits, or "&#" and decimal
// digits, give the code point in UTF-8 (up to the six-byte form); no digit gives code point 0
// (the x of "&#x" and a following ";" are consumed all the same), and values beyond 0x7FFFFFFF,
// however long the digit run, are clamped to 0x7FFFFFFF. "&lt;", "&gt;", "&amp;", "&apos;" and
// "&quot;" are decoded everywhere; any other "&" name ";" is a named-reference token in content
// and is looked up in attribute values; without the ";" the reference stays text.
//
// Odd input: a "/" in a tag that is not followed by ">" gives an error token at once. In a
// quoted value the pending space of a white-space run is written before a reference even when
// the reference writes nothing (an unknown name).
//
// Texts: a token's name and text view the page text when its bytes are unchanged there; texts
// that differ from the page (decoded references, normalised line breaks, collapsed white space
// in quoted attribute values) are built in a buffer that the next advance reuses, and the token
// says so (`text_is_transient`).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lenient {

enum class TokenKind : std::uint8_t {
  character_data,             // text: a run of text, or one decoded character reference
  white_space,                // text: spaces, tabs and line feeds (line breaks normalised)
  comment,                    // text: the body between "<!--" and "-->"
  processing_instruction,     // name, and text: what follows the name up to "?>"
  start_tag,                  // name: a start tag without attributes
  start_tag_with_attributes,  // name: attribute tokens and a tag end follow
  attribute,                  // name and text: the value
  tag_end,                    // the ">" or "/>" that ends a start tag with attributes
  end_tag,                    // name, as written
  cdata_section,              // text: the content between "<![CDATA[" and "]]>"
  named_reference,            // name: "&" name ";" in content, not yet looked up
  declaration,                // text: what stands between "<!" and its matching ">"
  error,                      // follows a token during which a problem was found
  end_of_input,
};

struct Token {
  TokenKind kind = TokenKind::end_of_input;
  std::string_view name;
  std::string_view text;
  // True when `text` lies in the tokenizer's buffer and is valid only until the next advance;
  // otherwise it views the page text or static storage.
  bool text_is_transient = false;
};

class MarkupTokenizer {
 public:
  // Starts in the normal state, after a byte-order mark if the page has one. No token is
  // current until the first advance. The page must outlive the tokenizer and its tokens.
  explicit MarkupTokenizer(std::string_view page) noexcept;

  // Reads the next token and makes it the current one. After end of input every further
  // advance gives end of input again.
  void advance();

  const Token& current() const noexcept { return token_; }
  TokenKind kind() const noexcept { return token_.kind; }
  // Offset in the page text of the first byte not yet read.
  std::size_t position() const noexcept { return static_cast<std::size_t>(pos_ - begin_); }

 private:
  enum class State : std::uint8_t { normal, in_tag, end_tag_pending, error_pending };
  enum class ReferenceContext : std::uint8_t { content, attribute_value };

  void read_normal();
  void read_in_tag();
  void read_white_space();
  void read_character_data();
  void read_reference_in_content();
  void read_end_tag();
  void read_processing_instruction();
  void read_cdata_section();
  void read_comment();
  void read_declaration();
  void read_tag();
  void read_attribute();
  void read_quoted_value(char quote);
  void read_unquoted_value();
  // Reads the reference at "&" into `buffer_` (attribute values); a problem fails the tokenizer.
  void append_reference_to_value();
  std::string_view read_name() noexcept;
  bool skip_white_space() noexcept;
  // Bytes [from, stop) into `buffer_` with line breaks normalised; `from` up to `first_cr` is
  // copied as is.
  void normalise_up_to(const char* from, const char* first_cr, const char* stop);
  void set_text(const char* from, const char* to) noexcept;
  void set_buffer_text() noexcept;
  void fail() noexcept { state_ = State::error_pending; }

  const char* begin_;
  const char* pos_;
  const char* end_;
  State state_ = State::normal;
  Token token_;
  std::string_view open_tag_;  // the start tag being read, for its end tag after "/>"
  std::string buffer_;         // transient texts; reused by every advance
  char reference_bytes_[8];    // a decoded numeric reference in content
};

}  // namespace lenient
