#pragma once
// The element tree: nodes of six kinds, element attribute tables, and the read operations that
// the extraction pass and the text forms use.
//
// Ownership: a `Tree` owns every node and attribute table it creates, in an arena; a `Node*`
// handed out stays valid for as long as its Tree lives. There are no parent links. Texts given
// to the construction operations are not copied: they must outlive the Tree (the page text
// does; for anything else use `Tree::keep`).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace document_model {

enum class NodeKind : std::uint8_t { text, verbatim_text, element, cdata, entity, comment };

class Tree;

// Maps attribute names to values (byte strings, case-sensitive). An open-addressing table with
// linear probing over MurmurHash3 home slots; iteration follows the slots, not the document.
// Capacity starts at 64 and doubles when 2 * capacity < 3 * count or capacity - count < 4 at
// the store of a new name.
class AttributeTable {
 public:
  // Stores `value` under `name`; a name stored again keeps its slot and gets the new value.
  void store(std::string_view name, std::string_view value);
  bool contains(std::string_view name) const noexcept;
  // The value stored under `name`, or nullptr when it is missing.
  const std::string_view* find(std::string_view name) const noexcept;
  // The value stored under `name`; a missing name raises "key not found: " + name.
  std::string_view value(std::string_view name) const;
  std::size_t count() const noexcept;
  std::size_t capacity() const noexcept;
  // Calls visit(name, value) for every stored pair, in slot order.
  template <typename Visit>
  void for_each(Visit&& visit) const;

 private:
  friend class Tree;
  // Representation: see node.cpp.
};

class Node {
 public:
  NodeKind kind() const noexcept { return kind_; }
  bool is_element() const noexcept { return kind_ == NodeKind::element; }
  // The text of a non-element node (for an entity, its name).
  std::string_view text() const noexcept { return text_; }
  // The tag of an element.
  std::string_view tag() const noexcept { return text_; }
  // Direct children of every kind; 0 for a node that is not an element.
  std::size_t child_count() const noexcept { return child_count_; }
  const Node* first_child() const noexcept { return first_child_; }
  const Node* next_sibling() const noexcept { return next_sibling_; }
  // The element's attribute table, or nullptr when it has none (no table and an empty table
  // are different states).
  const AttributeTable* attributes() const noexcept { return attributes_; }

 private:
  friend class Tree;
  NodeKind kind_;
  std::uint32_t child_count_ = 0;
  std::string_view text_;
  Node* first_child_ = nullptr;
  Node* last_child_ = nullptr;
  Node* next_sibling_ = nullptr;
  AttributeTable* attributes_ = nullptr;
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
  // The child becomes the element's last child.
  void append_child(Node* element, Node* child);
  // A new empty table becomes the element's attribute table.
  AttributeTable* attach_attribute_table(Node* element);
  // Copies bytes into the tree's arena; the view lives as long as the tree.
  std::string_view keep(std::string_view bytes);

 private:
  // Representation: see node.cpp.
};

// MurmurHash3, x86 32-bit variant.
std::uint32_t murmur3_32(std::string_view bytes, std::uint32_t seed = 0) noexcept;

// Every element beneath `start` (never `start` itself) whose tag equals `tag` byte for byte, in
// document order, appended to `out`. Finds nothing when `start` is not an element.
void descendant_search(const Node& start, std::string_view tag, std::vector<const Node*>& out);

// The texts of all text and entity nodes beneath `node` (and of `node` itself), in document
// order, appended to `out`.
void append_gathered_text(const Node& node, std::string& out);
std::string gathered_text(const Node& node);

// The text form of `node` (indent 0, newline on), appended to `out`.
void append_text_form(const Node& node, std::string& out);
std::string text_form(const Node& node);

}  // namespace document_model
