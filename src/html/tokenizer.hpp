#pragma once
// The tokenizer of standard HTML: reads decoded input text (see input_stream.hpp) from start
// to end and hands out one token at a time, so that the tree builder can switch its state
// between tokens.
//
// Input: UTF-8 with LF line breaks. The tokenizer works on bytes: every byte from 0x80 up passes
// through unchanged (so any byte sequence is accepted; U+FFFD written by the tokenizer itself
// is the three bytes EF BF BD). U+0000 is a byte like any other: kept in the data and CDATA
// section states, replaced by U+FFFD everywhere else.
//
// Tokens: DOCTYPE, start tag, end tag, comment, a run of characters, end of file. Consecutive
// characters form one run, however they were produced (text, character references, the "<" of
// something that is not a tag); the run ends before a token of another kind. Parse errors are
// not reported. End tags carry no attributes and no self-closing flag. Attributes keep their
// source order; a later attribute with the name of an earlier one is dropped.
//
// Texts: a token's texts view the input where they are the input's bytes unchanged and lie in
// the tokenizer's buffers otherwise; either way they stay valid until the next call of next()
// (the input must outlive the tokenizer).
//
// States: the tree builder switches to RCDATA, RAWTEXT, script data, PLAINTEXT or data after a
// start tag; the appropriate end tag of the text states is the last start tag the tokenizer
// emitted, or the one set with set_last_start_tag (the tokenizer tests' "last start tag"; a
// fragment parse sets none, so no end tag closes its context's text state). CDATA sections are
// recognised only while set_foreign_content(true) holds (the adjusted current node is not an
// HTML element); otherwise "<![CDATA[" starts a bogus comment. The character reference states
// run as one step inside the states that consume "&" and are not listed.
//
// Cost: one forward pass; text, names, attribute values and comments are scanned in bulk; a
// character reference looks at no more than the longest name; duplicate attribute names are
// found with a hash table once a tag has more than a few attributes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tags/tag_id.hpp"

namespace html {

// The tag ids (tags/tag_id.hpp) by their short names in the parser.
using tags::kTagIdCount;
using tags::tag_id;
using tags::tag_name;
using tags::TagId;


enum class State : std::uint8_t {
  data,
  rcdata,
  rawtext,
  script_data,
  plaintext,
  tag_open,
  end_tag_open,
  tag_name,
  rcdata_less_than_sign,
  rcdata_end_tag_open,
  rcdata_end_tag_name,
  rawtext_less_than_sign,
  rawtext_end_tag_open,
  rawtext_end_tag_name,
  script_data_less_than_sign,
  script_data_end_tag_open,
  script_data_end_tag_name,
  script_data_escape_start,
  script_data_escape_start_dash,
  script_data_escaped,
  script_data_escaped_dash,
  script_data_escaped_dash_dash,
  script_data_escaped_less_than_sign,
  script_data_escaped_end_tag_open,
  script_data_escaped_end_tag_name,
  script_data_double_escape_start,
  script_data_double_escaped,
  script_data_double_escaped_dash,
  script_data_double_escaped_dash_dash,
  script_data_double_escaped_less_than_sign,
  script_data_double_escape_end,
  before_attribute_name,
  attribute_name,
  after_attribute_name,
  before_attribute_value,
  attribute_value_double_quoted,
  attribute_value_single_quoted,
  attribute_value_unquoted,
  after_attribute_value_quoted,
  self_closing_start_tag,
  bogus_comment,
  markup_declaration_open,
  comment_start,
  comment_start_dash,
  comment,
  comment_less_than_sign,
  comment_less_than_sign_bang,
  comment_less_than_sign_bang_dash,
  comment_less_than_sign_bang_dash_dash,
  comment_end_dash,
  comment_end,
  comment_end_bang,
  doctype,
  before_doctype_name,
  doctype_name,
  after_doctype_name,
  after_doctype_public_keyword,
  before_doctype_public_identifier,
  doctype_public_identifier_double_quoted,
  doctype_public_identifier_single_quoted,
  after_doctype_public_identifier,
  between_doctype_public_and_system_identifiers,
  after_doctype_system_keyword,
  before_doctype_system_identifier,
  doctype_system_identifier_double_quoted,
  doctype_system_identifier_single_quoted,
  after_doctype_system_identifier,
  bogus_doctype,
  cdata_section,
  cdata_section_bracket,
  cdata_section_end,
};

enum class TokenKind : std::uint8_t { doctype, start_tag, end_tag, comment, characters, end_of_file };

struct Attribute {
  std::string_view name;   // lower-case ASCII letters; other bytes as written
  std::string_view value;  // character references decoded
};

struct Token {
  TokenKind kind = TokenKind::end_of_file;
  // start_tag, end_tag: the tag name (ASCII letters lower-cased) and its id; doctype: the name.
  std::string_view name;
  TagId tag = TagId::unknown;
  bool self_closing = false;                 // start_tag: written with "/>"
  std::span<const Attribute> attributes;     // start_tag
  std::size_t start = 0;                     // start_tag: the offset of its "<" in the input
  std::string_view data;                     // characters, comment
  // doctype: each of the name and the identifiers may be missing (not the same as empty).
  std::string_view public_id;
  std::string_view system_id;
  bool has_name = false;
  bool has_public_id = false;
  bool has_system_id = false;
  bool force_quirks = false;
};

class Tokenizer {
 public:
  // Starts in the data state. The input must outlive the tokenizer and its tokens.
  explicit Tokenizer(std::string_view input);

  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  // Reads and returns the next token; valid until the next call. After end of file every
  // further call returns end of file again.
  const Token& next();

