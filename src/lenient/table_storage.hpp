#pragma once
// Where a tree's attribute tables keep their memory.

#include <memory>
#include <vector>

#include "support/arena.hpp"

namespace lenient::detail {

struct LargeTable;

// The pairs of tables up to 64 slots go to the arena of the tree's nodes, so that nodes, their
// tables and pairs follow each other in document order and a walk over the tree and the
// lookups on its way touch memory in one forward sweep. Large tables are rare and live on the
// heap.
struct TableStorage {
  // Out of line, where LargeTable is complete.
  TableStorage();
  ~TableStorage();

  support::Arena nodes;
  std::vector<std::unique_ptr<LargeTable>> large_tables;
};

}  // namespace lenient::detail
