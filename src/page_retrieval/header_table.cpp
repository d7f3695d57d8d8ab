#include "page_retrieval/header_table.hpp"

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

}  // namespace page_retrieval
