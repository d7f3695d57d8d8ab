#pragma once
// The strict JSON reading that scrap-extract's files share (--records, --fields): a cursor over
// the text with the string decoding, and the line and column of a fault.
//
// Raw text must be valid UTF-8; a leading byte order mark is the only extra allowed. Escapes
// decode to UTF-8, except that a lone \udc80 to \udcff stands for the single byte 0x80 to 0xff:
// the JSON output writes bytes that are not UTF-8 that way, so strings read back byte for byte.
// Faults are raised as InputError with the 1-based byte position.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace extract {

class JsonCursor {
 public:
  explicit JsonCursor(std::string_view text) : text_(text) {
    if (text_.starts_with("\xEF\xBB\xBF")) index_ = 3;
  }

  // At the opening quote: the decoded string.
  std::string read_string();

  // Whether the next byte can start a JSON value (so that a value of the wrong kind is named).
  bool starts_value() const;
  bool at_end() const { return index_ == text_.size(); }
  bool next_is(char c) const { return !at_end() && text_[index_] == c; }
  bool take(char c) {
    if (!next_is(c)) return false;
    ++index_;
    return true;
  }
  void skip_space();
  std::size_t index() const { return index_; }

  // Raises at the cursor, or at `index` (0-based), with `prefix` before the message.
  [[noreturn]] void fail(std::string_view message) const { fail_at(index_, message); }
  [[noreturn]] void fail_at(std::size_t index, std::string_view message) const;

  // Put before every later fault's message ("record 2: "); empty for none.
  void set_prefix(std::string prefix) { prefix_ = std::move(prefix); }

 private:
  void read_escape(std::string& out);
  std::uint32_t read_hex4(std::size_t escape_at);

  std::string_view text_;
  std::size_t index_ = 0;
  std::string prefix_;
};

// The 1-based line and byte column of a 1-based position in `text`.
struct TextPlace {
  std::size_t line;
  std::size_t column;
};
TextPlace place_of(std::string_view text, std::size_t position);

}  // namespace extract
