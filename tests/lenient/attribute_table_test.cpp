// The attribute table: the hash, home slots, slot-order iteration across growth, replacement,
// lookups, and agreement with a plain linear-probing table on random and colliding names.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "lenient/hash.hpp"
#include "lenient/node.hpp"
#include "lenient/table_inspector.hpp"
#include "helpers/colliding_names.hpp"
#include "helpers/expect_failure.hpp"
#include "helpers/linear_probing_table.hpp"

namespace lenient {
namespace {

using SlotPair = std::tuple<std::uint32_t, std::string, std::string>;

std::vector<SlotPair> slots_of(const AttributeTable& table) {
  std::vector<SlotPair> out;
  detail::TableInspector::for_each_slot(
      table, [&out](std::uint32_t slot, std::string_view name, std::string_view value) {
        out.emplace_back(slot, std::string(name), std::string(value));
      });
  return out;
}

std::vector<std::string> names_in_order(const AttributeTable& table) {
  std::vector<std::string> out;
  table.for_each([&out](std::string_view name, std::string_view) { out.emplace_back(name); });
  return out;
}

using test_helpers::LinearProbingTable;

::testing::AssertionResult same_slots(const AttributeTable& table,
                                      const LinearProbingTable& reference) {
  if (table.capacity() != reference.capacity()) {
    return ::testing::AssertionFailure()
           << "capacity " << table.capacity() << ", reference " << reference.capacity();
  }
  const std::vector<SlotPair> got = slots_of(table);
  const std::vector<SlotPair> want = reference.slots();
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << got.size() << " pairs, reference " << want.size();
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) {
      return ::testing::AssertionFailure()
             << "pair " << i << ": slot " << std::get<0>(got[i]) << " holds " << std::get<1>(got[i])
             << ", reference slot " << std::get<0>(want[i]) << " holds " << std::get<1>(want[i]);
    }
  }
  if (names_in_order(table).size() != got.size()) {
    return ::testing::AssertionFailure() << "for_each and the slots disagree";
  }
  return ::testing::AssertionSuccess();
}

using test_helpers::name_with_hash;

TEST(Murmur3, MatchesKnownValues) {
  struct Case {
    std::string_view bytes;
    std::uint32_t seed;
    std::uint32_t hash;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"", 1, 0x514E28B7u},
      {"", 0xFFFFFFFFu, 0x81F16F39u},
      {std::string_view("\0\0\0\0", 4), 0, 0x2362F9DEu},
      {"test", 0, 0xBA6BD213u},
      {"aaaa", 0x9747B28Cu, 0x5A97808Au},
      {"aaa", 0x9747B28Cu, 0x283E0130u},
      {"aa", 0x9747B28Cu, 0x5D211726u},
      {"a", 0x9747B28Cu, 0x7FA09EA6u},
      {"Hello, world!", 0x9747B28Cu, 0x24884CBAu},
      {"The quick brown fox jumps over the lazy dog", 0x9747B28Cu, 0x2FA826CDu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(murmur3_32(c.bytes, c.seed), c.hash);
  }
  // High bytes are taken unsigned.
  EXPECT_EQ(murmur3_32(name_with_hash(0x80FF7F01u)), 0x80FF7F01u);
}

TEST(AttributeTable, PlacesCommonNamesAtTheirHomeSlots) {
  const std::pair<std::string_view, std::uint32_t> homes[] = {
      {"src", 0},      {"style", 4},   {"lang", 7},   {"width", 17}, {"type", 19},
      {"content", 20}, {"target", 25}, {"class", 30}, {"rel", 31},   {"id", 33},
      {"alt", 36},     {"href", 46},   {"name", 48},  {"title", 55}, {"height", 55},
  };
  for (const auto& [name, slot] : homes) {
    SCOPED_TRACE(name);
    Tree tree;
    AttributeTable* table = tree.attach_attribute_table(tree.create_element("a"));
    table->store(name, "v");
    EXPECT_EQ(slots_of(*table), (std::vector<SlotPair>{{slot, std::string(name), "v"}}));
  }
}

