#pragma once
// The element tree: nodes of six kinds, element attribute tables, and the read operations that
// the extraction pass and the text forms use.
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

#include "support/call_chain.hpp"

namespace document_model {

enum class NodeKind : std::uint8_t { text, verbatim_text, element, cdata, entity, comment };

class Node;
class Tree;

template <typename Visit>
void visit_descendants(const Node& start, std::string_view tag, Visit&& visit);

namespace detail {
// The tag length that a node's head word holds for this and every longer tag.
inline constexpr std::size_t kLongTag = 31;

template <typename Visit>
void visit_children(const Node& element, std::uint32_t head, std::string_view tag,
                    Visit& visit);
class Arena;
class ElementNode;
struct LargeTable;
struct TreeStorage;
struct TableInspector;
}  // namespace detail

// Maps attribute names to values (byte strings, case-sensitive). An open-addressing table with
// linear probing over MurmurHash3 home slots; iteration follows the slots, not the document.
// Capacity starts at 64 and doubles when 2 * capacity < 3 * count or capacity - count < 4 at
// the store of a new name; the pairs are then re-placed in their old slot order.
//
// The slot order is kept exactly, but the representation is compact and has no slow path on
// colliding names. Up to 8 names (nearly every element of a page), the pairs in store order and
// nothing hashed: names are found by comparing them, and the slots are worked out when the
// table is iterated. Then, while the capacity is 64: an occupancy mask and a slot-sorted array
// of the pairs. Either array follows its element in the tree's memory while the attributes
// are being read. From 128 slots (a page rarely gets there, but a hostile one can), stores are
// logged and the table is settled at its next read: the log is sorted by hash, merged with the
// names already held, and each growth is replayed as one sweep over the names, so that no step
// touches memory at random however large the table is. Names are then found by binary search
// on their hashes. Reads between stores therefore cost a settle each; the parser stores all of
// a tag's attributes before anything reads them.
class AttributeTable {
 public:
  static constexpr std::size_t kInitialCapacity = 64;

  AttributeTable(const AttributeTable&) = delete;
  AttributeTable& operator=(const AttributeTable&) = delete;

  // Stores `value` under `name`; a name stored again keeps its slot and gets the new value.
  void store(std::string_view name, std::string_view value);
  bool contains(std::string_view name) const;
  // The value stored under `name`, or nullptr when it is missing. The pointer is valid until
  // the next store into this table.
  const std::string_view* find(std::string_view name) const;
  // The value stored under `name`; a missing name raises ValueError "key not found: " + name.
  std::string_view value(std::string_view name) const;
  std::size_t count() const;
  std::size_t capacity() const;
  // Calls visit(name, value) for every stored pair, in slot order.
  template <typename Visit>
  void for_each(Visit&& visit) const;

 private:
  friend class Tree;
  friend struct detail::TableInspector;
  friend struct detail::LargeTable;

  struct Pair {
    std::string_view name;
    std::string_view value;
  };
  static constexpr std::uint32_t kNoPair = 0xFFFFFFFFu;

  // A pair index with the hash of its name, so that sorting and placing never read the pair.
  struct Entry {
    std::uint32_t hash;
    std::uint32_t pair;
  };
  // A taken slot of a large table.
  struct Placed {
    std::uint32_t slot;
    Entry entry;
  };
  // The taken slots of a settled large table, in slot order, and the pairs they refer to.
  struct SlotView {
    const Placed* begin;
    const Placed* end;
    const Pair* pairs;
  };

  static constexpr std::uint32_t kFewNames = 8;

  explicit AttributeTable(detail::TreeStorage& storage) noexcept : storage_(&storage) {}

  // Up to kFewNames names, nothing is hashed and `occupied_` stays 0.
  bool holds_few() const noexcept { return occupied_ == 0; }
  std::uint32_t find_few(std::string_view name) const noexcept;
  // For a table of few names: the pair indices in slot order, and the slot of each of them.
  void few_in_slot_order(std::uint8_t* order, std::uint8_t* slots) const noexcept;
  void hash_the_few() noexcept;

  std::uint32_t find_small(std::string_view name, std::uint32_t hash) const noexcept;
  const std::string_view* find_large(std::string_view name, std::uint32_t hash) const;
  void reserve_pairs(std::uint32_t wanted);
  void become_large();
  // Applies the logged stores; every read of a large table calls it first.
  const detail::LargeTable& settled() const;
  SlotView slot_view() const;

