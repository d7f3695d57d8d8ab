/*
 * Reads the field definitions of the selector mode in two separate steps. A fields file is parsed
 * by a small recursive reader over a JSON cursor, which stops at the first fault by throwing;
 * parse_fields_file catches that and turns the offset into a line and column, so callers get
 * either definitions or an error in the result. The selector texts are stored as written, with no
 * suffix split off and nothing compiled. Splitting a suffix is left to split_field_suffix, which
 * works on one selector text and keeps no state.
 */
#include "extract/fields.hpp"

#include <unordered_set>

#include "extract/input_error.hpp"
#include "extract/json_reader.hpp"

namespace extract {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim_end(std::string_view text) {
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Good for one read only: the cursor moves forward through the text and names_ is not cleared
// between calls.
class FieldsReader {
 public:
  explicit FieldsReader(std::string_view text) : json_(text) {}

  FieldsFile read() {
    FieldsFile file;
    json_.skip_space();
    if (!json_.take('{')) {
      json_.fail("expected \"{\": the file holds an object with the keys each and fields");
    }
    bool seen_fields = false;
    json_.skip_space();
    if (!json_.take('}')) {
      while (true) {
        json_.skip_space();
        // Taken before the key is read, so that an unknown or repeated key is reported where it
        // starts, not after it.
        const std::size_t key_at = json_.index();
        if (!json_.next_is('"')) json_.fail("expected a key in double quotes");
        const std::string key = json_.read_string();
        const bool is_each = key == "each";
        if (!is_each && key != "fields") {
          json_.fail_at(key_at, "unknown key \"" + key + "\" (each, fields)");
        }
        // "each" needs no flag of its own, because its optional is set even by an empty string.
        if (is_each ? file.each.has_value() : seen_fields) {
          json_.fail_at(key_at, "key \"" + key + "\" given twice");
        }
        json_.skip_space();
        if (!json_.take(':')) json_.fail("expected \":\" after the key");
        json_.skip_space();
        if (is_each) {
          if (!json_.next_is('"')) {
            json_.fail(json_.starts_value() ? "\"each\" must be a string (a selector)"
                                            : "expected a value");
          }
          file.each = json_.read_string();
        } else {
          read_fields(file);
          seen_fields = true;
        }
        json_.skip_space();
        // After a comma the loop demands another quoted key, so a trailing comma as in {"each":
        // "a",} is an error.
        if (json_.take(',')) continue;
        if (json_.take('}')) break;
        json_.fail("expected \",\" or \"}\" after a value");
      }
    }
    json_.skip_space();
    if (!json_.at_end()) json_.fail("unexpected text after the object");
    // Reached by {} too; no single place is at fault, so the error points at the start of the
    // text.
    if (!seen_fields) json_.fail_at(0, "missing key \"fields\"");
    return file;
  }

 private:
  void read_fields(FieldsFile& file) {
    if (!json_.take('{')) {
      json_.fail(json_.starts_value() ? "\"fields\" must be an object of names and selectors"
                                      : "expected a value");
    }
    json_.skip_space();
    // Tested before the loop, which would otherwise report the closing brace as a missing field
    // name.
    if (json_.next_is('}')) json_.fail("\"fields\" holds no field");
    while (true) {
      json_.skip_space();
      const std::size_t name_at = json_.index();
      if (!json_.next_is('"')) json_.fail("expected a field name in double quotes");
      std::string name = json_.read_string();
      // The set takes a copy, as the name itself is moved into the file below. Names are compared
      // as written, so "a" and "a[]" do not clash here.
      if (!names_.insert(name).second) {
        json_.fail_at(name_at, "field \"" + name + "\" given twice");
      }
      json_.skip_space();
      if (!json_.take(':')) json_.fail("expected \":\" after the field name");
      json_.skip_space();
      if (!json_.next_is('"')) {
        json_.fail(json_.starts_value() ? "field \"" + name + "\" must be a string (a selector)"
                                        : "expected a value");
      }
      std::string selector = json_.read_string();
      file.fields.emplace_back(std::move(name), std::move(selector));
      json_.skip_space();
      if (json_.take(',')) continue;
      if (json_.take('}')) return;
      json_.fail("expected \",\" or \"}\" after a field");
    }
  }

  JsonCursor json_;
  std::unordered_set<std::string> names_;  // the field names read, for the test of a repeat
};

}  // namespace

// The returned views point into `text`, which must outlive the result. Without a known suffix the
// value stays FieldValue::text and the whole text is the selector.
std::optional<FieldTarget> split_field_suffix(std::string_view text) {
  FieldTarget target;
  std::string_view rest = text;
  if (rest.ends_with("::html")) {
    target.value = FieldValue::html;
    rest.remove_suffix(6);
  } else if (rest.ends_with("::inner-text")) {
    target.value = FieldValue::inner_text;
    rest.remove_suffix(12);
  } else if (rest.ends_with("::text")) {
    target.value = FieldValue::text_nodes;
    rest.remove_suffix(6);
    // " *::text" after a selector, or "*::text" or "::text" alone: every text node below, as
    // the descendant-or-self reading of "*" gives them.
    const std::string_view before = trim_end(rest);
    // With "div *::text", `before` is "div *" and the character ahead of the star is a blank, so
    // the star is cut and the selector ends as "div". In "ul>*::text" no blank precedes the star,
    // so it stays part of the selector and only child text nodes are taken.
    if (before.empty()) {
      target.value = FieldValue::all_text_nodes;
    } else if (before == "*" || (before.ends_with("*") && before.size() > 1 &&
                          (before[before.size() - 2] == ' ' || before[before.size() - 2] == '\t' ||
                           before[before.size() - 2] == '\n'))) {
      target.value = FieldValue::all_text_nodes;
      rest = before.substr(0, before.size() - 1);
    }
  } else if (rest.ends_with(")")) {
    const std::size_t at = rest.rfind("::attr(");
    // A closing parenthesis may also end a plain selector such as "a:not(.x)"; that is left whole.
    if (at != std::string_view::npos) {
      // For "a::attr(href)", `at` is 1 and the size 13, so the name is the 4 characters from index
      // 8.
      const std::string_view name = rest.substr(at + 7, rest.size() - 1 - (at + 7));
      if (name.empty() || name.find_first_of("()\"' \t") != std::string_view::npos) {
        return std::nullopt;
      }
      target.value = FieldValue::attribute;
      target.attribute = name;
      rest = rest.substr(0, at);
    }
  }
  target.selector = trim_end(rest);
  return target;
}

FieldsFile parse_fields_file(std::string_view text) {
  FieldsFile file;
  try {
    file = FieldsReader(text).read();
  } catch (InputError& error) {
    // The reader reports an offset into the text; people need a line and column.
    const TextPlace place = place_of(text, error.position);
    file = FieldsFile{};
    file.error = RecordsFileError{place.line, place.column, std::move(error.message)};
  }
  return file;
}

}  // namespace extract
