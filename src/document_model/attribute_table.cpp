// The attribute table and its hash.
//
// The observable behaviour is plain linear probing: a pair sits in the first empty slot of its
// probe sequence (home slot = hash & (capacity - 1), then the next slots, wrapping) at the time
// it was placed, and growth re-places the pairs in old slot order. Up to 8 names nothing is
// hashed until the table is iterated; up to 64 slots placement works on an occupancy mask.
// Larger tables log their stores and settle them in bulk, with sorts and sweeps that read and
// write memory in order (a table of 100,000 names placed one at a time at random slots spends
// its time waiting for memory):
//
// - the log is sorted by (hash, second hash, name, store order) and merged with the names held,
//   which finds the new names (in the order of their first store) and the last value of every
//   name; stores of a name already seen are dropped;
// - the new names are placed phase by phase: up to the next growth at the current capacity,
//   then, for each growth, the old slot order followed by the names stored until the growth
//   after it, all at twice the capacity;
// - a phase places its names by one sweep. With first-come-first-served linear probing, a slot
//   goes to the earliest placed of the names whose home lies at or before it and that no
//   earlier slot took; the sweep keeps those waiting names as runs (the names of one home, in
//   placement order) in a small heap, jumps over stretches with none waiting, and starts just
//   after a slot that stays empty, so nothing wraps around past its start.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "document_model/node.hpp"
#include "document_model/node_internal.hpp"
#include "support/failure.hpp"

namespace document_model {

namespace {

constexpr std::uint32_t kSmallSlotMask = AttributeTable::kInitialCapacity - 1;
constexpr std::uint32_t kCheckSeed = 0x9E3779B9u;  // of the second hash of a logged store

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

namespace {

using detail::LargeTable;
using Entry = LargeTable::Entry;
using Placed = LargeTable::Placed;

// Whether storing a new name into a table of `count` names and `capacity` slots grows it first.
bool grows_before_store(std::uint64_t count, std::uint64_t capacity) noexcept {
  return 2 * capacity < 3 * count || capacity - count < 4;
}

// A logged store as the settle sorts it.
struct Keyed {
  std::uint32_t key;    // the hash
  std::uint32_t check;  // the second hash
  std::uint32_t index;  // in the log
};

// Orders [begin, end) by `less`: insertion for the few items of a typical group.
template <typename T, typename Less>
void sort_group(T* begin, T* end, Less less) {
  if (end - begin > 16) {
    std::sort(begin, end, less);
    return;
  }
  for (T* at = begin + 1; at < end; ++at) {
    const T item = *at;
    T* to = at;
    for (; to > begin && less(item, to[-1]); --to) *to = to[-1];
    *to = item;
  }
}

// A name to place: its entry and its place in the order of placement.
struct Arrival {
  Entry entry;
  std::uint32_t time;
};

// A stable radix sort by the low `bits` bits of a key, in digits of at most 9 bits, so that each
// pass scatters into at most 512 streams, which stay in the cache. The histograms of all digits
// are counted while the caller writes the items, so each pass is one loop.
class RadixSorter {
 public:
  explicit RadixSorter(unsigned bits) noexcept
      : bits_(bits),
        passes_(std::max(1u, (bits + 8) / 9)),
        digit_bits_((bits + passes_ - 1) / passes_) {
    for (unsigned pass = 0; pass < passes_; ++pass) {
      std::fill_n(counts_[pass].begin(), std::size_t{1} << digit_bits_, 0);
    }
  }

  void count(std::uint32_t key) noexcept {
    for (unsigned pass = 0; pass < passes_; ++pass) ++counts_[pass][digit(key, pass)];
  }

  template <typename T, typename Key>
  void sort(std::vector<T>& items, std::vector<T>& scratch, Key key) {
    scratch.resize(items.size());
    for (unsigned pass = 0; pass < passes_; ++pass) {
      std::uint32_t start = 0;
      for (std::size_t digit = 0; digit < (std::size_t{1} << digit_bits_); ++digit) {
        const std::uint32_t size = counts_[pass][digit];
        counts_[pass][digit] = start;
        start += size;
      }
      std::array<std::uint32_t, 512>& next = counts_[pass];
      for (const T& item : items) scratch[next[digit(key(item), pass)]++] = item;
      items.swap(scratch);
    }
  }

