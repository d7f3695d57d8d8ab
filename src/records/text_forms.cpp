#include "records/text_forms.hpp"

#include <charconv>

namespace records {
namespace {

// Two-byte escapes; 0 where the byte has none.
constexpr char escape_letter(unsigned char byte) {
  switch (byte) {
    case 0x07: return 'a';
    case 0x08: return 'b';
    case 0x09: return 't';
    case 0x0A: return 'n';
    case 0x0B: return 'v';
    case 0x0C: return 'f';
    case 0x0D: return 'r';
    case 0x1B: return 'e';
    case 0x22: return '"';
    case 0x27: return '\'';
    case 0x5C: return '\\';
    default: return 0;
  }
}

template <typename Items, typename AppendItem>
void append_list(std::string& out, const Items& items, AppendItem append_item) {
  out += "@[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    append_item(out, item);
  }
  out += ']';
}

}  // namespace

std::string decimal_form(std::int64_t value) {
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  return std::string(digits, end);
}

void append_quoted_form(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      out += c;
    } else if (char letter = escape_letter(byte); letter != 0) {
      out += '\\';
      out += letter;
    } else if (byte >= 0x20 && byte <= 0x7E) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  out += '"';
}

std::string quoted_form(std::string_view text) {
  std::string out;
  append_quoted_form(out, text);
  return out;
}

std::string list_form(const std::vector<std::string>& items) {
  std::string out;
  append_list(out, items, [](std::string& o, const std::string& s) { append_quoted_form(o, s); });
  return out;
}

std::string list_form(const std::vector<const lenient::Node*>& items) {
  std::string out;
  append_list(out, items, [](std::string& o, const lenient::Node* node) {
    if (node == nullptr) {
      o += "nil";
    } else {
      lenient::append_text_form(*node, o);
    }
  });
  return out;
}

void append_text_form(std::string& out, const Descriptor& d) {
  out += '(';
  for (const DescriptorField& field : kDescriptorFields) {
    out += field.name;
    out += ": ";
    append_quoted_form(out, d.*field.member);
    out += ", ";
  }
  out += kContentField;
  out += ": ";
  append_list(out, d.content,
              [](std::string& o, const std::string& s) { append_quoted_form(o, s); });
  out += ')';
}

std::string text_form(const Descriptor& descriptor) {
  std::string out;
  append_text_form(out, descriptor);
  return out;
}

std::string text_form(const Entry& entry) {
  std::string out = "(desc: ";
  append_list(out, entry.desc,
              [](std::string& o, const Descriptor& d) { append_text_form(o, d); });
  out += ')';
  return out;
}

}  // namespace records
