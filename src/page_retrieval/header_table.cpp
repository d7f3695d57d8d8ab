#include "page_retrieval/header_table.hpp"

#include <algorithm>
#include <utility>

#include "page_retrieval/ascii_text.hpp"

namespace page_retrieval {

using detail::lower_ascii;

const HeaderTable::Entry* HeaderTable::find(std::string_view name) const {
  auto found = index_.find(lower_ascii(name));
  return found == index_.end() ? nullptr : &entries_[found->second];
}

void HeaderTable::set(std::string_view name, std::string value) {
  auto [slot, inserted] = index_.try_emplace(lower_ascii(name), entries_.size());
  if (inserted) {
    entries_.push_back({slot->first, {std::move(value)}});
  } else {
    std::vector<std::string>& values = entries_[slot->second].values;
    values.clear();
    values.push_back(std::move(value));
  }
}

void HeaderTable::add(std::string_view name, std::string value) {
  auto [slot, inserted] = index_.try_emplace(lower_ascii(name), entries_.size());
  if (inserted) {
    entries_.push_back({slot->first, {std::move(value)}});
  } else {
    entries_[slot->second].values.push_back(std::move(value));
  }
}

bool HeaderTable::contains(std::string_view name) const { return find(name) != nullptr; }

const std::vector<std::string>& HeaderTable::values(std::string_view name) const {
  static const std::vector<std::string> kAbsent{std::string()};
  const Entry* entry = find(name);
  return entry ? entry->values : kAbsent;
}

HeaderOption parse_header_option(std::string_view text) {
  HeaderOption header;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    header.error = "header `" + detail::printable(text) + "` is not of the form 'Name: value'";
    return header;
  }
  const std::string_view name = text.substr(0, colon);
  auto is_token_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  };
  if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char)) {
    header.error = "header name `" + detail::printable(name) + "` is not a token";
    return header;
  }
  std::string_view value = text.substr(colon + 1);
  if (value.find_first_of(std::string_view("\r\n\0\x7f", 4)) != std::string_view::npos) {
    header.error = "header " + std::string(name) + " holds CR, LF, NUL or DEL";
    return header;
  }
  const std::size_t first = value.find_first_not_of(" \t");
  value = first == std::string_view::npos
              ? std::string_view()
              : value.substr(first, value.find_last_not_of(" \t") - first + 1);
  header.name = name;
  header.value = value;
  return header;
}

}  // namespace page_retrieval
