#pragma once
// The header table of a request or a response.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace page_retrieval {

// Header names with ordered value lists. Names are stored in ASCII lower case, so every lookup
// ignores letter case; entries keep the order in which their names first appeared.
class HeaderTable {
 public:
  struct Entry {
    std::string name;                 // lower case
    std::vector<std::string> values;  // never empty
  };

  // Replaces the value list of `name` with the one value.
  void set(std::string_view name, std::string value);
  // Appends the value to the list of `name` (a new name gets a list of one).
  void add(std::string_view name, std::string value);

  bool contains(std::string_view name) const;
  // The value list of `name`; an absent name yields the list holding one empty value.
  const std::vector<std::string>& values(std::string_view name) const;
  // "The value" of a header: the first of its list, empty when absent.
  const std::string& value(std::string_view name) const { return values(name).front(); }

  std::size_t size() const noexcept { return entries_.size(); }  // distinct names
  const std::vector<Entry>& entries() const noexcept { return entries_; }

 private:
  const Entry* find(std::string_view name) const;

  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;  // lower-case name -> entries_ position
};

// A header as a user writes it on a command line ("Name: value", --header).
struct HeaderOption {
  std::string name;   // as written
  std::string value;  // without the spaces and tabs around it; may be empty
  std::string error;  // not empty: why the text is no header (name and value are then empty)
};

// Reads "Name: value": the name before the first ":" must be a token (RFC 9110: letters,
// digits and !#$%&'*+-.^_`|~), the value may hold no CR, LF, NUL or DEL. The errors, quoting the
// text or name as printable text: "header `T` is not of the form 'Name: value'", "header name
// `N` is not a token", "header N holds CR, LF, NUL or DEL".
HeaderOption parse_header_option(std::string_view text);

}  // namespace page_retrieval
