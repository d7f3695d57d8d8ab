#pragma once
// Reads an attribute table's slots, for tests.

#include <cstdint>
#include <string_view>

#include "lenient/attribute_table.hpp"

namespace lenient::detail {

struct TableInspector {
  // Calls visit(slot, name, value) for every stored pair, in slot order.
  template <typename Visit>
  static void for_each_slot(const AttributeTable& table, Visit&& visit) {
    table.walk_slots<true>([&visit](std::uint32_t slot, const AttributeTable::Pair& pair) {
      visit(slot, pair.name, pair.value);
    });
  }
};

}  // namespace lenient::detail
