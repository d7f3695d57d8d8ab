// Settling a large attribute table.
//
// A phase of placement places its names by one sweep. With first-come-first-served linear
// probing, a slot goes to the earliest placed of the names whose home lies at or before it and
// that no earlier slot took; the sweep keeps those waiting names as runs (the names of one
// home, in placement order) in a small heap, jumps over stretches with none waiting, and starts
// just after a slot that stays empty, so nothing wraps around past its start.

#include "lenient/large_table.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <vector>

#include "lenient/hash.hpp"

namespace lenient::detail {

namespace {

constexpr std::uint32_t kCheckSeed = 0x9E3779B9u;  // of the second hash of a logged store

using Pair = LargeTable::Pair;
using Entry = LargeTable::Entry;
using Placed = LargeTable::Placed;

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

// ---- placement of one phase --------------------------------------------------------------

// The names of `held` (in that order), then the pairs from `first_added` up to `added_end`,
// whose hashes `added` gives, as arrivals sorted by home slot in a table of `capacity` slots;
// the names of one home stay in placement order.
void sort_by_home(const std::vector<Placed>& held, const LargeTable::Hashes* added,
                  std::uint32_t first_added, std::uint32_t added_end, std::uint32_t capacity,
                  std::vector<Arrival>& arrivals, std::vector<Arrival>& scratch) {
  const std::uint32_t mask = capacity - 1;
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
  sorter.sort(arrivals, scratch,
              [mask](const Arrival& arrival) { return arrival.entry.hash & mask; });
}

// A slot that stays empty once the arrivals are placed, and how many of them end at or before
// it.
struct EmptySlot {
  std::uint32_t slot;
  std::uint32_t homes_up_to;  // arrivals whose home is at or before the slot
  std::uint32_t placed_up_to;  // those and the ones that wrap round from the end of the table
};

// Counting the waiting names from slot 0 with none waiting is exact from the first slot that
// truly stays empty on, so the last slot found free with none waiting stays empty. The names
// at or before it are those whose home is, and those that wrap round from the end (still
// waiting there).
EmptySlot find_slot_that_stays_empty(const std::vector<Arrival>& arrivals,
                                     std::uint32_t capacity) {
  const std::uint32_t mask = capacity - 1;
  const auto home = [mask](const Arrival& arrival) { return arrival.entry.hash & mask; };
  const auto size = static_cast<std::uint32_t>(arrivals.size());
  std::uint32_t empty_slot = mask;
  std::uint32_t homes_up_to_empty = size;
  std::uint64_t waiting = 0;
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
  return {empty_slot, homes_up_to_empty, static_cast<std::uint32_t>(homes_up_to_empty + waiting)};
}

// The sweep, in slots counted from just after the empty slot (`shifted`), so that nothing
// wraps round; the slots it takes after the end of the table go to the front of `taken`. A run
// is [next, end) of `arrivals`: the names of one home, earliest first; the heap keeps the run
// whose next name is earliest on top.
void sweep(const std::vector<Arrival>& arrivals, EmptySlot empty, std::uint32_t capacity,
           std::vector<Placed>& taken) {
  const std::uint32_t mask = capacity - 1;
  const auto home = [mask](const Arrival& arrival) { return arrival.entry.hash & mask; };
  const auto size = static_cast<std::uint32_t>(arrivals.size());
  const std::uint32_t start = (empty.slot + 1) & mask;
  const auto shifted = [start, mask](std::uint32_t slot) { return (slot - start) & mask; };
  struct Run {
    std::uint32_t next;
    std::uint32_t end;
  };
  std::vector<Run> heap;
  const auto later = [&arrivals](const Run& a, const Run& b) {
    return arrivals[a.next].time > arrivals[b.next].time;
  };
  std::uint32_t next = start == 0 ? 0 : empty.homes_up_to;
  std::uint32_t remaining = size;  // names not yet in a run
  taken.resize(size);
  std::uint32_t out = start == 0 ? 0 : empty.placed_up_to;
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

// Places the names of `held` (in that order) and then the pairs from `first_added` up to
// `added_end`, whose hashes `added` gives, by first-come-first-served linear probing into an
// empty table of `capacity` slots (a power of two, more than the names), and writes the taken
// slots in slot order to `taken`. `arrivals` and `scratch` are working space.
void place_in_order(const std::vector<Placed>& held, const LargeTable::Hashes* added,
                    std::uint32_t first_added, std::uint32_t added_end, std::uint32_t capacity,
                    std::vector<Placed>& taken, std::vector<Arrival>& arrivals,
                    std::vector<Arrival>& scratch) {
  sort_by_home(held, added, first_added, added_end, capacity, arrivals, scratch);
  sweep(arrivals, find_slot_that_stays_empty(arrivals, capacity), capacity, taken);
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


// ---- the phases of a settle --------------------------------------------------------------

// The stores of the log (the pairs from `first_new` on) by (hash, second hash, name, store
// order). A radix sort by the top 16 bits of the hash keeps the store order; the few stores of
// each such group are then ordered by the rest, by name only where both hashes agree without
// the names doing so (a crafted pair). So the log is read in order, and names only where both
// hashes agree.
std::vector<Keyed> sorted_log(const std::vector<LargeTable::Hashes>& logged, const Pair* log) {
  const auto stores = static_cast<std::uint32_t>(logged.size());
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
  return order;
}

// A new name's entry carries its first store, marked by this bit, until the store's final index
// is known.
constexpr std::uint32_t kFirstStore = 0x80000000u;

// The log merged with the names held.
struct Merged {
  std::vector<Entry> by_hash;  // the names held and the new names, in the order of `by_hash`
  bool drops = false;          // whether any store is dropped
  // When `drops`: per store, kNoPair for a dropped one (0 for a kept one).
  std::vector<std::uint32_t> kept;
};

// A name held takes the value of its last store; a new name's first store keeps it, and its
// entry carries that store (kFirstStore). Every other store is marked dropped.
Merged merge_with_held(LargeTable& table, const std::vector<Keyed>& order) {
  const auto first_new = static_cast<std::uint32_t>(table.taken.size());
  const auto stores = static_cast<std::uint32_t>(table.logged.size());
  std::vector<Pair>& pairs = table.pairs;
  Pair* const log = pairs.data() + first_new;
  const std::vector<Entry>& by_hash = table.by_hash;
  Merged result;
  std::vector<Entry>& merged = result.by_hash;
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
      const std::uint32_t check = table.logged[first].check;
      while (held < by_hash.size() && before(by_hash[held], pairs, hash, check, name)) {
        merged.push_back(by_hash[held++]);
      }
      found = held < by_hash.size() && by_hash[held].hash == hash &&
              pairs[by_hash[held].pair].name == name;
    }
    if (found || end - run > 1) {
      if (!result.drops) result.kept.assign(stores, 0);
      result.drops = true;
      for (std::uint32_t i = run; i < end; ++i) result.kept[order[i].index] = LargeTable::kNoPair;
    }
    if (found) {
      pairs[by_hash[held].pair].value = log[last].value;
    } else {
      if (last != first) log[first].value = log[last].value;
      merged.push_back({hash, kFirstStore | first});
      if (result.drops) result.kept[first] = 0;
    }
    run = end;
  }
  merged.insert(merged.end(), by_hash.begin() + static_cast<std::ptrdiff_t>(held), by_hash.end());
  return result;
}

// The kept stores move together, in store order, and become the new pairs; the entries of the
// new names get their final pair indices and `merged` becomes the table's `by_hash`. Returns
// the count of pairs.
std::uint32_t keep_first_stores(LargeTable& table, Merged& merged) {
  const auto first_new = static_cast<std::uint32_t>(table.taken.size());
  const auto stores = static_cast<std::uint32_t>(table.logged.size());
  Pair* const log = table.pairs.data() + first_new;
  auto count = static_cast<std::uint32_t>(table.pairs.size());
  std::vector<std::uint32_t>& kept = merged.kept;
  if (merged.drops) {
    std::uint32_t to = 0;
    for (std::uint32_t i = 0; i < stores; ++i) {
      if (kept[i] == LargeTable::kNoPair) continue;
      kept[i] = to;
      log[to] = log[i];
      table.logged[to] = table.logged[i];
      ++to;
    }
    count = first_new + to;
    table.pairs.resize(count);
    table.logged.resize(to);
  }
  for (Entry& entry : merged.by_hash) {
    if (entry.pair & kFirstStore) {
      const std::uint32_t store = entry.pair & ~kFirstStore;
      entry.pair = first_new + (merged.drops ? kept[store] : store);
    }
  }
  table.by_hash.swap(merged.by_hash);
  return count;
}

// Places the new pairs [first_new, count), phase by phase. A new pair's index is the count of
// names when it was stored.
void place_new_names(LargeTable& table, std::uint32_t first_new, std::uint32_t count) {
  std::vector<Placed>& taken = table.taken;
  std::vector<Arrival> arrivals;
  std::vector<Arrival> scratch;
  arrivals.reserve(count);
  scratch.reserve(count);
  std::vector<Placed> placed;
  std::uint32_t end = first_new;
  while (end < count && !grows_before_store(end, table.capacity)) ++end;
  if (end > first_new) {
    // At the same capacity the names held keep their slots: placed again first, in slot order
    // from just after a free slot, each lands where it was.
    std::uint32_t free_slot = 0;
    while (free_slot < taken.size() && taken[free_slot].slot == free_slot) ++free_slot;
    placed.assign(taken.begin() + free_slot, taken.end());
    placed.insert(placed.end(), taken.begin(), taken.begin() + free_slot);
    place_in_order(placed, table.logged.data(), first_new, end, table.capacity, taken, arrivals,
                   scratch);
  }
  while (end < count) {
    const std::uint32_t begin = end;
    table.capacity *= 2;
    for (++end; end < count && !grows_before_store(end, table.capacity); ++end) {
    }
    place_in_order(taken, table.logged.data() + (begin - first_new), begin, end, table.capacity,
                   placed, arrivals, scratch);
    taken.swap(placed);
  }
}

}  // namespace

LargeTable::LargeTable(const Pair* small_pairs, std::uint64_t occupied, std::uint32_t count)
    : pairs(small_pairs, small_pairs + count) {
  std::uint64_t bits = occupied;
  for (std::uint32_t index = 0; index < count; ++index) {
    const Entry entry{murmur3_32(pairs[index].name), index};
    taken.push_back({static_cast<std::uint32_t>(std::countr_zero(bits)), entry});
    bits &= bits - 1;
    by_hash.push_back(entry);
  }
  std::sort(by_hash.begin(), by_hash.end(), [this](const Entry& a, const Entry& b) {
    if (a.hash != b.hash) return a.hash < b.hash;
    const std::string_view name = pairs[b.pair].name;
    return before(a, pairs, b.hash, murmur3_32(name, kCheckSeed), name);
  });
}

void LargeTable::log(std::string_view name, std::string_view value, std::uint32_t hash) {
  pairs.push_back({name, value});
  logged.push_back({hash, murmur3_32(name, kCheckSeed)});
}

void LargeTable::settle() {
  if (logged.empty()) return;
  const auto first_new = static_cast<std::uint32_t>(taken.size());
  const std::vector<Keyed> order = sorted_log(logged, pairs.data() + first_new);
  Merged merged = merge_with_held(*this, order);
  const std::uint32_t count = keep_first_stores(*this, merged);
  place_new_names(*this, first_new, count);
  std::vector<Hashes>().swap(logged);
}

const std::string_view* LargeTable::find(std::string_view name, std::uint32_t hash) const {
  const auto by_hash_order = [](const Entry& entry, std::uint32_t key) { return entry.hash < key; };
  auto at = std::lower_bound(by_hash.begin(), by_hash.end(), hash, by_hash_order);
  auto end = at;
  while (end != by_hash.end() && end->hash == hash && end - at < 2) ++end;
  if (end - at > 1) {
    // Names that share the whole hash: ordered by the second hash, then by name.
    const std::uint32_t check = murmur3_32(name, kCheckSeed);
    at = std::lower_bound(at, by_hash.end(), hash, [&](const Entry& entry, std::uint32_t) {
      return before(entry, pairs, hash, check, name);
    });
  }
  if (at == by_hash.end() || at->hash != hash || pairs[at->pair].name != name) return nullptr;
  return &pairs[at->pair].value;
}

}  // namespace lenient::detail
