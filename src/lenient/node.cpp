#include "lenient/node.hpp"

#include <cstring>
#include <new>

#include "lenient/table_storage.hpp"
#include "support/arena.hpp"

namespace lenient {

namespace detail {

// A tree's memory: the node arena and the large tables of its attribute tables, and an arena
// for kept texts.
struct TreeStorage : TableStorage {
  support::Arena data;
};

}  // namespace detail

Tree::Tree() : storage_(std::make_unique<detail::TreeStorage>()) {}
Tree::~Tree() = default;
Tree::Tree(Tree&&) noexcept = default;
Tree& Tree::operator=(Tree&&) noexcept = default;

detail::TreeStorage& Tree::storage() {
  if (!storage_) storage_ = std::make_unique<detail::TreeStorage>();  // a moved-from tree reused
  return *storage_;
}

static_assert(sizeof(Node) == 32 && sizeof(detail::ElementNode) == 56,
              "text nodes take 32 bytes, elements 56 (on 64-bit targets)");

Node* Tree::create(NodeKind kind, std::string_view text) {
  support::Arena& nodes = storage().nodes;
  if (kind == NodeKind::element) {
    return new (nodes.allocate(sizeof(detail::ElementNode), alignof(detail::ElementNode)))
        detail::ElementNode(text);
  }
  return new (nodes.allocate(sizeof(Node), alignof(Node))) Node(kind, text);
}

Node* Tree::create_element(std::string_view tag) { return create(NodeKind::element, tag); }
Node* Tree::create_text(std::string_view text) { return create(NodeKind::text, text); }
Node* Tree::create_verbatim_text(std::string_view text) {
  return create(NodeKind::verbatim_text, text);
}
Node* Tree::create_comment(std::string_view text) { return create(NodeKind::comment, text); }
Node* Tree::create_cdata(std::string_view text) { return create(NodeKind::cdata, text); }
Node* Tree::create_entity(std::string_view name) { return create(NodeKind::entity, name); }

void Tree::append_child(Node* element, Node* child) {
  auto* parent = static_cast<detail::ElementNode*>(element);
  if (parent->last_child == nullptr) {
    parent->first_child = child;
  } else {
    parent->last_child->next_sibling_ = child;
  }
  parent->last_child = child;
  ++parent->child_count_;
}

AttributeTable* Tree::attach_attribute_table(Node* element) {
  detail::TreeStorage& memory = storage();
  auto* table = new (memory.nodes.allocate(sizeof(AttributeTable), alignof(AttributeTable)))
      AttributeTable(memory);
  static_cast<detail::ElementNode*>(element)->attributes = table;
  return table;
}

std::string_view Tree::keep(std::string_view bytes) {
  if (bytes.empty()) return {};
  char* copy = storage().data.allocate_array<char>(bytes.size());
  std::memcpy(copy, bytes.data(), bytes.size());
  return {copy, bytes.size()};
}

}  // namespace lenient
