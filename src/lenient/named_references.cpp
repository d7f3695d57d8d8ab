// The lookup of named character references, in the view of the one table that the lenient
// parser reads: the names that end in ";" and stand for one code point, the ";" taken off.

#include "lenient/named_references.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "references/named_references.hpp"

namespace lenient {
namespace {

using references::NamedReference;

bool one_code_point(std::string_view text) noexcept {
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return text.size() == length;
}

struct View {
  std::vector<NamedReference> references;  // sorted by name
  // first_byte_start[b] is the index of the first name whose first byte is b or greater, so
  // the names starting with b are [first_byte_start[b], first_byte_start[b + 1]).
  std::array<std::uint16_t, 257> first_byte_start{};
};

// Built once, at the first lookup: taking ";" off changes the order of a few names ("sup1;"
// sorts before "sup;", "sup1" after "sup").
const View& view() {
  static const View built = [] {
    View view;
    for (const NamedReference& reference : references::kNamedReferences) {
      if (!reference.name.ends_with(';') || !one_code_point(reference.text)) continue;
      view.references.push_back(
          {reference.name.substr(0, reference.name.size() - 1), reference.text});
    }
    std::sort(view.references.begin(), view.references.end(),
              [](const NamedReference& a, const NamedReference& b) { return a.name < b.name; });
    std::size_t index = 0;
    for (std::size_t byte = 0; byte < 256; ++byte) {
      view.first_byte_start[byte] = static_cast<std::uint16_t>(index);
      while (index < view.references.size() &&
             static_cast<unsigned char>(view.references[index].name[0]) == byte) {
        ++index;
      }
    }
    view.first_byte_start[256] = static_cast<std::uint16_t>(index);
    return view;
  }();
  return built;
}

}  // namespace

std::string_view find_named_reference(std::string_view name) noexcept {
  if (name.empty()) return {};
  const View& table = view();
  const auto first = static_cast<unsigned char>(name[0]);
  const NamedReference* low = table.references.data() + table.first_byte_start[first];
  const NamedReference* high = table.references.data() + table.first_byte_start[first + 1];
  const std::string_view rest = name.substr(1);
  while (low < high) {  // binary search on the bytes after the first
    const NamedReference* middle = low + (high - low) / 2;
    const int order = middle->name.substr(1).compare(rest);
    if (order == 0) return middle->text;
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return {};
}

std::size_t named_reference_count() noexcept { return view().references.size(); }

}  // namespace lenient