  // Switches the state in which reading goes on (between tokens).
  void set_state(State state) noexcept { state_ = state; }
  State state() const noexcept { return state_; }
  // The name of the last start tag, for the appropriate end tag of the text states.
  void set_last_start_tag(std::string_view lower_case_name) {
    last_start_id_ = tag_id(lower_case_name);
    last_start_tag_ = lower_case_name;
  }
  // Whether the adjusted current node is not an HTML element (CDATA sections allowed).
  void set_foreign_content(bool foreign) noexcept { foreign_ = foreign; }

  // Offset in the input of the first byte not yet read.
  std::size_t position() const noexcept { return static_cast<std::size_t>(pos_ - begin_); }

 private:
  // Text being collected: a view of the input while it is the input's bytes unchanged, else a
  // range at the end of one of the buffers.
  struct Piece {
    const char* view = nullptr;
    std::size_t offset = 0;
    std::size_t size = 0;
    bool copied = false;
  };
  struct PendingAttribute {
    Piece name;
    Piece value;
    bool dropped = false;
  };

  static void take(Piece& piece, std::string& buffer, const char* from, const char* to) {
    if (!piece.copied && (piece.size == 0 || piece.view + piece.size == from)) {
      if (piece.size == 0) piece.view = from;
      piece.size += static_cast<std::size_t>(to - from);
      return;
    }
    take_copied(piece, buffer, from, to);
  }
  static void take_copied(Piece& piece, std::string& buffer, const char* from, const char* to);
  static void put(Piece& piece, std::string& buffer, std::string_view bytes);
  static std::string_view resolve(const Piece& piece, const std::string& buffer) noexcept {
    return piece.copied ? std::string_view(buffer).substr(piece.offset, piece.size)
                        : std::string_view(piece.view, piece.size);
  }

  bool run();  // runs the states until a token is complete; true when one is
  void emit_text(const char* from, const char* to) { take(text_, text_buffer_, from, to); }
  void emit_text(std::string_view bytes) { put(text_, text_buffer_, bytes); }
  void start_tag_token(TokenKind kind);
  void start_comment();
  void start_doctype();
  void start_attribute();
  // Drops the attribute just named when an earlier one of the tag has its name.
  void finish_attribute_name();
  void insert_name(std::uint32_t hash, std::size_t index);
  void emit_tag();
  void emit_comment();
  void emit_doctype();
  void emit_end_of_file();
  bool appropriate_end_tag() const noexcept;
  // Consumes a character reference at pos_ (just after "&") and writes its text to the
  // attribute value or the text run.
  void character_reference(bool in_attribute);
  void append_lowered(Piece& piece, const char* from, const char* to);

  const char* begin_;
  const char* pos_;
  const char* end_;
  State state_ = State::data;
  bool foreign_ = false;
  bool eof_emitted_ = false;
  bool held_ = false;        // token_ is complete and is returned after the text run

  // The last start tag: its id, and its name when the id is `unknown` (empty: none yet).
  TagId last_start_id_ = TagId::unknown;
  std::string last_start_tag_;
  Piece text_;
  std::string text_buffer_;
  Token text_token_;

  // The tag, comment or DOCTYPE being built.
  Token token_;
  std::string buffer_;
  Piece name_;
  Piece data_;
  Piece public_id_;
  Piece system_id_;
  const char* tag_start_ = nullptr;  // the "<" of a possible end tag in the text states
  std::string temporary_;            // the double-escape test of script data
  std::vector<PendingAttribute> pending_;
  std::vector<Attribute> attributes_;
  // Hash set of the tag's kept attributes (index + 1), built once a tag has more than a few.
  std::vector<std::uint64_t> name_slots_;
  std::size_t hashed_count_ = 0;
  bool hashed_ = false;
};

}  // namespace html
