// The attribute table: its few-name and 64-slot forms, and the step to the large form.
//
// The observable behaviour is plain linear probing: a pair sits in the first empty slot of its
// probe sequence (home slot = hash & (capacity - 1), then the next slots, wrapping) at the time
// it was placed, and growth re-places the pairs in old slot order. Up to 8 names nothing is
// hashed until the table is iterated; up to 64 slots placement works on an occupancy mask;
// larger tables are large_table.cpp's.

#include "lenient/attribute_table.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>

#include "lenient/hash.hpp"
#include "lenient/large_table.hpp"
#include "lenient/table_storage.hpp"
#include "support/failure.hpp"

namespace lenient {

static_assert(sizeof(AttributeTable) == 40, "an attribute table takes 40 bytes");

namespace detail {
TableStorage::TableStorage() = default;
TableStorage::~TableStorage() = default;
}  // namespace detail

namespace {

constexpr std::uint32_t kSmallSlotMask = AttributeTable::kInitialCapacity - 1;

// Bits set in `bits`, computed inline: the baseline x86-64 target has no popcount instruction
// and std::popcount would become a library call.
std::uint32_t count_bits(std::uint64_t bits) noexcept {
  bits -= (bits >> 1) & 0x5555555555555555u;
  bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<std::uint32_t>((bits * 0x0101010101010101u) >> 56);
}

// Slots occupied below `slot` in a 64-slot mask: the position of that slot's pair.
std::uint32_t rank_below(std::uint64_t occupied, std::uint32_t slot) noexcept {
  return count_bits(occupied & ((std::uint64_t{1} << slot) - 1));
}

// The slot a name of home `home` takes in a 64-slot table whose taken slots `occupied` marks.
std::uint32_t free_slot_from(std::uint64_t occupied, std::uint32_t home) noexcept {
  const auto taken_run = static_cast<std::uint32_t>(std::countr_one(std::rotr(occupied, home)));
  return (home + taken_run) & kSmallSlotMask;
}

}  // namespace

// ---- reading ---------------------------------------------------------------------------------

bool AttributeTable::contains(std::string_view name) const {
  return find(name) != nullptr;
}

const std::string_view* AttributeTable::find(std::string_view name) const {
  switch (form_) {
    case Form::few: {
      const std::uint32_t index = find_few(name);
      return index == kNoPair ? nullptr : &pairs_[index].value;
    }
    case Form::small: {
      const std::uint32_t index = find_small(name, murmur3_32(name));
      return index == kNoPair ? nullptr : &pairs_[index].value;
    }
    case Form::large:
      break;
  }
  return settled_large().find(name, murmur3_32(name));
}

std::string_view AttributeTable::value(std::string_view name) const {
  const std::string_view* found = find(name);
  if (found == nullptr) {
    support::raise(support::FailureKind::ValueError, "key not found: " + std::string(name));
  }
  return *found;
}

std::size_t AttributeTable::count() const {
  return form_ == Form::large ? settled_large().pairs.size() : count_;
}

std::size_t AttributeTable::capacity() const {
  return form_ == Form::large ? settled_large().capacity : kInitialCapacity;
}

const detail::LargeTable& AttributeTable::settled_large() const {
  if (!large_->settled()) {
    support::raise(support::FailureKind::ValueError,
                   "attribute table read with stores not settled");
  }
  return *large_;
}

AttributeTable::SlotView AttributeTable::large_slots() const {
  const detail::LargeTable& large = settled_large();
  return {large.taken.data(), large.taken.data() + large.taken.size(), large.pairs.data()};
}

// ---- the few names ---------------------------------------------------------------------------

std::uint32_t AttributeTable::find_few(std::string_view name) const noexcept {
  for (std::uint32_t index = 0; index < count_; ++index) {
    if (pairs_[index].name == name) return index;
  }
  return kNoPair;
}

// Places the few names in store order, as the 64-slot table would have.
void AttributeTable::few_in_slot_order(std::uint8_t* order, std::uint8_t* slots) const noexcept {
  std::uint64_t occupied = 0;
  for (std::uint32_t index = 0; index < count_; ++index) {
    const std::uint32_t home = murmur3_32(pairs_[index].name) & kSmallSlotMask;
    const std::uint32_t slot = free_slot_from(occupied, home);
    occupied |= std::uint64_t{1} << slot;
    // Insertion by slot.
    std::uint32_t at = index;
    for (; at > 0 && slots[at - 1] > slot; --at) {
      slots[at] = slots[at - 1];
      order[at] = order[at - 1];
    }
    slots[at] = static_cast<std::uint8_t>(slot);
    order[at] = static_cast<std::uint8_t>(index);
  }
}

// One name more than few: the pairs are sorted by slot and the slots marked.
void AttributeTable::become_small() noexcept {
  std::uint8_t order[kFewNames];
  std::uint8_t slots[kFewNames];
  few_in_slot_order(order, slots);
  Pair sorted[kFewNames];
  for (std::uint32_t i = 0; i < count_; ++i) {
    sorted[i] = pairs_[order[i]];
    occupied_ |= std::uint64_t{1} << slots[i];
  }
  std::copy(sorted, sorted + count_, pairs_);
  form_ = Form::small;
}

// ---- 64 slots --------------------------------------------------------------------------------

std::uint32_t AttributeTable::find_small(std::string_view name, std::uint32_t hash) const noexcept {
  // At most 43 of 64 slots are taken here, so the probe walk is short; names of another
  // length are passed over without reading their bytes.
  std::uint32_t slot = hash & kSmallSlotMask;
  std::uint32_t index = rank_below(occupied_, slot);
  while ((occupied_ >> slot) & 1) {
    if (pairs_[index].name == name) return index;
    slot = (slot + 1) & kSmallSlotMask;
    index = slot == 0 ? 0 : index + 1;
  }
  return kNoPair;
}

// The pairs grow where they stand while they are the latest allocation of the node arena (the
// parser stores a tag's attributes before it makes the next node), so a parsed table carries no
// spare room; otherwise they move to an array of twice the size.
void AttributeTable::reserve_pairs(std::uint32_t wanted) {
  if (wanted <= pair_capacity_) return;
  support::Arena& nodes = storage_->nodes;
  if (pairs_ != nullptr &&
      nodes.extend(pairs_, pair_capacity_ * sizeof(Pair), wanted * sizeof(Pair))) {
    pair_capacity_ = static_cast<std::uint16_t>(wanted);
  } else {
    const std::uint32_t new_capacity = std::max<std::uint32_t>(pair_capacity_ * 2u, wanted);
    Pair* pairs = nodes.allocate_array<Pair>(new_capacity);
    if (count_ != 0) std::memcpy(static_cast<void*>(pairs), pairs_, count_ * sizeof(Pair));
    pairs_ = pairs;
    pair_capacity_ = static_cast<std::uint16_t>(new_capacity);
  }
}

// ---- the large form --------------------------------------------------------------------------

// The 64 slots as they stand become a settled large table of capacity 64, which the next
// settle grows.
void AttributeTable::become_large() {
  storage_->large_tables.push_back(std::make_unique<detail::LargeTable>(pairs_, occupied_, count_));
  large_ = storage_->large_tables.back().get();
  pairs_ = nullptr;
  pair_capacity_ = 0;
  form_ = Form::large;
}

void AttributeTable::settle_large() { large_->settle(); }

// ---- storing ---------------------------------------------------------------------------------

void AttributeTable::store(std::string_view name, std::string_view value) {
  if (form_ == Form::few) {
    const std::uint32_t found = find_few(name);
    if (found != kNoPair) {
      pairs_[found].value = value;
      return;
    }
    if (count_ < kFewNames) {
      reserve_pairs(count_ + 1);
      pairs_[count_++] = {name, value};
      return;
    }
    become_small();
  }
  const std::uint32_t hash = murmur3_32(name);
  if (form_ == Form::small) {
    const std::uint32_t found = find_small(name, hash);
    if (found != kNoPair) {
      pairs_[found].value = value;
      return;
    }
    if (!detail::grows_before_store(count_, kInitialCapacity)) {
      reserve_pairs(count_ + 1);
      const std::uint32_t slot = free_slot_from(occupied_, hash & kSmallSlotMask);
      const std::uint32_t position = rank_below(occupied_, slot);
      std::memmove(static_cast<void*>(pairs_ + position + 1), pairs_ + position,
                   (count_ - position) * sizeof(Pair));
      pairs_[position] = {name, value};
      occupied_ |= std::uint64_t{1} << slot;
      ++count_;
      return;
    }
    become_large();
  }
  large_->log(name, value, hash);
}

}  // namespace lenient
