#include "encoding/sniff.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "encoding/utf8.hpp"

namespace encoding {
namespace {

// --- the charset of a Content-Type value ---

bool is_http_white_space(char c) noexcept {
  return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

bool is_token_code_point(char c) noexcept {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Tab, U+0020 to U+007E and U+0080 to U+00FF (a header's bytes are its code points).
bool is_quoted_string_code_point(char c) noexcept {
  const auto byte = static_cast<unsigned char>(c);
  return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
}

bool all_token(std::string_view text) noexcept {
  for (const char c : text) {
    if (!is_token_code_point(c)) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

std::string_view trim_http_white_space(std::string_view text) noexcept {
  while (!text.empty() && is_http_white_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_http_white_space(text.back())) text.remove_suffix(1);
  return text;
}

// A quoted string starting at text[position] (a '"'), with backslash escapes; position ends past
// the closing quote or at the end. With `extract`, the unescaped content; else the string as
// written, quotes included.
std::string collect_quoted_string(std::string_view text, std::size_t& position, bool extract) {
  const std::size_t start = position;
  std::string value;
  ++position;
  while (true) {
    const std::size_t stop = text.find_first_of("\"\\", position);
    const std::size_t run_end = stop == std::string_view::npos ? text.size() : stop;
    value.append(text.substr(position, run_end - position));
    position = run_end;
    if (position >= text.size()) break;
    const char quote_or_backslash = text[position++];
    if (quote_or_backslash == '\\') {
      if (position >= text.size()) {
        value.push_back('\\');
        break;
      }
      value.push_back(text[position++]);
    } else {
      break;
    }
  }
  if (!extract) return std::string(text.substr(start, position - start));
  return value;
}

// The header value split at commas outside quoted strings, each part trimmed of tabs and spaces.
std::vector<std::string> split_header_value(std::string_view text) {
  std::vector<std::string> values;
  std::size_t position = 0;
  std::string part;
  while (true) {
    const std::size_t stop = text.find_first_of("\",", position);
    const std::size_t run_end = stop == std::string_view::npos ? text.size() : stop;
    part.append(text.substr(position, run_end - position));
    position = run_end;
    if (position < text.size() && text[position] == '"') {
      part += collect_quoted_string(text, position, false);
      if (position < text.size()) continue;
    }
    const std::size_t first = part.find_first_not_of("\t ");
    const std::size_t last = part.find_last_not_of("\t ");
    values.push_back(first == std::string::npos ? std::string()
                                                : part.substr(first, last - first + 1));
    part.clear();
    if (position >= text.size()) return values;
    ++position;  // the comma
  }
}

struct MimeType {
  std::string essence;  // type "/" subtype, lower case
  std::optional<std::string> charset;
};

// The MIME Sniffing standard's parsing of a MIME type, keeping only the charset parameter.
std::optional<MimeType> parse_mime_type(std::string_view input) {
  input = trim_http_white_space(input);
  const std::size_t slash = input.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view type = input.substr(0, slash);
  std::size_t position = slash + 1;
  std::size_t semicolon = input.find(';', position);
  if (semicolon == std::string_view::npos) semicolon = input.size();
  std::string_view subtype = input.substr(position, semicolon - position);
  while (!subtype.empty() && is_http_white_space(subtype.back())) subtype.remove_suffix(1);
  if (type.empty() || !all_token(type) || subtype.empty() || !all_token(subtype))
    return std::nullopt;
  MimeType mime{ascii_lower(type) + "/" + ascii_lower(subtype), std::nullopt};
  position = semicolon;
  while (position < input.size()) {
    ++position;  // the semicolon
    while (position < input.size() && is_http_white_space(input[position])) ++position;
    std::size_t name_end = input.find_first_of(";=", position);
    if (name_end == std::string_view::npos) name_end = input.size();
    const std::string name = ascii_lower(input.substr(position, name_end - position));
    position = name_end;
    if (position < input.size()) {
      if (input[position] == ';') continue;
      ++position;  // the equals sign
    }
    if (position >= input.size()) break;
    std::string value;
    if (input[position] == '"') {
      value = collect_quoted_string(input, position, true);
      const std::size_t next = input.find(';', position);
      position = next == std::string_view::npos ? input.size() : next;
    } else {
      std::size_t value_end = input.find(';', position);
      if (value_end == std::string_view::npos) value_end = input.size();
      std::string_view raw = input.substr(position, value_end - position);
      position = value_end;
      while (!raw.empty() && is_http_white_space(raw.back())) raw.remove_suffix(1);
      if (raw.empty()) continue;
      value = std::string(raw);
    }
    bool valid = true;
    for (const char c : value) valid = valid && is_quoted_string_code_point(c);
    if (name == "charset" && valid && !mime.charset) mime.charset = std::move(value);
  }
  return mime;
}

// --- the prescan ---

bool is_space(char c) noexcept {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

char lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

enum class Got {
  attribute,
  none,  // a '>' where an attribute could start
  end,   // the bytes ended first
};

// The HTML standard's "get an attribute" from `p`: name and value in ASCII lower case; `p` ends
// after the attribute (at the '>' for none).
Got get_attribute(const char*& p, const char* const end, std::string& name, std::string& value) {
  name.clear();
  value.clear();
  while (p < end && (is_space(*p) || *p == '/')) ++p;
  if (p == end) return Got::end;
  if (*p == '>') return Got::none;
  while (true) {
    if (p == end) return Got::end;
    const char c = *p;
    if (c == '=' && !name.empty()) break;
    if (is_space(c)) {
      while (p < end && is_space(*p)) ++p;
      if (p == end) return Got::end;
      if (*p != '=') return Got::attribute;
      break;
    }
    if (c == '/' || c == '>') return Got::attribute;
    name.push_back(lower(c));
    ++p;
  }
  ++p;  // the equals sign
  while (p < end && is_space(*p)) ++p;
  if (p == end) return Got::end;
  if (*p == '"' || *p == '\'') {
    const char quote = *p++;
    while (true) {
      if (p == end) return Got::end;
      if (*p == quote) {
        ++p;
        return Got::attribute;
      }
      value.push_back(lower(*p++));
    }
  }
  if (*p == '>') return Got::attribute;
  value.push_back(lower(*p++));
  while (true) {
    if (p == end) return Got::end;
    if (is_space(*p) || *p == '>') return Got::attribute;
    value.push_back(lower(*p++));
  }
}

// The HTML standard's extraction of an encoding from a meta element's content attribute; the
// value is in lower case already. nullopt for no charset and for one that is not a label.
std::optional<Encoding> charset_from_meta_content(std::string_view content) {
  std::size_t position = 0;
  while (true) {
    const std::size_t found = content.find("charset", position);
    if (found == std::string_view::npos) return std::nullopt;
    position = found + 7;
    while (position < content.size() && is_space(content[position])) ++position;
    if (position >= content.size()) return std::nullopt;
    if (content[position] != '=') continue;
    ++position;
    while (position < content.size() && is_space(content[position])) ++position;
    if (position >= content.size()) return std::nullopt;
    const char first = content[position];
    if (first == '"' || first == '\'') {
      const std::size_t close = content.find(first, position + 1);
      if (close == std::string_view::npos) return std::nullopt;
      return from_label(content.substr(position + 1, close - position - 1));
    }
    std::size_t stop = position;
    while (stop < content.size() && !is_space(content[stop]) && content[stop] != ';') ++stop;
    return from_label(content.substr(position, stop - position));
  }
}

bool is_letter(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool starts_meta(const char* p, const char* end) noexcept {
  if (end - p < 6) return false;
  return lower(p[1]) == 'm' && lower(p[2]) == 'e' && lower(p[3]) == 't' && lower(p[4]) == 'a' &&
         (is_space(p[5]) || p[5] == '/');
}

// The attributes of a <meta> from `p` (the byte after "<meta"), up to its '>': the encoding it
// declares, or nullopt, with `cut` set when the bytes end inside it.
std::optional<Encoding> read_meta(const char*& p, const char* const end, bool& cut) {
  bool seen_http_equiv = false;
  bool seen_content = false;
  bool seen_charset = false;
  bool got_pragma = false;
  enum class Need { unset, pragma, no_pragma } need = Need::unset;
  enum class Charset { unset, failure, found } charset_state = Charset::unset;
  Encoding charset = Encoding::utf_8;
  std::string name;
  std::string value;
  while (true) {
    const Got got = get_attribute(p, end, name, value);
    if (got == Got::end) {
      cut = true;
      return std::nullopt;
    }
    if (got == Got::none) break;
    // Only the first attribute of each name counts; only these three names matter.
    if (name == "http-equiv" && !seen_http_equiv) {
      seen_http_equiv = true;
      if (value == "content-type") got_pragma = true;
    } else if (name == "content" && !seen_content) {
      seen_content = true;
      if (charset_state == Charset::unset) {
        if (const std::optional<Encoding> found = charset_from_meta_content(value)) {
          charset = *found;
          charset_state = Charset::found;
          need = Need::pragma;
        }
      }
    } else if (name == "charset" && !seen_charset) {
      seen_charset = true;
      const std::optional<Encoding> found = from_label(value);
      charset_state = found ? Charset::found : Charset::failure;
      if (found) charset = *found;
      need = Need::no_pragma;
    }
  }
  if (need == Need::unset || (need == Need::pragma && !got_pragma)) return std::nullopt;
  if (charset_state != Charset::found) return std::nullopt;
  if (charset == Encoding::utf_16be || charset == Encoding::utf_16le) return Encoding::utf_8;
  if (charset == Encoding::x_user_defined) return Encoding::windows_1252;
  return charset;
}

}  // namespace

std::optional<Encoding> charset_from_content_type(std::string_view header_value) {
  std::optional<MimeType> mime;
  std::optional<std::string> essence;
  std::optional<std::string> charset;
  for (const std::string& value : split_header_value(header_value)) {
    std::optional<MimeType> parsed = parse_mime_type(value);
    if (!parsed || parsed->essence == "*/*") continue;
    mime = std::move(parsed);
    if (mime->essence != essence) {
      charset = mime->charset;
      essence = mime->essence;
    } else if (!mime->charset && charset) {
      mime->charset = charset;
    }
  }
  if (!mime || !mime->charset) return std::nullopt;
  return from_label(*mime->charset);
}

std::optional<Encoding> prescan(std::string_view bytes, std::size_t limit) {
  const char* p = bytes.data();
  const char* const end = p + std::min(bytes.size(), limit);
  std::string name;
  std::string value;
  for (; p < end; ++p) {
    if (*p != '<') continue;
    const std::string_view rest(p, static_cast<std::size_t>(end - p));
    if (rest.starts_with("<!--")) {
      // Up to the first "-->", whose dashes may be those of "<!--".
      const std::size_t close = rest.find("-->", 2);
      if (close == std::string_view::npos) return std::nullopt;
      p += close + 2;
    } else if (starts_meta(p, end)) {
      p += 5;
      bool cut = false;
      if (const std::optional<Encoding> found = read_meta(p, end, cut)) return found;
      if (cut) return std::nullopt;
    } else if (rest.size() >= 2 &&
               (is_letter(rest[1]) || (rest[1] == '/' && rest.size() >= 3 && is_letter(rest[2])))) {
      // A tag: its name, then its attributes up to the '>'.
      while (p < end && !is_space(*p) && *p != '>') ++p;
      Got got;
      do {
        got = get_attribute(p, end, name, value);
      } while (got == Got::attribute);
      if (got == Got::end) return std::nullopt;
    } else if (rest.size() >= 2 && (rest[1] == '!' || rest[1] == '/' || rest[1] == '?')) {
      const std::size_t close = rest.find('>', 1);
      if (close == std::string_view::npos) return std::nullopt;
      p += close;
    }
  }
  return std::nullopt;
}

std::string_view reason_name(Reason reason) noexcept {
  switch (reason) {
    case Reason::bom:
      return "bom";
    case Reason::option:
      return "option";
    case Reason::http:
      return "http";
    case Reason::meta:
      return "meta";
    case Reason::utf_8:
      return "utf-8";
    case Reason::default_:
      return "default";
  }
  return "default";
}

Sniffed sniff(std::string_view bytes, const Hints& hints) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return {Encoding::utf_8, Reason::bom, 3};
  if (bytes.starts_with("\xFE\xFF")) return {Encoding::utf_16be, Reason::bom, 2};
  if (bytes.starts_with("\xFF\xFE")) return {Encoding::utf_16le, Reason::bom, 2};
  if (hints.option) return {*hints.option, Reason::option, 0};
  if (hints.http) return {*hints.http, Reason::http, 0};
  if (const std::optional<Encoding> declared = prescan(bytes)) return {*declared, Reason::meta, 0};
  if (is_valid_utf8(bytes, Ending::may_be_cut)) return {Encoding::utf_8, Reason::utf_8, 0};
  return {Encoding::windows_1252, Reason::default_, 0};
}

}  // namespace encoding
