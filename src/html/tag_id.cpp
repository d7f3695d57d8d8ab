#include "html/tag_id.hpp"

#include <array>
#include <cstddef>

namespace html {
namespace {

constexpr std::array<std::string_view, kTagIdCount> kNames = {
    std::string_view(),
#define HTML_TAG_NAME(identifier, name) std::string_view(name),
    HTML_TAG_NAMES(HTML_TAG_NAME)
#undef HTML_TAG_NAME
};

// An open-addressing table of the ids, keyed by length, first, second and last byte; built at
// compile time. Most lookups take one probe and one comparison.
constexpr std::size_t kSlots = 512;

constexpr std::size_t slot_of(std::string_view name) noexcept {
  const auto first = static_cast<unsigned char>(name[0]);
  const auto second = static_cast<unsigned char>(name.size() > 1 ? name[1] : 0);
  const auto last = static_cast<unsigned char>(name[name.size() - 1]);
  return (name.size() * 97 + first * 31 + second * 7 + last * 131) & (kSlots - 1);
}

constexpr std::array<std::uint8_t, kSlots> make_slots() {
  std::array<std::uint8_t, kSlots> slots{};
  for (std::size_t id = 1; id < kTagIdCount; ++id) {
    std::size_t slot = slot_of(kNames[id]);
    while (slots[slot] != 0) slot = (slot + 1) & (kSlots - 1);
    slots[slot] = static_cast<std::uint8_t>(id);
  }
  return slots;
}

constexpr std::array<std::uint8_t, kSlots> kSlotIds = make_slots();

}  // namespace

TagId tag_id(std::string_view name) noexcept {
  if (name.empty() || name.size() > 15) return TagId::unknown;
  for (std::size_t slot = slot_of(name);; slot = (slot + 1) & (kSlots - 1)) {
    const std::uint8_t id = kSlotIds[slot];
    if (id == 0) return TagId::unknown;
    if (kNames[id] == name) return static_cast<TagId>(id);
  }
}

std::string_view tag_name(TagId id) noexcept { return kNames[static_cast<std::size_t>(id)]; }

}  // namespace html
