#pragma once
// The compiled form of a selector list: flat arrays of compounds, complex selectors and lists,
// written once by the parser and only read afterwards, so that any number of threads match
// with one Program at the same time.
//
// Every compound has a number (its index in `compounds`); the matcher keys its per-call memo by
// (node, compound number), and an inspection of a list can report per compound.
//
// A complex selector holds its compounds right to left: `compounds[first]` is the subject (the
// rightmost compound), `compounds[first + count - 1]` the leftmost. The combinator stored with
// a compound relates it to the compound on its left; for the leftmost compound of a relative
// selector (inside `:has()`) it relates it to the anchor element.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tags/tag_id.hpp"

namespace selectors::detail {

enum class Combinator : std::uint8_t { descendant, child, next_sibling, subsequent_sibling };

// An+B: the 1-based positions A*n + B for some integer n >= 0.
struct AnPlusB {
  std::int64_t a = 0;
  std::int64_t b = 0;

  bool matches(std::int64_t position) const noexcept {
    if (a == 0) return position == b;
    const std::int64_t offset = position - b;
    return offset % a == 0 && offset / a >= 0;
  }
};

enum class AttributeOperator : std::uint8_t {
  exists,      // [a]
  equals,      // [a=v]
  includes,    // [a~=v]
  dash_match,  // [a|=v]
  prefix,      // [a^=v]
  suffix,      // [a$=v]
  substring,   // [a*=v]
};

enum class ValueCase : std::uint8_t {
  by_attribute,  // no flag: the HTML list of case-insensitive attributes decides
  sensitive,     // `s`
  insensitive,   // `i`
};

struct AttributeTest {
  std::string name;        // as written: compared exactly on foreign elements
  std::string lower_name;  // compared ASCII case-insensitively on HTML elements
  bool any_namespace = false;  // [*|a]; otherwise only attributes in no namespace
  AttributeOperator op = AttributeOperator::exists;
  ValueCase value_case = ValueCase::by_attribute;
  bool listed_case_insensitive = false;  // lower_name is on the HTML list
  std::string value;
  std::string lower_value;
};

enum class Pseudo : std::uint8_t {
  root, empty, first_child, last_child, only_child, first_of_type, last_of_type, only_of_type,
  nth_child, nth_last_child, nth_of_type, nth_last_of_type,
  not_, is, where, has,
  any_link, checked, indeterminate, default_, disabled, enabled, required, optional,
  read_only, read_write, placeholder_shown,
  lang, contains, scope,
};

struct SimpleTest {
  enum class Kind : std::uint8_t { id, class_name, attribute, pseudo };
  Kind kind = Kind::pseudo;
  Pseudo pseudo = Pseudo::root;
  std::string text;        // id or class name; the text of :contains()
  std::string lower_text;  // the same in ASCII lower case (quirks mode)
  std::vector<std::string> ranges;  // :lang(): the language ranges, ASCII lower case
  AnPlusB nth;
  // attribute: index in Program::attributes; :not/:is/:where/:has and :nth-*(... of S): the
  // list; :contains: its memo slot. kNone when unused.
  std::uint32_t index = kNone;

  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
};

struct Compound {
  bool any_type = true;     // `*` or no type selector
  bool impossible = false;  // `|E`: no element of an HTML tree is in no namespace
  std::string type_name;    // as written
  std::string lower_type_name;
  tags::TagId tag_id = tags::TagId::unknown;  // the id of lower_type_name
  std::vector<SimpleTest> tests;  // cheapest first
  Combinator combinator = Combinator::descendant;
  std::uint32_t complex = 0;  // the complex selector holding it
  std::size_t position = 0;   // its text: [position, end)
  std::size_t end = 0;
};

struct Complex {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  bool relative = false;
  std::size_t position = 0;
};

struct List {
  std::vector<std::uint32_t> complexes;
};

struct Program {
  std::string text;
  std::vector<Compound> compounds;
  std::vector<Complex> complexes;
  std::vector<List> lists;
  std::vector<AttributeTest> attributes;
  std::uint32_t top = 0;             // the list that was compiled
  std::uint32_t contains_slots = 0;  // :contains() tests, numbered
  bool uses_quirks = false;          // an id or class test, which quirks mode changes
  bool uses_scope = false;
};

}  // namespace selectors::detail
