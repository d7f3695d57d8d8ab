/*
 * Parses one `--record` argument into a Descriptor in a single left-to-right pass that never steps
 * back. parse_record runs a RecordReader, whose read() takes the optional name and the context and
 * leaves the item to read_item; both are built from token(), take() and expect(), which share the
 * cursor index_. The first fault leaves as an InputError exception, and parse_record turns it into
 * a value of its result.
 */
#include "extract/record_syntax.hpp"

#include <utility>

namespace extract {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Whatever is not listed counts as part of a word, line feeds and bytes above 0x7f included.
bool is_word_byte(char c) {
  return !is_blank(c) && std::string_view("\"'\\[]@:()=*").find(c) == std::string_view::npos;
}

// Since = * : @ are allowed here, `a*=b=c` has the value `b=c`; ] and ) stay out because they
// close an unquoted value.
bool is_value_byte(char c) {
  return !is_blank(c) && std::string_view("\"'\\[]()").find(c) == std::string_view::npos;
}

class RecordReader {
 public:
  explicit RecordReader(std::string_view text) : text_(text) {}

  records::Descriptor read() {
    records::Descriptor d;
    skip_blanks();
    if (next_is('=')) fail("expected a name before \"=\"");
    // The first word may be the name or the context's tag, and only a "=" right after it tells
    // which: `rooms=div p@class` has the name rooms and the tag div, while `div p@class` leaves
    // the name empty.
    std::string first = token(is_word_byte, "tag");
    if (take("=")) {
      d.name = std::move(first);
      d.html_context_tag = token(is_word_byte, "tag");
    } else {
      d.html_context_tag = std::move(first);
    }
    if (take("[")) {
      d.html_context_attrs = token(is_word_byte, "attribute name");
      if (take("*=")) {
        d.html_context_key = token(is_value_byte, "value");
        expect("]", "expected \"]\" after the value");
      } else {
        close_bare_attribute();
      }
    }
    if (at_end()) fail("expected an item after the context");
    // `div[class]p@id` stops here. The end was tested just before, so text_[index_] is a valid
    // read.
    if (!is_blank(text_[index_])) fail("expected a blank between the context and the item");
    skip_blanks();
    if (at_end()) fail("expected an item after the context");
    read_item(d);
    skip_blanks();
    if (!at_end()) fail("unexpected text after the item");
    return d;
  }

 private:
  void read_item(records::Descriptor& d) {
    d.html_tag = token(is_word_byte, "tag");
    if (take("[")) {
      d.aattrs = token(is_word_byte, "attribute name");
      if (take("*=")) {
        d.attrs_key = token(is_value_byte, "value");
        expect("]", "expected \"]\" after the value");
        // This form is complete, so a ":contains(" behind it is left for read() to refuse as
        // unexpected text.
        return;
      }
      close_bare_attribute();
      if (!take(":contains(")) {
        fail("expected \":contains(TEXT)\" after the item's [ATTR] (TAG@ATTR takes the "
             "attribute's value)");
      }
      read_contained_text(d);
    } else if (take("@")) {
      d.aattrs = token(is_word_byte, "attribute name");
    } else if (take(":contains(")) {
      read_contained_text(d);
    } else if (next_is(':')) {
      fail("expected \":contains(\"");
    } else {
      fail("expected \"[ATTR*=KEY]\", \"@ATTR\" or \":contains(TEXT)\" after the item's tag");
    }
  }

  void read_contained_text(records::Descriptor& d) {
    d.contains_string = token(is_value_byte, "value");
    expect(")", "expected \")\" after the value");
  }

  // After "[" ATTR when no "*=" follows.
  void close_bare_attribute() {
    if (next_is('=')) fail("expected \"*=\": a value is matched by containment only");
    expect("]", "expected \"]\" or \"*=\" after the attribute name");
  }

  // A word of the bytes that `allowed` accepts, or a quoted text; neither may be empty.
  std::string token(bool (*allowed)(char), std::string_view what) {
    // Kept so that an empty quoted text is reported at its opening quote and not after the closing
    // one.
    const std::size_t start = index_;
    if (next_is('"') || next_is('\'')) {
      std::string text = quoted();
      if (text.empty()) fail_at(start, "empty " + std::string(what));
      return text;
    }
    while (!at_end() && allowed(text_[index_])) ++index_;
    if (index_ == start) {
      // Picks the article for the message: "an attribute name", but "a tag".
      const bool vowel = std::string_view("aeiou").find(what.front()) != std::string_view::npos;
      fail(std::string(vowel ? "expected an " : "expected a ") + std::string(what));
    }
    return std::string(text_.substr(start, index_ - start));
  }

  std::string quoted() {
    const std::size_t open = index_;
    const char quote = text_[index_++];
    std::string text;
    while (true) {
      if (at_end()) fail_at(open, "unterminated quoted text");
      char c = text_[index_++];
      if (c == quote) return text;
      // The byte after a backslash is added without being compared with the quote, so "a\"b"
      // yields a"b and does not end early.
      if (c == '\\') {
        if (at_end()) fail_at(open, "unterminated quoted text");
        c = text_[index_++];
      }
      text += c;
    }
  }

  bool at_end() const { return index_ == text_.size(); }
  bool next_is(char c) const { return !at_end() && text_[index_] == c; }
  bool take(std::string_view literal) {
    // The cursor moves only on a full match, so callers can try one form after another. substr
    // needs index_ to be at most the text's size, which holds because each step forward follows an
    // end test or a match.
    if (!text_.substr(index_).starts_with(literal)) return false;
    index_ += literal.size();
    return true;
  }
  void expect(std::string_view literal, std::string_view message) {
    if (!take(literal)) fail(message);
  }
  void skip_blanks() {
    while (!at_end() && is_blank(text_[index_])) ++index_;
  }
  [[noreturn]] void fail(std::string_view message) const { fail_at(index_, message); }
  // Indexes count from 0 in here and positions in the error from 1.
  [[noreturn]] static void fail_at(std::size_t index, std::string_view message) {
    raise_input_error(index + 1, std::string(message));
  }

  // A view, not a copy: the argument's bytes must outlive the reader.
  std::string_view text_;
  std::size_t index_ = 0;
};

}  // namespace

RecordSyntax parse_record(std::string_view text) {
  RecordSyntax result;
  try {
    result.descriptor = RecordReader(text).read();
  } catch (InputError& error) {
    result.error = std::move(error);
  }
  return result;
}

}  // namespace extract