TEST(AttributeTable, IteratesInSlotOrder) {
  struct Case {
    std::vector<std::string> stored;
    std::vector<SlotPair> slots;
  };
  const Case cases[] = {
      {{"href", "class"}, {{30, "class", "v1"}, {46, "href", "v0"}}},
      {{"src", "alt"}, {{0, "src", "v0"}, {36, "alt", "v1"}}},
      {{"alt", "src"}, {{0, "src", "v1"}, {36, "alt", "v0"}}},
      {{"title", "height"}, {{55, "title", "v0"}, {56, "height", "v1"}}},
      {{"height", "title"}, {{55, "height", "v0"}, {56, "title", "v1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored[0] + " then " + c.stored[1]);
    Tree tree;
    AttributeTable* table = tree.attach_attribute_table(tree.create_element("a"));
    std::vector<std::string> values;
    for (std::size_t i = 0; i < c.stored.size(); ++i) values.push_back("v" + std::to_string(i));
    for (std::size_t i = 0; i < c.stored.size(); ++i) table->store(c.stored[i], values[i]);
    EXPECT_EQ(slots_of(*table), c.slots);
  }
}

TEST(AttributeTable, GrowsAtThe44thAndThe87thName) {
  Tree tree;
  AttributeTable* table = tree.attach_attribute_table(tree.create_element("a"));
  EXPECT_EQ(table->capacity(), 64u);
  EXPECT_EQ(table->count(), 0u);
  std::vector<std::string> names;
  names.reserve(172);
  LinearProbingTable reference;
  for (int i = 0; i < 172; ++i) {
    names.push_back("data-" + std::to_string(i));
    table->store(names.back(), names.back());
    table->settle();
    reference.store(names.back(), names.back());
    const std::size_t count = names.size();
    const std::size_t capacity = count < 44 ? 64 : count < 87 ? 128 : count < 172 ? 256 : 512;
    ASSERT_EQ(table->capacity(), capacity) << "after " << count << " names";
    ASSERT_EQ(table->count(), count);
    if (count == 43 || count == 44 || count == 86 || count == 87 || count == 172) {
      EXPECT_TRUE(same_slots(*table, reference)) << "after " << count << " names";
    }
  }
  // Storing known names again neither counts nor grows.
  for (const std::string& name : names) table->store(name, "again");
  table->settle();
  EXPECT_EQ(table->count(), 172u);
  EXPECT_EQ(table->capacity(), 512u);
}

TEST(AttributeTable, ReplacementKeepsTheSlot) {
  for (const int size : {3, 60, 300}) {
    SCOPED_TRACE(size);
    Tree tree;
    AttributeTable* table = tree.attach_attribute_table(tree.create_element("a"));
    std::vector<std::string> names;
    for (int i = 0; i < size; ++i) names.push_back("n" + std::to_string(i));
    for (const std::string& name : names) table->store(name, "old");
    table->settle();
    const std::vector<SlotPair> before = slots_of(*table);
    table->store(names[size / 2], "new");
    table->settle();
    std::vector<SlotPair> expected = before;
    for (SlotPair& pair : expected) {
      if (std::get<1>(pair) == names[size / 2]) std::get<2>(pair) = "new";
    }
    EXPECT_EQ(slots_of(*table), expected);
    EXPECT_EQ(table->count(), static_cast<std::size_t>(size));
    EXPECT_EQ(table->value(names[size / 2]), "new");
  }
}

TEST(AttributeTable, LooksNamesUpExactly) {
  for (const int extra : {0, 100}) {
    SCOPED_TRACE(extra);
    Tree tree;
    AttributeTable* table = tree.attach_attribute_table(tree.create_element("a"));
    std::vector<std::string> names;
    for (int i = 0; i < extra; ++i) names.push_back("x" + std::to_string(i));
    for (const std::string& name : names) table->store(name, name);
    table->store("class", "css-svet6u");
    table->store("", "empty name");
    table->settle();
    EXPECT_TRUE(table->contains("class"));
    EXPECT_TRUE(table->contains(""));
    EXPECT_EQ(table->value(""), "empty name");
    ASSERT_NE(table->find("class"), nullptr);
    EXPECT_EQ(*table->find("class"), "css-svet6u");
    for (const std::string& name : names) EXPECT_EQ(table->value(name), name);
    for (const std::string_view missing : {"Class", "clas", "classes", "x"}) {
      SCOPED_TRACE(missing);
      EXPECT_FALSE(table->contains(missing));
      EXPECT_EQ(table->find(missing), nullptr);
      test_helpers::expect_failure([&] { table->value(missing); }, support::FailureKind::ValueError,
                                   "key not found: " + std::string(missing));
    }
  }
}

// A large table's stores take effect at its settle, and every read before it fails instead of
// answering from the stores settled so far; reading changes nothing.
TEST(AttributeTable, ReadsOfUnsettledStoresFail) {
  Tree tree;
  AttributeTable* table = tree.attach_attribute_table(tree.create_element("a"));
  std::vector<std::string> names;
  for (int i = 0; i < 101; ++i) names.push_back("n" + std::to_string(i));
  const std::pair<std::string_view, std::function<void()>> reads[] = {
      {"find", [&] { table->find(names[0]); }},
      {"contains", [&] { table->contains(names[100]); }},
      {"value", [&] { table->value(names[0]); }},
      {"count", [&] { table->count(); }},
      {"capacity", [&] { table->capacity(); }},
      {"for_each", [&] { table->for_each([](std::string_view, std::string_view) {}); }},
  };
  for (int i = 0; i < 100; ++i) table->store(names[i], "v");
  for (const auto& [read, call] : reads) {
    SCOPED_TRACE(read);
    test_helpers::expect_failure(call, support::FailureKind::ValueError,
                                 "attribute table read with stores not settled");
  }
  table->settle();
  EXPECT_EQ(table->count(), 100u);
  table->store(names[100], "v");
  test_helpers::expect_failure([&] { table->find(names[100]); }, support::FailureKind::ValueError,
                               "attribute table read with stores not settled");
  table->settle();
  EXPECT_EQ(table->count(), 101u);
  EXPECT_TRUE(table->contains(names[100]));
}

// Few names are kept in store order and placed only when iterated: homes shared, a home at
// the last slot that wraps to slot 0, a name stored again, and the step to more names.
TEST(AttributeTable, FewNamesTakeTheSlotsOfLinearProbing) {
  const std::vector<std::string> names = {
      name_with_hash(63), name_with_hash(5),  name_with_hash(63 + 64), name_with_hash(0),
      name_with_hash(5 + 64), name_with_hash(63), name_with_hash(1), name_with_hash(6),
      name_with_hash(0 + 128), name_with_hash(2), name_with_hash(5 + 128)};
  Tree tree;
  AttributeTable* table = tree.attach_attribute_table(tree.create_element("a"));
  LinearProbingTable reference;
  std::vector<std::string> values;
  values.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    values.push_back("v" + std::to_string(i));
    table->store(names[i], values[i]);
    table->settle();
    reference.store(names[i], values[i]);
    ASSERT_TRUE(same_slots(*table, reference)) << "after " << i + 1 << " stores";
    ASSERT_NE(table->find(names[i]), nullptr);
    EXPECT_EQ(*table->find(names[i]), values[i]);
  }
  EXPECT_EQ(table->count(), 10u);
}

// Random names, some stored twice, mixed with names brute-forced to share one home slot up to
// 4096 slots; checked against the reference after each growth up to 8192 slots.
TEST(AttributeTable, AgreesWithPlainLinearProbing) {
  std::mt19937 random(20240611);
  std::vector<std::string> colliding;
  for (std::uint32_t i = 0; colliding.size() < 700; ++i) {
    std::string candidate = "k" + std::to_string(i);
    if ((murmur3_32(candidate) & 4095) == 1234) colliding.push_back(std::move(candidate));
  }
  std::vector<std::string> names;
  std::uniform_int_distribution<int> length(0, 12);
  std::uniform_int_distribution<int> byte(0, 255);
  for (std::size_t i = 0; names.size() < 4000; ++i) {
    if (i % 5 == 0 && i / 5 < colliding.size()) {
      names.push_back(colliding[i / 5]);
      continue;
    }
    std::string name(length(random), '\0');
    for (char& c : name) c = static_cast<char>(byte(random));
    names.push_back(std::move(name));
    if (i % 7 == 0) names.push_back(names[random() % names.size()]);  // stored again
  }
  Tree tree;
  AttributeTable* table = tree.attach_attribute_table(tree.create_element("a"));
  LinearProbingTable reference;
  std::vector<std::string> values;
  values.reserve(names.size());
  std::size_t last_capacity = table->capacity();
  for (std::size_t i = 0; i < names.size(); ++i) {
    values.push_back(std::to_string(i));
    table->store(names[i], values[i]);
    table->settle();
    reference.store(names[i], values[i]);
    if (table->capacity() != last_capacity || i + 1 == names.size() || i < 70) {
      last_capacity = table->capacity();
      ASSERT_TRUE(same_slots(*table, reference)) << "after " << i + 1 << " stores";
    }
  }
  EXPECT_EQ(table->capacity(), 8192u);
}

// Stores in batches of random size with reads between them, as the tags of a page give them:
// names stored again within a batch and across batches, a cluster whose home is the last slot
// at every capacity (so it wraps round to slot 0), and different names of one whole hash.
TEST(AttributeTable, SettlesBatchesOfStoresAsIfStoredOneByOne) {
  std::vector<std::string> pool;
  for (int i = 0; i < 3000; ++i) pool.push_back("n" + std::to_string(i));
  for (std::uint32_t i = 0; i < 600; ++i) pool.push_back(name_with_hash((i << 17) | 0x1FFFFu));
  for (int i = 0; i < 40; ++i) {
    pool.push_back(name_with_hash(0xC0FFEEu, "p" + std::to_string(100 + i)));
  }
  ASSERT_EQ(murmur3_32(pool.back()), 0xC0FFEEu);
  std::mt19937 random(20261222);
  std::shuffle(pool.begin(), pool.end(), random);

  Tree tree;
  AttributeTable* table = tree.attach_attribute_table(tree.create_element("a"));
  LinearProbingTable reference;
  std::deque<std::string> values;  // the table holds views
  std::size_t introduced = 0;
  while (introduced < pool.size()) {
    const std::size_t batch = random() % 8 == 0 ? 200 + random() % 1500 : 1 + random() % 40;
    for (std::size_t i = 0; i < batch && introduced < pool.size(); ++i) {
      const bool again = introduced > 0 && random() % 10 < 3;
      const std::string& name = again ? pool[random() % introduced] : pool[introduced++];
      values.push_back(std::to_string(values.size()));
      table->store(name, values.back());
      reference.store(name, values.back());
    }
    table->settle();
    ASSERT_TRUE(same_slots(*table, reference)) << "after " << values.size() << " stores";
    const std::string& probe = pool[random() % introduced];
    ASSERT_NE(table->find(probe), nullptr);
  }
  EXPECT_EQ(table->count(), pool.size());
  for (const std::string& name : pool) ASSERT_TRUE(table->contains(name)) << name;
  EXPECT_FALSE(table->contains(name_with_hash(0xC0FFEEu, "q100")));
}

// 100,000 names, 20,000 of them sharing one home slot up to 131072 slots: placement and lookup
// must not walk the cluster, and the slots must still be those of plain linear probing.
TEST(AttributeTable, HandlesALargeClusterOfCollidingNames) {
  constexpr std::uint32_t kSharedLowBits = 17;
  std::vector<std::string> names;
  names.reserve(100000);
  for (std::uint32_t i = 0; names.size() < 100000; ++i) {
    if (i % 5 == 0) {
      names.push_back(name_with_hash(((i / 5) << kSharedLowBits) | 0x1A2B3u));
      ASSERT_EQ(murmur3_32(names.back()) & ((1u << kSharedLowBits) - 1), 0x1A2B3u);
    } else {
      names.push_back("attribute-" + std::to_string(i));
    }
  }
  Tree tree;
  AttributeTable* table = tree.attach_attribute_table(tree.create_element("a"));
  LinearProbingTable reference;
  for (const std::string& name : names) {
    table->store(name, name);
    reference.store(name, name);
  }
  table->settle();
  EXPECT_EQ(table->count(), 100000u);
  EXPECT_EQ(table->capacity(), 262144u);
  EXPECT_TRUE(same_slots(*table, reference));
  for (const std::string& name : names) {
    const std::string_view* value = table->find(name);
    ASSERT_NE(value, nullptr) << name;
    ASSERT_EQ(*value, name);
  }
  EXPECT_FALSE(table->contains(name_with_hash((23456u << kSharedLowBits) | 0x1A2B3u)));
}

}  // namespace
}  // namespace lenient
