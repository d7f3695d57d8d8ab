#include "extract/json_reader.hpp"

#include "extract/input_error.hpp"
#include "scan/utf8.hpp"

namespace extract {
namespace {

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

}  // namespace

std::string JsonCursor::read_string() {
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
      const std::size_t length = scan::well_formed_length(text_, index_);
      if (length == 0) fail("invalid UTF-8 in a string");
      out.append(text_.substr(index_, length));
      index_ += length;
    }
  }
}

void JsonCursor::read_escape(std::string& out) {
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

std::uint32_t JsonCursor::read_hex4(std::size_t escape_at) {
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

bool JsonCursor::starts_value() const {
  return !at_end() &&
         std::string_view("\"[{-0123456789tfn").find(text_[index_]) != std::string_view::npos;
}

void JsonCursor::skip_space() {
  while (!at_end() && (text_[index_] == ' ' || text_[index_] == '\t' || text_[index_] == '\n' ||
                       text_[index_] == '\r')) {
    ++index_;
  }
}

void JsonCursor::fail_at(std::size_t index, std::string_view message) const {
  raise_input_error(index + 1, prefix_ + std::string(message));
}

TextPlace place_of(std::string_view text, std::size_t position) {
  const std::size_t index = position - 1;
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {line, index - line_start + 1};
}

}  // namespace extract
