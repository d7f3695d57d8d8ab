#include "extract/tree_dump.hpp"

#include "dom/tree_dump.hpp"
#include "lenient/tree_dump.hpp"

namespace extract {

std::string dump_tree(std::string_view page_bytes, const ParseSettings& settings) {
  ParseExtras extras;
  extras.lenient_only = true;
  const PageTree tree(page_bytes, settings, extras);
  if (tree.lenient_root() != nullptr) return lenient::tree_dump(*tree.lenient_root());
  return dom::tree_dump(tree.scope());
}

}  // namespace extract
