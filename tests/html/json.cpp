#include "html/json.hpp"

#include <stdexcept>

namespace html_test {
namespace {

struct Reader {
  std::string_view text;
  std::size_t pos = 0;

  [[noreturn]] void fail(const char* what) const {
    throw std::runtime_error(std::string("json: ") + what + " at " + std::to_string(pos));
  }
  void skip_space() {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\t' ||
                                 text[pos] == '\r')) {
      ++pos;
    }
  }
  char peek() {
    skip_space();
    if (pos >= text.size()) fail("unexpected end");
    return text[pos];
  }
  void expect(char c) {
    if (peek() != c) fail("unexpected character");
    ++pos;
  }
  unsigned hex4() {
    if (pos + 4 > text.size()) fail("short escape");
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text[pos++];
      value *= 16;
      if (c >= '0' && c <= '9') value += static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') value += static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value += static_cast<unsigned>(c - 'A' + 10);
      else fail("bad hex digit");
    }
    return value;
  }
  std::string string_value() {
    expect('"');
    std::string out;
    while (true) {
      if (pos >= text.size()) fail("unterminated string");
      const char c = text[pos++];
      if (c == '"') return out;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos >= text.size()) fail("unterminated escape");
      const char e = text[pos++];
      switch (e) {
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'u': {
          unsigned code = hex4();
          if (code >= 0xD800 && code <= 0xDBFF && pos + 6 <= text.size() && text[pos] == '\\' &&
              text[pos + 1] == 'u') {
            const std::size_t saved = pos;
            pos += 2;
            const unsigned low = hex4();
            if (low >= 0xDC00 && low <= 0xDFFF) {
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else {
              pos = saved;
            }
          }
          append_code_point(out, code);
          break;
        }
        default: out.push_back(e);
      }
    }
  }
  Json value() {
    Json json;
    const char c = peek();
    if (c == '{') {
      json.kind = Json::Kind::object;
      ++pos;
      if (peek() == '}') {
        ++pos;
        return json;
      }
      while (true) {
        std::string key = string_value();
        expect(':');
        json.object.emplace_back(std::move(key), value());
        if (peek() == ',') {
          ++pos;
          continue;
        }
        expect('}');
        return json;
      }
    }
    if (c == '[') {
      json.kind = Json::Kind::array;
      ++pos;
      if (peek() == ']') {
        ++pos;
        return json;
      }
      while (true) {
        json.array.push_back(value());
        if (peek() == ',') {
          ++pos;
          continue;
        }
        expect(']');
        return json;
      }
    }
    if (c == '"') {
      json.kind = Json::Kind::string;
      json.string = string_value();
      return json;
    }
    if (text.substr(pos, 4) == "true") {
      pos += 4;
      json.kind = Json::Kind::boolean;
      json.boolean = true;
      return json;
    }
    if (text.substr(pos, 5) == "false") {
      pos += 5;
      json.kind = Json::Kind::boolean;
      return json;
    }
    if (text.substr(pos, 4) == "null") {
      pos += 4;
      return json;
    }
    const std::size_t start = pos;
    while (pos < text.size() && (std::string_view("+-.eE0123456789").find(text[pos]) !=
                                 std::string_view::npos)) {
      ++pos;
    }
    if (pos == start) fail("unexpected character");
    json.kind = Json::Kind::number;
    json.number = std::stod(std::string(text.substr(start, pos - start)));
    return json;
  }
};

}  // namespace

void append_code_point(std::string& out, unsigned code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

Json parse_json(std::string_view text) {
  Reader reader{text};
  Json json = reader.value();
  reader.skip_space();
  if (reader.pos != text.size()) reader.fail("trailing text");
  return json;
}

std::string unescape_code_points(std::string_view text) {
  // The escapes are JSON's, so the reader's string rules apply: quote the text and read it,
  // with every other backslash and quote escaped first.
  std::string quoted = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size() && text[i + 1] == 'u') {
      quoted.push_back('\\');
    } else if (c == '\\' || c == '"') {
      quoted += '\\';
      quoted.push_back(c);
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('"');
  return parse_json(quoted).string;
}

}  // namespace html_test
