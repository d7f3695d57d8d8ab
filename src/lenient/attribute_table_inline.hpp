#pragma once
// The inline bodies of the attribute table: the walk over its slots and the iteration built on
// it, and the settle step the tree builder takes after every tag.

#include <bit>

#include "lenient/attribute_table.hpp"

namespace lenient {

inline void AttributeTable::settle() {
  if (form_ == Form::large) settle_large();
}

template <bool kWithSlots, typename Visit>
void AttributeTable::walk_slots(Visit&& visit) const {
  switch (form_) {
    case Form::few: {
      if (!kWithSlots && count_ < 2) {  // in slot order already
        for (std::uint32_t i = 0; i < count_; ++i) visit(std::uint32_t{0}, pairs_[i]);
        return;
      }
      std::uint8_t order[kFewNames];
      std::uint8_t slots[kFewNames];
      few_in_slot_order(order, slots);
      for (std::uint32_t i = 0; i < count_; ++i) visit(std::uint32_t{slots[i]}, pairs_[order[i]]);
      return;
    }
    case Form::small: {
      std::uint64_t bits = occupied_;
      for (std::uint32_t i = 0; i < count_; ++i) {
        const auto slot = static_cast<std::uint32_t>(std::countr_zero(bits));
        bits &= bits - 1;
        visit(slot, pairs_[i]);
      }
      return;
    }
    case Form::large: {
      const SlotView view = large_slots();
      for (const Placed* at = view.begin; at != view.end; ++at) {
        visit(at->slot, view.pairs[at->entry.pair]);
      }
      return;
    }
  }
}

template <typename Visit>
void AttributeTable::for_each(Visit&& visit) const {
  walk_slots<false>([&visit](std::uint32_t, const Pair& pair) { visit(pair.name, pair.value); });
}

}  // namespace lenient
