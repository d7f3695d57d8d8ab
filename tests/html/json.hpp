#pragma once
// A small JSON reader for test data: objects keep their members in order; strings are UTF-8,
// with lone surrogate escapes written in their 3-byte form.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace html_test {

struct Json {
  enum class Kind { null, boolean, number, string, array, object } kind = Kind::null;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<Json> array;
  std::vector<std::pair<std::string, Json>> object;

  const Json* find(std::string_view key) const {
    for (const auto& [name, value] : object) {
      if (name == key) return &value;
    }
    return nullptr;
  }
};

// Throws std::runtime_error on malformed text.
Json parse_json(std::string_view text);

// Appends the UTF-8 form of a code point (surrogates too, in their 3-byte form).
void append_code_point(std::string& out, unsigned code);

// Replaces each "\uXXXX" by its code point (pairs of surrogate escapes combine).
std::string unescape_code_points(std::string_view text);

}  // namespace html_test
