#include "extract/records_file.hpp"

#include <cstdint>
#include <utility>

#include "extract/input_error.hpp"
#include "extract/utf8.hpp"

namespace extract {
namespace {

using scrap::Descriptor;
using scrap::kDescriptorFields;

constexpr std::size_t kFieldCount = kDescriptorFields.size();

void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// Reads the array of records; the first fault ends the read. Values are read only where a
// record field expects them, so a value of another kind is reported where it starts.
class RecordsReader {
 public:
  explicit RecordsReader(std::string_view text) : text_(text) {}

  std::vector<Descriptor> read() {
    if (text_.starts_with("\xEF\xBB\xBF")) index_ = 3;
    skip_space();
    if (!take('[')) fail("expected \"[\": the file holds an array of records");
    std::vector<Descriptor> records;
    skip_space();
    if (next_is(']')) fail("the array holds no record");
    while (true) {
      skip_space();
      record_ = records.size() + 1;
      records.push_back(read_record());
      record_ = 0;
      skip_space();
      if (take(',')) continue;
      if (take(']')) break;
      fail("expected \",\" or \"]\" after a record");
    }
    skip_space();
    if (!at_end()) fail("unexpected text after the array");
    return records;
  }

 private:
  Descriptor read_record() {
    if (!take('{')) {
      fail(starts_value() ? "a record must be an object" : "expected a record (an object)");
    }
    Descriptor d;
    bool seen[kFieldCount] = {};
    skip_space();
    if (take('}')) return d;
    while (true) {
      skip_space();
      const std::size_t name_at = index_;
      if (!next_is('"')) fail("expected a field name in double quotes");
      const std::string name = read_string();
      std::size_t field = 0;
      while (field < kFieldCount && kDescriptorFields[field].name != name) ++field;
      if (field == kFieldCount) fail_at(name_at, "unknown field \"" + name + "\"");
      if (seen[field]) fail_at(name_at, "field \"" + name + "\" given twice");
      seen[field] = true;
      skip_space();
      if (!take(':')) fail("expected \":\" after the field name");
      skip_space();
      if (!next_is('"')) {
        fail(starts_value() ? "field \"" + name + "\" must be a string" : "expected a value");
      }
      d.*(kDescriptorFields[field].member) = read_string();
      skip_space();
      if (take(',')) continue;
      if (take('}')) return d;
      fail("expected \",\" or \"}\" after a field");
    }
  }

  // At the opening quote.
  std::string read_string() {
    const std::size_t open = index_++;
    std::string out;
    while (true) {
      if (at_end()) fail_at(open, "unterminated string");
      const unsigned char c = static_cast<unsigned char>(text_[index_]);
      if (c == '"') {
        ++index_;
        return out;
      }
      if (c == '\\') {
        read_escape(out);
      } else if (c < 0x20) {
        fail("raw control byte in a string (write it as an escape)");
      } else {
        const std::size_t length = well_formed_length(text_, index_);
        if (length == 0) fail("invalid UTF-8 in a string");
        out.append(text_.substr(index_, length));
        index_ += length;
      }
    }
  }

  void read_escape(std::string& out) {
    const std::size_t at = index_++;
    if (at_end()) fail_at(at, "unterminated string");
    const char e = text_[index_++];
    switch (e) {
      case '"': out += '"'; return;
      case '\\': out += '\\'; return;
      case '/': out += '/'; return;
      case 'b': out += '\b'; return;
      case 'f': out += '\f'; return;
      case 'n': out += '\n'; return;
      case 'r': out += '\r'; return;
      case 't': out += '\t'; return;
      case 'u': break;
      default: fail_at(at, "invalid escape");
    }
    std::uint32_t unit = read_hex4(at);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (!text_.substr(index_).starts_with("\\u")) fail_at(at, "unpaired surrogate escape");
      index_ += 2;
      const std::uint32_t low = read_hex4(at);
      if (low < 0xDC00 || low > 0xDFFF) fail_at(at, "unpaired surrogate escape");
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      // The JSON output's form of a byte that is not UTF-8.
      if (unit < 0xDC80 || unit > 0xDCFF) fail_at(at, "unpaired surrogate escape");
      out += static_cast<char>(unit - 0xDC00);
    } else {
      append_utf8(out, unit);
    }
  }

  std::uint32_t read_hex4(std::size_t escape_at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) fail_at(escape_at, "invalid \\u escape");
      const char c = text_[index_++];
      std::uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        fail_at(escape_at, "invalid \\u escape");
      }
      value = value * 16 + digit;
    }
    return value;
  }

  bool starts_value() const {
    return !at_end() && std::string_view("\"[{-0123456789tfn").find(text_[index_]) !=
                            std::string_view::npos;
  }
  bool at_end() const { return index_ == text_.size(); }
  bool next_is(char c) const { return !at_end() && text_[index_] == c; }
  bool take(char c) {
    if (!next_is(c)) return false;
    ++index_;
    return true;
  }
  void skip_space() {
    while (!at_end() && (text_[index_] == ' ' || text_[index_] == '\t' ||
                         text_[index_] == '\n' || text_[index_] == '\r')) {
      ++index_;
    }
  }
  [[noreturn]] void fail(std::string_view message) const { fail_at(index_, message); }
  [[noreturn]] void fail_at(std::size_t index, std::string_view message) const {
    std::string text;
    if (record_ != 0) text = "record " + std::to_string(record_) + ": ";
    text += message;
    raise_input_error(index + 1, std::move(text));
  }

  std::string_view text_;
  std::size_t index_ = 0;
  std::size_t record_ = 0;  // 1-based number of the record being read; 0 outside records
};

}  // namespace

RecordsFile parse_records_file(std::string_view text) {
  RecordsFile result;
  try {
    result.records = RecordsReader(text).read();
  } catch (InputError& error) {
    const std::size_t index = error.position - 1;
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < index && i < text.size(); ++i) {
      if (text[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    result.records.clear();
    result.error = RecordsFileError{line, index - line_start + 1, std::move(error.message)};
  }
  return result;
}

}  // namespace extract
