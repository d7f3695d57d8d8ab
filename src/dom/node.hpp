#pragma once
// The tree that the conforming HTML parser builds: a document node, DOCTYPE, element, text
// and comment nodes, and document fragments (the contents of `template` elements and the
// roots of fragment parses), linked both ways so that a reader can walk down, up and sideways.
//
// Ownership: a `Document` owns every node it creates, in an arena; a `Node*` stays valid for
// as long as its Document lives, also once the node is removed from the tree. Texts and names
// given to the construction operations are not copied: they must outlive the Document and
// stay unchanged (the page text does; for anything else use `Document::keep`). Only merged
// texts and attribute arrays are copied, into the arena.
//
// Node sizes (64-bit): every node begins with a 40-byte part (kind, flags, tag id, the length
// and start of its one text, parent and both sibling links), which is all a text or comment
// node takes. Elements add the child links and their attribute array (72 bytes; 80 for a
// `template`, which also holds its content fragment), DOCTYPEs their two identifiers (72), the
// document and fragments the child links, the template host and the quirks mode (72). An
// attribute takes 40 bytes in its element's array.
//
// Every walk over the tree is iterative: no operation recurses on the depth of a page.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tags/tag_id.hpp"

namespace dom {

enum class NodeKind : std::uint8_t { document, fragment, doctype, element, text, comment };

enum class Namespace : std::uint8_t { html, svg, mathml };

// The namespaces of the adjusted foreign attributes; all other attributes have none.
enum class AttributeNamespace : std::uint8_t { none, xlink, xml, xmlns };

enum class QuirksMode : std::uint8_t { no_quirks, limited_quirks, quirks };

struct Attribute {
  std::string_view name;  // the local name: "href" for xlink:href
  std::string_view value;
  AttributeNamespace name_space = AttributeNamespace::none;

  // "xlink", "xml" or "xmlns" for an attribute in one of those namespaces, except `xmlns`
  // itself (namespace xmlns, no prefix); empty otherwise.
  std::string_view prefix() const noexcept;
};

class Document;

namespace detail {
struct ParentNode;
struct ElementNode;
struct TemplateNode;
struct RootNode;
struct DoctypeNode;
struct DocumentStorage;
}  // namespace detail

// A node of any kind. The accessors of one kind return an empty value for the other kinds.
class Node {
 public:
  NodeKind kind() const noexcept { return kind_; }
  bool is_element() const noexcept { return kind_ == NodeKind::element; }
  bool is_text() const noexcept { return kind_ == NodeKind::text; }

  // ---- links; nullptr where there is none. Only documents, fragments and elements have
  // children. The content fragment of a template is not among its children: its parent is
  // nullptr and template_host() leads back.
  Node* parent() noexcept { return parent_; }
  const Node* parent() const noexcept { return parent_; }
  Node* previous_sibling() noexcept { return previous_; }
  const Node* previous_sibling() const noexcept { return previous_; }
  Node* next_sibling() noexcept { return next_; }
  const Node* next_sibling() const noexcept { return next_; }
  Node* first_child() noexcept;
  const Node* first_child() const noexcept;
  Node* last_child() noexcept;
  const Node* last_child() const noexcept;

  // ---- elements
  Namespace name_space() const noexcept;  // html for a node that is not an element
  std::string_view local_name() const noexcept;
  // The id the tree builder gave the element's name; `unknown` when it gave none.
  tags::TagId tag_id() const noexcept { return tag_id_; }
  // An element in the HTML namespace with this local name.
  bool is_html(std::string_view local_name) const noexcept;
  // The attributes in source order (added ones at the end).
  std::span<const Attribute> attributes() const noexcept;
  // The first attribute whose qualified name (prefix ":" local name, or the local name when it
  // has no prefix) equals `qualified_name` byte for byte; nullptr if none. A linear scan: cheap
  // for the few attributes an element has, proportional to their number for many.
  const Attribute* find_attribute(std::string_view qualified_name) const noexcept;
  // The content fragment of an HTML `template` element; nullptr for every other node.
  Node* template_content() noexcept;
  const Node* template_content() const noexcept;

  // ---- fragments: the template whose content this is; nullptr for other fragments and nodes.
  Node* template_host() noexcept;
  const Node* template_host() const noexcept;

  // ---- text and comment nodes: their text.
  std::string_view data() const noexcept;

  // ---- DOCTYPE nodes: each field as the token had it, nullopt when it was missing.
  std::optional<std::string_view> doctype_name() const noexcept;
  std::optional<std::string_view> public_id() const noexcept;
  std::optional<std::string_view> system_id() const noexcept;

  // ---- the document node: the mode the tree builder set (no_quirks for every other node).
  QuirksMode quirks_mode() const noexcept;

 private:
  friend class Document;
  friend struct detail::ParentNode;
  friend struct detail::ElementNode;
  friend struct detail::TemplateNode;
  friend struct detail::RootNode;
  friend struct detail::DoctypeNode;

  Node(NodeKind kind, std::uint8_t bits, std::string_view text) noexcept;
  std::string_view text() const noexcept { return {data_, length_}; }
  bool has_children() const noexcept {
    return kind_ == NodeKind::element || kind_ == NodeKind::document ||
           kind_ == NodeKind::fragment;
  }

