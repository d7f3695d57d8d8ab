// The attribute table and its hash.
//
// The observable behaviour is plain linear probing: a pair sits in the first empty slot of its
// probe sequence (home slot = hash & (capacity - 1), then the next slots, wrapping) at the time
// it was placed, and growth re-places the pairs in old slot order. The representation only
// makes each step cheap: placement asks a "next free slot" forest instead of walking a
// cluster, and from 128 slots names are found through an index on the full hash, so names
// that share a home slot cost no more than names that do not.

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string>

#include "document_model/node.hpp"
#include "document_model/node_internal.hpp"
#include "support/failure.hpp"

namespace document_model {

namespace {

constexpr std::uint32_t kSmallSlotMask = AttributeTable::kInitialCapacity - 1;

std::uint32_t read_block(const char* bytes) noexcept {
  std::uint32_t block;
  std::memcpy(&block, bytes, sizeof block);
  if constexpr (std::endian::native == std::endian::big) block = __builtin_bswap32(block);
  return block;
}

std::uint32_t mix_block(std::uint32_t k) noexcept {
  k *= 0xcc9e2d51u;
  k = std::rotl(k, 15);
  k *= 0x1b873593u;
  return k;
}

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

// Position of a full hash in the hash index of 2^k entries: the top k bits of a Fibonacci
// product, so hashes that differ only in their high bits still spread out.
std::uint32_t index_position(std::uint32_t hash, std::uint32_t mask) noexcept {
  const int shift = std::countl_zero(mask);
  return shift == 32 ? 0 : (hash * 0x9E3779B1u) >> shift;
}

}  // namespace

std::uint32_t murmur3_32(std::string_view bytes, std::uint32_t seed) noexcept {
  const std::size_t length = bytes.size();
  const std::size_t block_bytes = length & ~std::size_t{3};
  std::uint32_t h = seed;
  for (std::size_t i = 0; i < block_bytes; i += 4) {
    h ^= mix_block(read_block(bytes.data() + i));
    h = std::rotl(h, 13);
    h = h * 5 + 0xe6546b64u;
  }
  const auto* tail = reinterpret_cast<const unsigned char*>(bytes.data() + block_bytes);
  std::uint32_t k = 0;
  switch (length & 3) {
    case 3:
      k ^= std::uint32_t{tail[2]} << 16;
      [[fallthrough]];
    case 2:
      k ^= std::uint32_t{tail[1]} << 8;
      [[fallthrough]];
    case 1:
      k ^= tail[0];
      h ^= mix_block(k);
  }
  h ^= static_cast<std::uint32_t>(length);
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

std::uint32_t AttributeTable::find_index(std::string_view name, std::uint32_t hash) const noexcept {
  if (large_ == nullptr) {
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
  const Large& large = *large_;
  std::uint32_t position = index_position(hash, large.hash_index_mask);
  for (Entry entry; (entry = large.hash_index[position]).pair != kNoPair;
       position = (position + 1) & large.hash_index_mask) {
    if (entry.hash == hash && pairs_[entry.pair].name == name) return entry.pair;
  }
  return kNoPair;
}

bool AttributeTable::contains(std::string_view name) const noexcept {
  return find_index(name, murmur3_32(name)) != kNoPair;
}

const std::string_view* AttributeTable::find(std::string_view name) const noexcept {
  const std::uint32_t index = find_index(name, murmur3_32(name));
  return index == kNoPair ? nullptr : &pairs_[index].value;
}

std::string_view AttributeTable::value(std::string_view name) const {
  const std::string_view* found = find(name);
  if (found == nullptr) {
    support::raise(support::FailureKind::ValueError, "key not found: " + std::string(name));
  }
  return *found;
}

// The pairs grow where they stand while they are the latest allocation of the node arena (the
// parser stores a tag's attributes before it makes the next node), so a parsed table carries no
// spare room; otherwise they move to an array of twice the size.
void AttributeTable::reserve_pairs(std::uint32_t wanted) {
  if (wanted <= pair_capacity_) return;
  detail::Arena& nodes = storage_->nodes;
  if (pairs_ != nullptr &&
      nodes.extend(pairs_, pair_capacity_ * sizeof(Pair), wanted * sizeof(Pair))) {
    pair_capacity_ = wanted;
  } else {
    const std::uint32_t new_capacity = std::max(pair_capacity_ * 2, wanted);
    Pair* pairs = nodes.allocate_array<Pair>(new_capacity);
    if (count_ != 0) std::memcpy(static_cast<void*>(pairs), pairs_, count_ * sizeof(Pair));
    pairs_ = pairs;
    pair_capacity_ = new_capacity;
  }
}

std::uint32_t AttributeTable::first_free_slot(std::uint32_t slot) noexcept {
  // Path halving; the table is never full, so every path ends at an empty slot.
  std::uint32_t* next_free = large_->next_free;
  while (next_free[slot] != slot) {
    const std::uint32_t skip = next_free[next_free[slot]];
    next_free[slot] = skip;
    slot = skip;
  }
  return slot;
}

void AttributeTable::place(Entry entry) noexcept {
  const std::uint32_t mask = large_->capacity - 1;
  const std::uint32_t slot = first_free_slot(entry.hash & mask);
  large_->slots[slot] = entry;
  large_->next_free[slot] = (slot + 1) & mask;
}

void AttributeTable::index_pair(Entry entry) noexcept {
  Large& large = *large_;
  std::uint32_t position = index_position(entry.hash, large.hash_index_mask);
  while (large.hash_index[position].pair != kNoPair) {
    position = (position + 1) & large.hash_index_mask;
  }
  large.hash_index[position] = entry;
}

void AttributeTable::grow() {
  detail::Arena& data = storage_->data;
  const bool was_small = large_ == nullptr;
  const std::uint32_t old_capacity = was_small ? kInitialCapacity : large_->capacity;
  const Entry* old_slots = was_small ? nullptr : large_->slots;
  if (was_small) large_ = new (data.allocate(sizeof(Large), alignof(Large))) Large{};
  Large& large = *large_;
  large.capacity = old_capacity * 2;
  large.slots = data.allocate_array<Entry>(large.capacity);
  large.next_free = data.allocate_array<std::uint32_t>(large.capacity);
  for (std::uint32_t slot = 0; slot < large.capacity; ++slot) {
    large.slots[slot] = {kNoPair, 0};
    large.next_free[slot] = slot;
  }
  // Re-place in old slot order; while the capacity was 64 the pairs were sorted by slot, and
  // their hashes are taken once here.
  if (was_small) {
    for (std::uint32_t index = 0; index < count_; ++index) {
      place({index, murmur3_32(pairs_[index].name)});
    }
  } else {
    for (std::uint32_t slot = 0; slot < old_capacity; ++slot) {
      if (old_slots[slot].pair != kNoPair) place(old_slots[slot]);
    }
  }
  // The index keeps twice as many entries as slots, so it is at most a third full.
  const std::uint32_t index_size = large.capacity * 2;
  large.hash_index_mask = index_size - 1;
  large.hash_index = data.allocate_array<Entry>(index_size);
  for (std::uint32_t position = 0; position < index_size; ++position) {
    large.hash_index[position] = {kNoPair, 0};
  }
  for (std::uint32_t slot = 0; slot < large.capacity; ++slot) {
    if (large.slots[slot].pair != kNoPair) index_pair(large.slots[slot]);
  }
}

void AttributeTable::store(std::string_view name, std::string_view value) {
  const std::uint32_t hash = murmur3_32(name);
  const std::uint32_t found = find_index(name, hash);
  if (found != kNoPair) {
    pairs_[found].value = value;
    return;
  }
  const std::uint64_t capacity = this->capacity();
  if (2 * capacity < 3 * std::uint64_t{count_} || capacity - count_ < 4) grow();
  reserve_pairs(count_ + 1);
  if (large_ == nullptr) {
    const std::uint32_t home = hash & kSmallSlotMask;
    const auto taken_run = static_cast<std::uint32_t>(std::countr_one(std::rotr(occupied_, home)));
    const std::uint32_t slot = (home + taken_run) & kSmallSlotMask;
    const std::uint32_t position = rank_below(occupied_, slot);
    std::memmove(static_cast<void*>(pairs_ + position + 1), pairs_ + position,
                 (count_ - position) * sizeof(Pair));
    pairs_[position] = {name, value};
    occupied_ |= std::uint64_t{1} << slot;
  } else {
    pairs_[count_] = {name, value};
    place({count_, hash});
    index_pair({count_, hash});
  }
  ++count_;
}

}  // namespace document_model
