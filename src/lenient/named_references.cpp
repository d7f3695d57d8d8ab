// The lookup of named character references, in the view of the one table that the lenient
// parser reads.

#include "lenient/named_references.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

#include "references/named_references.hpp"

namespace lenient {
namespace {

using references::NamedReference;

// The references of one code point, their names without ";" (references/named_references.hpp).
constexpr const auto& kNamedReferences = references::kSingleCodePointReferences;
constexpr std::size_t kNamedReferenceCount = std::size(kNamedReferences);

// kFirstByteStart[b] is the index of the first name whose first byte is b or greater, so the
// names starting with b are [kFirstByteStart[b], kFirstByteStart[b + 1]).
constexpr std::array<std::uint16_t, 257> make_first_byte_start() {
  std::array<std::uint16_t, 257> start{};
  std::size_t index = 0;
  for (std::size_t byte = 0; byte < 256; ++byte) {
    start[byte] = static_cast<std::uint16_t>(index);
    while (index < kNamedReferenceCount &&
           static_cast<unsigned char>(kNamedReferences[index].name[0]) == byte) {
      ++index;
    }
  }
  start[256] = static_cast<std::uint16_t>(index);
  return start;
}
constexpr std::array<std::uint16_t, 257> kFirstByteStart = make_first_byte_start();

}  // namespace

std::string_view find_named_reference(std::string_view name) noexcept {
  if (name.empty()) return {};
  const auto first = static_cast<unsigned char>(name[0]);
  const NamedReference* low = kNamedReferences.data() + kFirstByteStart[first];
  const NamedReference* high = kNamedReferences.data() + kFirstByteStart[first + 1];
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

std::size_t named_reference_count() noexcept { return kNamedReferenceCount; }

}  // namespace lenient