 private:
  std::uint32_t digit(std::uint32_t key, unsigned pass) const noexcept {
    const unsigned shift = pass * digit_bits_;
    const unsigned width = std::min(digit_bits_, bits_ - shift);
    return (key >> shift) & ((1u << width) - 1);
  }

  unsigned bits_;
  unsigned passes_;
  unsigned digit_bits_;
  std::array<std::array<std::uint32_t, 512>, 4> counts_;
};

// Places the names of `held` (in that order) and then the pairs from `first_added` up to
// `added_end`, whose hashes `added` gives, by first-come-first-served linear probing into an empty table of `capacity` slots (a power of two, more than the
// names), and writes the taken slots in slot order to `taken`. Both passes over the slots step
// from name to name and jump over empty stretches.
void place_in_order(const std::vector<Placed>& held, const LargeTable::Hashes* added,
                    std::uint32_t first_added, std::uint32_t added_end, std::uint32_t capacity,
                    std::vector<Placed>& taken, std::vector<Arrival>& arrivals,
                    std::vector<Arrival>& scratch) {
  const std::uint32_t mask = capacity - 1;
  const auto home = [mask](const Arrival& arrival) { return arrival.entry.hash & mask; };
  RadixSorter sorter(static_cast<unsigned>(std::countr_zero(capacity)));
  arrivals.clear();
  for (const Placed& name : held) {
    sorter.count(name.entry.hash & mask);
    arrivals.push_back({name.entry, static_cast<std::uint32_t>(arrivals.size())});
  }
  for (std::uint32_t pair = first_added; pair < added_end; ++pair, ++added) {
    sorter.count(added->hash & mask);
    arrivals.push_back({{added->hash, pair}, static_cast<std::uint32_t>(arrivals.size())});
  }
  sorter.sort(arrivals, scratch, home);
  const auto size = static_cast<std::uint32_t>(arrivals.size());

  // A slot that stays empty. Counting the waiting names from slot 0 with none waiting is exact
  // from the first slot that truly stays empty on, so the last slot found free with none
  // waiting stays empty. The names at or before it are those whose home is, and those that
  // wrap round from the end (still waiting there).
  std::uint32_t empty_slot = mask;
  std::uint32_t homes_up_to_empty = size;
  std::uint64_t waiting = 0;
  {
    std::uint64_t next_free = 0;
    for (std::uint32_t i = 0; i < size;) {
      const std::uint32_t at = home(arrivals[i]);
      const std::uint64_t filled = std::min<std::uint64_t>(waiting, at - next_free);
      waiting -= filled;
      next_free += filled;
      if (next_free < at) {
        empty_slot = at - 1;
        homes_up_to_empty = i;
        next_free = at;
      }
      for (; i < size && home(arrivals[i]) == at; ++i) ++waiting;
    }
    const std::uint64_t filled = std::min<std::uint64_t>(waiting, capacity - next_free);
    waiting -= filled;
    if (next_free + filled < capacity) {
      empty_slot = mask;
      homes_up_to_empty = size;
    }
  }
  const auto up_to_empty = static_cast<std::uint32_t>(homes_up_to_empty + waiting);

  // The sweep, in slots counted from just after the empty slot (`shifted`), so that nothing
  // wraps round; the slots it takes after the end of the table go to the front of `taken`. A
  // run is [next, end) of `arrivals`: the names of one home, earliest first; the heap keeps
  // the run whose next name is earliest on top.
  const std::uint32_t start = (empty_slot + 1) & mask;
  const auto shifted = [start, mask](std::uint32_t slot) { return (slot - start) & mask; };
  struct Run {
    std::uint32_t next;
    std::uint32_t end;
  };
  std::vector<Run> heap;
  const auto later = [&arrivals](const Run& a, const Run& b) {
    return arrivals[a.next].time > arrivals[b.next].time;
  };
  std::uint32_t next = start == 0 ? 0 : homes_up_to_empty;
  std::uint32_t remaining = size;  // names not yet in a run
  taken.resize(size);
  std::uint32_t out = start == 0 ? 0 : up_to_empty;
  std::uint64_t slot = 0;  // the next slot to fill, shifted
  while (remaining != 0 || !heap.empty()) {
    if (next == size) next = 0;
    if (heap.empty()) slot = std::max<std::uint64_t>(slot, shifted(home(arrivals[next])));
    while (remaining != 0 && shifted(home(arrivals[next])) <= slot) {
      const std::uint32_t at = home(arrivals[next]);
      const std::uint32_t begin = next;
      while (next < size && home(arrivals[next]) == at) ++next;
      remaining -= next - begin;
      heap.push_back({begin, next});
      if (heap.size() > 1) std::push_heap(heap.begin(), heap.end(), later);
      if (next == size) next = 0;
    }
    if (heap.size() > 1) std::pop_heap(heap.begin(), heap.end(), later);
    Run& run = heap.back();
    taken[out] = {static_cast<std::uint32_t>((slot + start) & mask), arrivals[run.next].entry};
    if (++out == size) out = 0;
    ++slot;
    if (++run.next == run.end) {
      heap.pop_back();
    } else if (heap.size() > 1) {
      std::push_heap(heap.begin(), heap.end(), later);
    }
  }
}

// The order of `by_hash`: by hash, then by the second hash, then by name. The name's second
// hash is `check`; the entry's is computed only when the hashes are equal.
bool before(const Entry& entry, const std::vector<LargeTable::Pair>& pairs, std::uint32_t hash,
            std::uint32_t check, std::string_view name) noexcept {
  if (entry.hash != hash) return entry.hash < hash;
  const std::string_view held = pairs[entry.pair].name;
  const std::uint32_t held_check = murmur3_32(held, kCheckSeed);
  return held_check != check ? held_check < check : held < name;
}

}  // namespace

void LargeTable::settle() {
  if (logged.empty()) return;
  const auto first_new = static_cast<std::uint32_t>(taken.size());
  const auto stores = static_cast<std::uint32_t>(logged.size());
  Pair* const log = pairs.data() + first_new;

  // The log by (hash, second hash, name, store order). A radix sort by the top 16 bits of the
  // hash keeps the store order; the few stores of each such group are then ordered by the rest,
  // by name only where both hashes agree without the names doing so (a crafted pair). So the
  // log is read in order, and names only where both hashes agree.
  std::vector<Keyed> order(stores);
  {
    RadixSorter sorter(16);
    for (std::uint32_t i = 0; i < stores; ++i) {
      order[i] = {logged[i].hash, logged[i].check, i};
      sorter.count(logged[i].hash >> 16);
    }
    std::vector<Keyed> scratch;
    sorter.sort(order, scratch, [](const Keyed& item) { return item.key >> 16; });
  }
  const auto by_hashes = [](const Keyed& a, const Keyed& b) {
    if (a.key != b.key) return a.key < b.key;
    return a.check != b.check ? a.check < b.check : a.index < b.index;
  };
  const auto by_name = [log](const Keyed& a, const Keyed& b) {
    const int names = log[a.index].name.compare(log[b.index].name);
    return names < 0 || (names == 0 && a.index < b.index);
  };
  for (std::uint32_t group = 0; group < stores;) {
    std::uint32_t end = group + 1;
    while (end < stores && (order[end].key >> 16) == (order[group].key >> 16)) ++end;
    if (end - group > 1) {
      sort_group(order.data() + group, order.data() + end, by_hashes);
      for (std::uint32_t same = group; same < end;) {
        std::uint32_t same_end = same + 1;
        bool one_name = true;
        while (same_end < end && order[same_end].key == order[same].key &&
               order[same_end].check == order[same].check) {
          one_name = one_name && log[order[same_end].index].name == log[order[same].index].name;
          ++same_end;
        }
        if (!one_name) std::sort(order.begin() + same, order.begin() + same_end, by_name);
        same = same_end;
      }
    }
    group = end;
  }

  // Merged with the names held: a name held takes the value of its last store; a new name's
  // first store keeps it, and its entry carries that store, marked by the top bit, until the
  // store's final index is known. Every other store is dropped.
  constexpr std::uint32_t kFirstStore = 0x80000000u;
  std::vector<std::uint32_t> kept;  // per store: its index among the kept ones, or kNoPair
  bool drops = false;
  std::vector<Entry> merged;
  merged.reserve(by_hash.size() + stores);
  std::size_t held = 0;
  for (std::uint32_t run = 0; run < stores;) {
    const std::uint32_t first = order[run].index;
    const std::uint32_t hash = order[run].key;
    std::uint32_t end = run + 1;
    while (end < stores && order[end].key == hash &&
           order[end].check == order[run].check &&
           log[order[end].index].name == log[first].name) {
      ++end;
    }
    const std::uint32_t last = order[end - 1].index;
    while (held < by_hash.size() && by_hash[held].hash < hash) merged.push_back(by_hash[held++]);
    bool found = false;
    if (held < by_hash.size() && by_hash[held].hash == hash) {
      const std::string_view name = log[first].name;
      const std::uint32_t check = logged[first].check;
      while (held < by_hash.size() && before(by_hash[held], pairs, hash, check, name)) {
        merged.push_back(by_hash[held++]);
      }
      found = held < by_hash.size() && by_hash[held].hash == hash &&
              pairs[by_hash[held].pair].name == name;
    }
    if (found || end - run > 1) {
      if (!drops) kept.assign(stores, 0);
      drops = true;
      for (std::uint32_t i = run; i < end; ++i) kept[order[i].index] = kNoPair;
    }
    if (found) {
      pairs[by_hash[held].pair].value = log[last].value;
    } else {
      if (last != first) log[first].value = log[last].value;
      merged.push_back({hash, kFirstStore | first});
      if (drops) kept[first] = 0;
    }
    run = end;
  }
  merged.insert(merged.end(), by_hash.begin() + static_cast<std::ptrdiff_t>(held), by_hash.end());

  // The kept stores move together, in store order, and become the new pairs.
  auto count = static_cast<std::uint32_t>(pairs.size());
  if (drops) {
    std::uint32_t to = 0;
    for (std::uint32_t i = 0; i < stores; ++i) {
      if (kept[i] == kNoPair) continue;
      kept[i] = to;
      log[to] = log[i];
      logged[to] = logged[i];
      ++to;
    }
    count = first_new + to;
    pairs.resize(count);
    logged.resize(to);
  }
  for (Entry& entry : merged) {
    if (entry.pair & kFirstStore) {
      const std::uint32_t store = entry.pair & ~kFirstStore;
      entry.pair = first_new + (drops ? kept[store] : store);
    }
  }
  by_hash.swap(merged);

  // Placement, phase by phase. A new pair's index is the count of names when it was stored.
  std::vector<Arrival> arrivals;
  std::vector<Arrival> scratch;
  arrivals.reserve(count);
  scratch.reserve(count);
  std::vector<Placed> placed;
  std::uint32_t end = first_new;
  while (end < count && !grows_before_store(end, capacity)) ++end;
  if (end > first_new) {
    // At the same capacity the names held keep their slots: placed again first, in slot order
    // from just after a free slot, each lands where it was.
    std::uint32_t free_slot = 0;
    while (free_slot < taken.size() && taken[free_slot].slot == free_slot) ++free_slot;
    placed.assign(taken.begin() + free_slot, taken.end());
    placed.insert(placed.end(), taken.begin(), taken.begin() + free_slot);
    place_in_order(placed, logged.data(), first_new, end, capacity, taken, arrivals, scratch);
  }
  while (end < count) {
    const std::uint32_t begin = end;
    capacity *= 2;
    for (++end; end < count && !grows_before_store(end, capacity); ++end) {
    }
    place_in_order(taken, logged.data() + (begin - first_new), begin, end, capacity, placed,
                   arrivals, scratch);
    taken.swap(placed);
  }
  std::vector<Hashes>().swap(logged);
}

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

const detail::LargeTable& AttributeTable::settled() const {
  large_->settle();
  return *large_;
}

AttributeTable::SlotView AttributeTable::slot_view() const {
  const detail::LargeTable& large = settled();
  return {large.taken.data(), large.taken.data() + large.taken.size(), large.pairs.data()};
}

std::size_t AttributeTable::count() const {
  return large_ == nullptr ? count_ : settled().pairs.size();
}

std::size_t AttributeTable::capacity() const {
  return large_ == nullptr ? kInitialCapacity : settled().capacity;
}

const std::string_view* AttributeTable::find_large(std::string_view name,
                                                   std::uint32_t hash) const {
  const detail::LargeTable& large = settled();
  const auto by_hash = [](const Entry& entry, std::uint32_t key) { return entry.hash < key; };
  auto at = std::lower_bound(large.by_hash.begin(), large.by_hash.end(), hash, by_hash);
  auto end = at;
  while (end != large.by_hash.end() && end->hash == hash && end - at < 2) ++end;
  if (end - at > 1) {
    // Names that share the whole hash: ordered by the second hash, then by name.
    const std::uint32_t check = murmur3_32(name, kCheckSeed);
    at = std::lower_bound(at, large.by_hash.end(), hash, [&](const Entry& entry, std::uint32_t) {
      return before(entry, large.pairs, hash, check, name);
    });
  }
  if (at == large.by_hash.end() || at->hash != hash || large.pairs[at->pair].name != name) {
    return nullptr;
  }
  return &large.pairs[at->pair].value;
}

bool AttributeTable::contains(std::string_view name) const {
  return find(name) != nullptr;
}

const std::string_view* AttributeTable::find(std::string_view name) const {
  if (large_ == nullptr && holds_few()) {
    const std::uint32_t index = find_few(name);
    return index == kNoPair ? nullptr : &pairs_[index].value;
  }
  const std::uint32_t hash = murmur3_32(name);
  if (large_ != nullptr) return find_large(name, hash);
  const std::uint32_t index = find_small(name, hash);
  return index == kNoPair ? nullptr : &pairs_[index].value;
}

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
    const auto taken_run = static_cast<std::uint32_t>(std::countr_one(std::rotr(occupied, home)));
    const std::uint32_t slot = (home + taken_run) & kSmallSlotMask;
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
void AttributeTable::hash_the_few() noexcept {
  std::uint8_t order[kFewNames];
  std::uint8_t slots[kFewNames];
  few_in_slot_order(order, slots);
  Pair sorted[kFewNames];
  for (std::uint32_t i = 0; i < count_; ++i) {
    sorted[i] = pairs_[order[i]];
    occupied_ |= std::uint64_t{1} << slots[i];
  }
  std::copy(sorted, sorted + count_, pairs_);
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

// The 64 slots as they stand become a settled large table of capacity 64, which the next
// settle grows.
void AttributeTable::become_large() {
  auto owned = std::make_unique<detail::LargeTable>();
  detail::LargeTable& large = *owned;
  storage_->large_tables.push_back(std::move(owned));
  large.pairs.assign(pairs_, pairs_ + count_);
  std::uint64_t bits = occupied_;
  for (std::uint32_t index = 0; index < count_; ++index) {
    const Entry entry{murmur3_32(pairs_[index].name), index};
    large.taken.push_back({static_cast<std::uint32_t>(std::countr_zero(bits)), entry});
    bits &= bits - 1;
    large.by_hash.push_back(entry);
  }
  std::sort(large.by_hash.begin(), large.by_hash.end(), [&large](const Entry& a, const Entry& b) {
    if (a.hash != b.hash) return a.hash < b.hash;
    const std::string_view name = large.pairs[b.pair].name;
    return before(a, large.pairs, b.hash, murmur3_32(name, kCheckSeed), name);
  });
  large_ = &large;
  pairs_ = nullptr;
  pair_capacity_ = 0;
}

void AttributeTable::store(std::string_view name, std::string_view value) {
  if (large_ == nullptr && holds_few()) {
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
    hash_the_few();
  }
  const std::uint32_t hash = murmur3_32(name);
  if (large_ == nullptr) {
    const std::uint32_t found = find_small(name, hash);
    if (found != kNoPair) {
      pairs_[found].value = value;
      return;
    }
    if (!grows_before_store(count_, kInitialCapacity)) {
      reserve_pairs(count_ + 1);
      const std::uint32_t home = hash & kSmallSlotMask;
      const auto taken_run =
          static_cast<std::uint32_t>(std::countr_one(std::rotr(occupied_, home)));
      const std::uint32_t slot = (home + taken_run) & kSmallSlotMask;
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
  large_->pairs.push_back({name, value});
  large_->logged.push_back({hash, murmur3_32(name, kCheckSeed)});
}

}  // namespace document_model
