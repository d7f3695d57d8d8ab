// Page bytes through the html input stream and tokenizer. The first byte picks the initial
// state (and whether CDATA sections are allowed); the rest is the page. Checks that reading only
// moves forward and ends at the end of the text, that tokens are well formed (tag names not
// empty and without ASCII upper case, attribute names unique, no U+0000 in names, values,
// comments and PLAINTEXT, no two character runs in a row), and, for pages read from the
// data state, that the token stream written back as markup reads as the same tokens: that
// holds for every stream without a comment whose text would end or open a comment early.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "html/input_stream.hpp"
#include "html/tokenizer.hpp"

namespace {

struct Mode {
  html::State state;
  bool foreign;
  const char* last_start_tag;
};

constexpr Mode kModes[] = {
    {html::State::data, false, ""},          {html::State::data, false, ""},
    {html::State::rcdata, false, "title"},   {html::State::rawtext, false, "style"},
    {html::State::script_data, false, "script"}, {html::State::plaintext, false, ""},
    {html::State::cdata_section, true, ""},  {html::State::data, true, ""},
};

// A token in a comparable form.
struct Item {
  html::TokenKind kind;
  std::string name;
  std::string data;
  std::vector<std::pair<std::string, std::string>> attributes;
  bool self_closing = false;
  std::string public_id, system_id;
  bool has_name = false, has_public_id = false, has_system_id = false;
  bool operator==(const Item&) const = default;
};

bool has_upper(std::string_view text) {
  for (const char c : text) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

std::vector<Item> read_tokens(std::string_view text, const Mode& mode) {
  html::Tokenizer tokenizer(text);
  tokenizer.set_state(mode.state);
  tokenizer.set_foreign_content(mode.foreign);
  if (*mode.last_start_tag != '\0') tokenizer.set_last_start_tag(mode.last_start_tag);
  std::vector<Item> items;
  std::size_t position = 0;
  bool last_was_text = false;
  while (true) {
    const html::Token& token = tokenizer.next();
    FUZZ_CHECK(tokenizer.position() >= position);
    FUZZ_CHECK(tokenizer.position() <= text.size());
    position = tokenizer.position();
    if (token.kind == html::TokenKind::end_of_file) break;
    Item item;
    item.kind = token.kind;
    switch (token.kind) {
      case html::TokenKind::characters:
        FUZZ_CHECK(!token.data.empty());
        // Only the text before "<!" in foreign content may be followed by more text.
        FUZZ_CHECK(!last_was_text || mode.foreign);
        item.data = token.data;
        break;
      case html::TokenKind::start_tag:
      case html::TokenKind::end_tag: {
        FUZZ_CHECK(!token.name.empty());
        FUZZ_CHECK(!has_upper(token.name));
        FUZZ_CHECK(token.name.find('\0') == std::string_view::npos);
        FUZZ_CHECK(token.tag == html::tag_id(token.name));
        FUZZ_CHECK(token.kind == html::TokenKind::start_tag ||
                   (token.attributes.empty() && !token.self_closing));
        std::set<std::string_view> names;
        for (const html::Attribute& attribute : token.attributes) {
          FUZZ_CHECK(!attribute.name.empty());
          FUZZ_CHECK(!has_upper(attribute.name));
          FUZZ_CHECK(names.insert(attribute.name).second);
          FUZZ_CHECK(attribute.name.find('\0') == std::string_view::npos);
          FUZZ_CHECK(attribute.value.find('\0') == std::string_view::npos);
          item.attributes.emplace_back(attribute.name, attribute.value);
        }
        item.name = token.name;
        item.self_closing = token.self_closing;
        break;
      }
      case html::TokenKind::comment:
        FUZZ_CHECK(token.data.find('\0') == std::string_view::npos);
        item.data = token.data;
        break;
      case html::TokenKind::doctype:
        FUZZ_CHECK(token.has_name || (!token.has_public_id && !token.has_system_id));
        FUZZ_CHECK(!has_upper(token.name));
        item.name = token.name;
        item.has_name = token.has_name;
        item.has_public_id = token.has_public_id;
        item.has_system_id = token.has_system_id;
        item.public_id = token.public_id;
        item.system_id = token.system_id;
        break;
      case html::TokenKind::end_of_file:
        break;
    }
    if (token.kind == html::TokenKind::characters && mode.state == html::State::plaintext) {
      FUZZ_CHECK(token.data.find('\0') == std::string_view::npos);
    }
    last_was_text = token.kind == html::TokenKind::characters;
    items.push_back(std::move(item));
  }
  FUZZ_CHECK(tokenizer.position() == text.size());
  FUZZ_CHECK(tokenizer.next().kind == html::TokenKind::end_of_file);
  return items;
}

void escape(std::string& out, std::string_view text, bool attribute) {
  for (const char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<' && !attribute) {
      out += "&lt;";
    } else if (c == '"' && attribute) {
      out += "&quot;";
    } else {
      out += c;
    }
  }
}

// A comment whose text would not read back as it is.
bool ambiguous_comment(std::string_view data) {
  return data.starts_with(">") || data.starts_with("->") ||
         data.find("-->") != std::string_view::npos ||
         data.find("--!>") != std::string_view::npos ||
         data.find("<!--") != std::string_view::npos || data.ends_with("<!-") ||
         data.ends_with("--!") || data.ends_with("-");
}

// The markup of the tokens; false when a token has no form that reads back the same.
bool write_tokens(const std::vector<Item>& items, std::string& out) {
  for (const Item& item : items) {
    switch (item.kind) {
      case html::TokenKind::characters:
        escape(out, item.data, false);
        break;
      case html::TokenKind::start_tag:
        out += "<" + item.name;
        for (const auto& [name, value] : item.attributes) {
          out += " " + name + "=\"";
          escape(out, value, true);
          out += "\"";
        }
        out += item.self_closing ? "/>" : ">";
        break;
      case html::TokenKind::end_tag:
        out += "</" + item.name + ">";
        break;
      case html::TokenKind::comment:
        if (ambiguous_comment(item.data)) return false;
        out += "<!--" + item.data + "-->";
        break;
      case html::TokenKind::doctype: {
        out += "<!DOCTYPE";
        if (item.has_name) out += " " + item.name;
        auto quoted = [&](const std::string& id) {
          const char quote = id.find('"') == std::string::npos ? '"' : '\'';
          if (id.find(quote) != std::string::npos) return false;
          out += " ";
          out += quote;
          out += id;
          out += quote;
          return true;
        };
        if (item.has_public_id) {
          out += " PUBLIC";
          if (!quoted(item.public_id)) return false;
        } else if (item.has_system_id) {
          out += " SYSTEM";
        }
        if (item.has_system_id && !quoted(item.system_id)) return false;
        out += ">";
        break;
      }
      case html::TokenKind::end_of_file:
        break;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return -1;
  const Mode& mode = kModes[data[0] % std::size(kModes)];
  const html::InputStream input(fuzz::as_text(data + 1, size - 1));
  FUZZ_CHECK(input.text().find('\r') == std::string_view::npos);
  const std::vector<Item> items = read_tokens(input.text(), mode);
  if (mode.state != html::State::data || mode.foreign) return 0;
  std::string written;
  if (!write_tokens(items, written)) return 0;
  FUZZ_CHECK(read_tokens(written, mode) == items);
  return 0;
}