  NodeKind kind_;
  // Elements: the namespace in the low two bits, kTemplate above. Text nodes: kOwnedText
  // when data_ is a growable buffer in the arena (its capacity in the four bytes before it).
  // DOCTYPE nodes: which of the three fields are present.
  std::uint8_t bits_;
  tags::TagId tag_id_ = tags::TagId::unknown;
  std::uint32_t length_;
  const char* data_;  // text or comment data, element local name, DOCTYPE name
  Node* parent_ = nullptr;
  Node* previous_ = nullptr;
  Node* next_ = nullptr;
};

// The children of a node, in order: `for (const Node& child : children(node))`.
class ChildRange {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Node;
    using difference_type = std::ptrdiff_t;
    using pointer = const Node*;
    using reference = const Node&;
    iterator() = default;
    explicit iterator(const Node* node) noexcept : node_(node) {}
    const Node& operator*() const noexcept { return *node_; }
    const Node* operator->() const noexcept { return node_; }
    iterator& operator++() noexcept {
      node_ = node_->next_sibling();
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator&) const = default;

   private:
    const Node* node_ = nullptr;
  };
  explicit ChildRange(const Node& node) noexcept : first_(node.first_child()) {}
  iterator begin() const noexcept { return iterator(first_); }
  iterator end() const noexcept { return iterator(); }

 private:
  const Node* first_;
};
inline ChildRange children(const Node& node) noexcept { return ChildRange(node); }

// The node after `node` in tree order within the subtree of `root` (children before the next
// sibling), or nullptr after the last one. Template contents are not entered.
const Node* next_in_tree_order(const Node* node, const Node* root) noexcept;

// The data of every text node beneath `node` (of `node` itself when it is a text or comment
// node), in tree order, appended to `out`: the DOM's textContent. Template contents are not
// included, as they are not children.
void append_text_content(const Node& node, std::string& out);
std::string text_content(const Node& node);

// The owner of a tree and the construction operations the tree builder uses.
//
// Preconditions of the linking operations (not checked beyond the kinds): every node belongs
// to this Document, and a node never becomes a descendant of itself. A node that is already in
// the tree is taken out of its place first, as the DOM does on insertion.
class Document {
 public:
  Document();
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;

  // The document node, created with the Document.
  Node* document() noexcept;
  const Node* document() const noexcept;
  void set_quirks_mode(QuirksMode mode) noexcept;

  // An element with no attributes, or with a copy of `attributes` (the strings are not
  // copied). An HTML `template` gets its empty content fragment.
  Node* create_element(Namespace name_space, std::string_view local_name,
                       tags::TagId tag_id = tags::TagId::unknown,
                       std::span<const Attribute> attributes = {});
  Node* create_text(std::string_view data);
  Node* create_comment(std::string_view data);
  Node* create_doctype(std::optional<std::string_view> name,
                       std::optional<std::string_view> public_id,
                       std::optional<std::string_view> system_id);
  // A fragment without host, the root of a fragment parse.
  Node* create_fragment();

  // `child` becomes the last child of `parent` (a document, fragment or element).
  void append_child(Node* parent, Node* child);
  // `child` goes into `parent` just before `reference`, a child of `parent`; at the end when
  // `reference` is nullptr.
  void insert_before(Node* parent, Node* child, Node* reference);
  // Takes `child` out of its parent; nothing happens when it has none.
  void remove(Node* child) noexcept;
  // Every child of `from` becomes, in order, a child of `to`, after its present children.
  void move_children(Node* from, Node* to);
  // A copy of `node` and of every node beneath it, the contents of templates included (the
  // DOM's clone with its subtree); the copy has no parent. The copies share the original's
  // texts, names and attribute strings, as those outlive the Document unchanged. A document node
  // cannot be copied. Iterative: a deep subtree costs time and memory linear in its size.
  Node* clone(const Node* node);

  // Inserts `text` where insert_before would put a node: appended to the text node just before
  // that place when there is one, otherwise as a new text node. Returns the text node. Text
  // that directly continues the node's bytes (the next stretch of the same page) extends it in
  // place; any other text moves the node's text to a buffer in the arena that grows by
  // doubling, so a run of appends costs time and memory linear in its length.
  Node* insert_text(Node* parent, Node* reference, std::string_view text);
  Node* append_text(Node* parent, std::string_view text) {
    return insert_text(parent, nullptr, text);
  }

  // Appends an attribute to the element, without looking for one of the same name.
  void append_attribute(Node* element, const Attribute& attribute);
  // Appends the attribute unless the element has one with the same namespace and local name
  // (what a second `html` or `body` start tag does); true when appended. An element that has
  // many attributes gets a name index on its first such call, so that merging many attributes
  // into it stays linear.
  bool add_attribute_if_missing(Node* element, const Attribute& attribute);
  // Replaces the value of the element's attribute of the same namespace and local name, or
  // appends the attribute when it has none.
  void set_attribute(Node* element, const Attribute& attribute);

  // Copies bytes into the arena; the view lives as long as the Document.
  std::string_view keep(std::string_view bytes);

 private:
  Attribute* find_same(Node* element, const Attribute& attribute);
  void push_attribute(detail::ElementNode* element, const Attribute& attribute);
  std::string_view own_text(Node* text_node, std::string_view more);

  // Held by pointer so that the nodes keep their arena when the Document moves.
  std::unique_ptr<detail::DocumentStorage> storage_;
};

}  // namespace dom

#include "dom/node_inline.hpp"
