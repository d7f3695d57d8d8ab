#pragma once
// The element tree: nodes of six kinds with their attribute tables, the tree that owns them,
// and the read operations that the extraction pass and the text forms use.
//
// Ownership: a `Tree` owns every node and attribute table it creates, in an arena; a `Node*`
// handed out stays valid for as long as its Tree lives. There are no parent links. Texts given
// to the construction operations are not copied: they must outlive the Tree (the page text
// does; for anything else use `Tree::keep`).
//
// The recursive read operations (descendant search, gathered text, text form) hold one
// `support::Frame` per level of element nesting, so a tree nested deeper than the guard on
// nested calls allows ends the process with the guard's report instead of overflowing the stack.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lenient/attribute_table.hpp"

namespace lenient {

enum class NodeKind : std::uint8_t { text, verbatim_text, element, cdata, entity, comment };

class Node;
class Tree;

template <typename Visit>
void visit_descendants(const Node& start, std::string_view tag, Visit&& visit);

namespace detail {
template <typename Visit>
void visit_children(const Node& element, std::uint32_t head, std::string_view tag,
                    Visit& visit);
class ElementNode;
struct TreeStorage;
}  // namespace detail

// A node of any kind. Elements carry three more fields (children and attribute table) in an
// ElementNode, so that text, comment and CDATA nodes, which can outnumber the elements of a
// page, take 32 bytes instead of 56.
class Node {
 public:
  NodeKind kind() const noexcept;
  bool is_element() const noexcept;
  // The text of a non-element node (for an entity, its name).
  std::string_view text() const noexcept;
  // The tag of an element.
  std::string_view tag() const noexcept;
  // Direct children of every kind; 0 for a node that is not an element.
  std::size_t child_count() const noexcept;
  // The first child of an element; nullptr for an element without children and for every
  // other kind of node.
  const Node* first_child() const noexcept;
  const Node* next_sibling() const noexcept;
  // The element's attribute table, or nullptr when it has none (no table and an empty table
  // are different states) and for every node that is not an element.
  const AttributeTable* attributes() const noexcept;

 private:
  friend class Tree;
  friend class detail::ElementNode;
  template <typename Visit>
  friend void detail::visit_children(const Node&, std::uint32_t, std::string_view, Visit&);
  template <typename Visit>
  friend void visit_descendants(const Node&, std::string_view, Visit&&);

  explicit Node(NodeKind kind, std::string_view text) noexcept;

  // The kind in the low three bits; for an element also the length of its tag in the next
  // five (31 for any longer tag) and its first three bytes above them, so that a search by tag
  // tests one word, and never reads the tag of an element whose tag is three bytes or less.
  static constexpr std::uint32_t head_of(NodeKind kind, std::string_view text) noexcept;

  std::uint32_t head_;
  std::uint32_t child_count_ = 0;
  std::string_view text_;
  Node* next_sibling_ = nullptr;
};

class Tree {
 public:
  Tree();
  ~Tree();
  Tree(Tree&&) noexcept;
  Tree& operator=(Tree&&) noexcept;

  Node* create_element(std::string_view tag);
  Node* create_text(std::string_view text);
  Node* create_verbatim_text(std::string_view text);
  Node* create_comment(std::string_view text);
  Node* create_cdata(std::string_view text);
  Node* create_entity(std::string_view name);
  // The child becomes the element's last child. `element` must be an element; a node is
  // appended to at most one parent, once.
  void append_child(Node* element, Node* child);
  // A new empty table becomes the element's attribute table. After storing into it, settle
  // it before reading it (AttributeTable::settle).
  AttributeTable* attach_attribute_table(Node* element);
  // Copies bytes into the tree's arena; the view lives as long as the tree.
  std::string_view keep(std::string_view bytes);

 private:
  Node* create(NodeKind kind, std::string_view text);
  detail::TreeStorage& storage();

  // Held by pointer so that nodes and tables keep their arenas when the Tree moves.
  std::unique_ptr<detail::TreeStorage> storage_;
};

// ---- reading ---------------------------------------------------------------------------------

// Every element beneath `start` (never `start` itself) whose tag equals `tag` byte for byte, in
// document order, appended to `out`. Finds nothing when `start` is not an element.
void descendant_search(const Node& start, std::string_view tag, std::vector<const Node*>& out);

// Calls visit(element) for every element that descendant_search would return, in the same
// order, as the walk meets it: a caller that tests each match at once reads it while it is
// still in the cache.
template <typename Visit>
void visit_descendants(const Node& start, std::string_view tag, Visit&& visit);

// The texts of all text and entity nodes beneath `node` (and of `node` itself), in document
// order, appended to `out`.
void append_gathered_text(const Node& node, std::string& out);
std::string gathered_text(const Node& node);

// The text form of `node` (indent 0, newline on), appended to `out`.
void append_text_form(const Node& node, std::string& out);
std::string text_form(const Node& node);

}  // namespace lenient

#include "lenient/node_inline.hpp"
