#include "tags/tag_id.hpp"

#include <array>
#include <cstddef>

namespace tags {
namespace {

constexpr std::array<std::string_view, kTagIdCount> kNames = {
    std::string_view(),
#define HTML_TAG_NAME(identifier, name) std::string_view(name),
    HTML_TAG_NAMES(HTML_TAG_NAME)
#undef HTML_TAG_NAME
};

// A perfect hash of the names with an id: length, first, second, third and last byte into one
// of 1024 slots (the multipliers were searched for so that no two names share a slot; the table
// below checks it at compile time). A lookup is one multiply and one comparison.
constexpr std::size_t kSlotBits = 10;
constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;

constexpr std::size_t slot_of(std::string_view name) noexcept {
  const auto byte = [&](std::size_t i) -> std::uint32_t {
    return i < name.size() ? static_cast<unsigned char>(name[i]) : 0;
  };
  const std::uint32_t key = static_cast<std::uint32_t>(name.size()) | byte(0) << 8 |
                            byte(1) << 16 | byte(name.size() - 1) << 24;
  return (key * 0xdd7a09dbu + byte(2) * 0x496bdaf9u) >> (32 - kSlotBits);
}

constexpr std::array<std::uint8_t, kSlots> make_slots() {
  std::array<std::uint8_t, kSlots> slots{};
  for (std::size_t id = 1; id < kTagIdCount; ++id) {
    const std::size_t slot = slot_of(kNames[id]);
    if (slots[slot] != 0) throw "two tag names share a slot";
    slots[slot] = static_cast<std::uint8_t>(id);
  }
  return slots;
}

constexpr std::array<std::uint8_t, kSlots> kSlotIds = make_slots();

}  // namespace

TagId tag_id(std::string_view name) noexcept {
  if (name.empty() || name.size() > 15) return TagId::unknown;
  const std::uint8_t id = kSlotIds[slot_of(name)];
  const std::string_view known = kNames[id];
  if (known.size() != name.size()) return TagId::unknown;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (known[i] != name[i]) return TagId::unknown;
  }
  return static_cast<TagId>(id);
}

std::string_view tag_name(TagId id) noexcept { return kNames[static_cast<std::size_t>(id)]; }

}  // namespace tags