  detail::TreeStorage* storage_;
  // While `large_` is null (capacity 64) and the names are few, the pairs are in store order;
  // with more, they are sorted by slot and `occupied_` marks the slots in use. Afterwards the
  // large table holds everything.
  Pair* pairs_ = nullptr;
  std::uint64_t occupied_ = 0;
  detail::LargeTable* large_ = nullptr;  // owned by the tree's storage
  std::uint32_t count_ = 0;
  std::uint32_t pair_capacity_ = 0;
};

// A node of any kind. Elements carry three more fields (children and attribute table) in an
// ElementNode, so that text, comment and CDATA nodes, which can outnumber the elements of a
// page, take 32 bytes instead of 56.
class Node {
 public:
  NodeKind kind() const noexcept { return static_cast<NodeKind>(head_ & 7); }
  bool is_element() const noexcept { return kind() == NodeKind::element; }
  // The text of a non-element node (for an entity, its name).
  std::string_view text() const noexcept { return text_; }
  // The tag of an element.
  std::string_view tag() const noexcept { return text_; }
  // Direct children of every kind; 0 for a node that is not an element.
  std::size_t child_count() const { return child_count_; }
  // The first child of an element; nullptr for an element without children and for every
  // other kind of node.
  const Node* first_child() const noexcept;
  const Node* next_sibling() const noexcept { return next_sibling_; }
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

  explicit Node(NodeKind kind, std::string_view text) noexcept
      : head_(head_of(kind, text)), text_(text) {}

  // The kind in the low three bits; for an element also the length of its tag in the next
  // five (31 for any longer tag) and its first three bytes above them, so that a search by tag
  // tests one word, and never reads the tag of an element whose tag is three bytes or less.
  static constexpr std::uint32_t head_of(NodeKind kind, std::string_view text) noexcept {
    std::uint32_t head = static_cast<std::uint32_t>(kind);
    if (kind != NodeKind::element) return head;
    head |= static_cast<std::uint32_t>(text.size() < detail::kLongTag ? text.size() : detail::kLongTag) << 3;
    for (std::size_t i = 0; i < 3 && i < text.size(); ++i) {
      head |= std::uint32_t{static_cast<unsigned char>(text[i])} << (8 + 8 * i);
    }
    return head;
  }
  std::uint32_t head_;
  std::uint32_t child_count_ = 0;
  std::string_view text_;
  Node* next_sibling_ = nullptr;
};

namespace detail {
class ElementNode final : public Node {
 public:
  explicit ElementNode(std::string_view tag) noexcept : Node(NodeKind::element, tag) {}

  Node* first_child = nullptr;
  Node* last_child = nullptr;
  AttributeTable* attributes = nullptr;
};
}  // namespace detail

inline const Node* Node::first_child() const noexcept {
  return is_element() ? static_cast<const detail::ElementNode*>(this)->first_child : nullptr;
}

inline const AttributeTable* Node::attributes() const noexcept {
  return is_element() ? static_cast<const detail::ElementNode*>(this)->attributes : nullptr;
}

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
  // A new empty table becomes the element's attribute table.
  AttributeTable* attach_attribute_table(Node* element);
  // Copies bytes into the tree's arena; the view lives as long as the tree.
  std::string_view keep(std::string_view bytes);

 private:
  Node* create(NodeKind kind, std::string_view text);
  detail::TreeStorage& storage();

  // Held by pointer so that nodes and tables keep their arenas when the Tree moves.
  std::unique_ptr<detail::TreeStorage> storage_;
};

// MurmurHash3, x86 32-bit variant.
std::uint32_t murmur3_32(std::string_view bytes, std::uint32_t seed = 0) noexcept;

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

namespace detail {
// Whether two tags with equal head words are equal: the bytes after the first three, compared
// inline (tags are short), and the whole tag when the length did not fit the head.
inline bool same_after_head(std::string_view a, std::string_view b) noexcept {
  if (b.size() >= kLongTag) return a == b;
  for (std::size_t i = 3; i < b.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// `head` is the head word of an element tagged `tag`: a child whose head differs is not a
// match, and one whose head agrees has the tag's length and first three bytes.
template <typename Visit>
void visit_children(const Node& element, std::uint32_t head, std::string_view tag,
                    Visit& visit) {
  support::Frame frame("descendant_search");
  for (const Node* child = element.first_child(); child != nullptr; child = child->next_sibling()) {
    if (child->head_ == head && same_after_head(child->tag(), tag)) visit(*child);
    if (child->first_child() != nullptr) visit_children(*child, head, tag, visit);
  }
}
}  // namespace detail

template <typename Visit>
void visit_descendants(const Node& start, std::string_view tag, Visit&& visit) {
  if (start.is_element()) {
    detail::visit_children(start, Node::head_of(NodeKind::element, tag), tag, visit);
  }
}

template <typename Visit>
void AttributeTable::for_each(Visit&& visit) const {
  if (large_ == nullptr) {
    if (holds_few() && count_ > 1) {
      std::uint8_t order[kFewNames];
      std::uint8_t slots[kFewNames];
      few_in_slot_order(order, slots);
      for (std::uint32_t i = 0; i < count_; ++i) visit(pairs_[order[i]].name, pairs_[order[i]].value);
      return;
    }
    for (std::uint32_t i = 0; i < count_; ++i) visit(pairs_[i].name, pairs_[i].value);
    return;
  }
  const SlotView view = slot_view();
  for (const Placed* at = view.begin; at != view.end; ++at) {
    const Pair& pair = view.pairs[at->entry.pair];
    visit(pair.name, pair.value);
  }
}

}  // namespace document_model
