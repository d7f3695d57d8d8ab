#include "document_model/node.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include <sys/mman.h>

#include "document_model/node_internal.hpp"
#include "support/call_chain.hpp"

namespace document_model {

namespace detail {

namespace {

// Blocks double up to 256 KB. Once an arena holds 2 MB, its further blocks take the size of a
// huge page, aligned to it and offered to the kernel as huge pages, so that a large tree costs
// one page fault per 2 MB instead of one per 4 KB; a smaller tree keeps small pages and no
// partly used huge page.
constexpr std::size_t kLargestSmallBlock = 256 * 1024;
constexpr std::size_t kHugeBlock = std::size_t{2} << 20;
constexpr std::align_val_t kHugePageAlignment{kHugeBlock};

void* allocate_block(std::size_t size) {
  if (size < kHugeBlock) return ::operator new(size);
  void* block = ::operator new(size, kHugePageAlignment);
#if defined(MADV_HUGEPAGE)
  ::madvise(block, size, MADV_HUGEPAGE);  // advice only: ignored where unsupported
#endif
  return block;
}

void free_block(void* block, std::size_t size) noexcept {
  if (size < kHugeBlock) {
    ::operator delete(block);
  } else {
    ::operator delete(block, kHugePageAlignment);
  }
}

}  // namespace

Arena::~Arena() {
  for (Block* chain : {current_, oversized_}) {
    while (chain != nullptr) {
      Block* previous = chain->previous;
      free_block(chain, chain->size);
      chain = previous;
    }
  }
}

void* Arena::allocate_in_new_block(std::size_t size, std::size_t alignment) {
  const std::size_t needed = sizeof(Block) + alignment + size;
  auto align_up = [alignment](std::uintptr_t at) {
    return (at + alignment - 1) & ~(alignment - 1);
  };
  if (needed > next_block_size_ / 4) {
    // A large request gets a block of its own; the current block stays in use.
    auto* block = static_cast<Block*>(allocate_block(needed));
    *block = {oversized_, needed};
    oversized_ = block;
    reserved_ += needed;
    return reinterpret_cast<void*>(align_up(reinterpret_cast<std::uintptr_t>(block + 1)));
  }
  auto* block = static_cast<Block*>(allocate_block(next_block_size_));
  *block = {current_, next_block_size_};
  current_ = block;
  reserved_ += next_block_size_;
  const std::uintptr_t start = align_up(reinterpret_cast<std::uintptr_t>(block + 1));
  limit_ = reinterpret_cast<std::uintptr_t>(block) + next_block_size_;
  cursor_ = start + size;
  next_block_size_ = reserved_ >= kHugeBlock ? kHugeBlock
                                              : std::min(next_block_size_ * 2, kLargestSmallBlock);
  return reinterpret_cast<void*>(start);
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Construction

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
  detail::Arena& nodes = storage().nodes;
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

// ---------------------------------------------------------------------------------------------
// Reading. Each recursive routine holds one frame per element level and appends to the one
// result its caller passed down.

namespace {

bool is_text_like(NodeKind kind) noexcept {
  return kind == NodeKind::text || kind == NodeKind::verbatim_text;
}

void gather_children(const Node& element, std::string& out) {
  support::Frame frame("gathered_text");
  for (const Node* child = element.first_child(); child != nullptr; child = child->next_sibling()) {
    switch (child->kind()) {
      case NodeKind::text:
      case NodeKind::entity:
        out += child->text();
        break;
      case NodeKind::element:
        if (child->first_child() != nullptr) gather_children(*child, out);
        break;
      case NodeKind::verbatim_text:
      case NodeKind::cdata:
      case NodeKind::comment:
        break;
    }
  }
}

// Escape tables: 0 keeps the byte, anything else indexes kReplacements.
constexpr std::string_view kReplacements[] = {"", "&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
using EscapeTable = std::array<std::uint8_t, 256>;

constexpr EscapeTable make_escape_table(bool escape_apostrophe) {
  EscapeTable table{};
  table['&'] = 1;
  table['<'] = 2;
  table['>'] = 3;
  table['"'] = 4;
  if (escape_apostrophe) table['\''] = 5;
  return table;
}

constexpr EscapeTable kTextBodyEscapes = make_escape_table(true);
constexpr EscapeTable kAttributeValueEscapes = make_escape_table(false);

void append_escaped(std::string& out, std::string_view text, const EscapeTable& table) {
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint8_t code = table[static_cast<unsigned char>(text[i])];
    if (code == 0) continue;
    out.append(text.data() + run_start, i - run_start);
    out += kReplacements[code];
    run_start = i + 1;
  }
  out.append(text.data() + run_start, text.size() - run_start);
}

// A line feed when `newline` is on, then `indent` spaces.
void append_break(std::string& out, std::size_t indent, bool newline) {
  if (newline) out += '\n';
  out.append(indent, ' ');
}

void write_element(const Node& element, std::size_t indent, bool newline, bool follows_text,
                   std::string& out);

void write_node(const Node& node, std::size_t indent, bool newline, bool follows_text,
                std::string& out) {
  switch (node.kind()) {
    case NodeKind::text:
      append_escaped(out, node.text(), kTextBodyEscapes);
      break;
    case NodeKind::verbatim_text:
      out += node.text();
      break;
    case NodeKind::comment:
      out += "<!-- ";
      append_escaped(out, node.text(), kTextBodyEscapes);
      out += " -->";
      break;
    case NodeKind::cdata:
      out += "<![CDATA[";
      out += node.text();
      out += "]]>";
      break;
    case NodeKind::entity:
      out += '&';
      out += node.text();
      out += ';';
      break;
    case NodeKind::element:
      write_element(node, indent, newline, follows_text, out);
      break;
  }
}

void write_element(const Node& element, std::size_t indent, bool newline, bool follows_text,
                   std::string& out) {
  support::Frame frame("text_form");
  if (indent > 0 && !follows_text) append_break(out, indent, newline);
  // Inline when a child carries text (an empty text node counts; comments and CDATA do not).
  bool is_inline = false;
  for (const Node* child = element.first_child(); child != nullptr; child = child->next_sibling()) {
    const NodeKind kind = child->kind();
    if (is_text_like(kind) || kind == NodeKind::entity) {
      is_inline = true;
      break;
    }
  }
  out += '<';
  out += element.tag();
  if (const AttributeTable* attributes = element.attributes(); attributes != nullptr) {
    attributes->for_each([&out](std::string_view name, std::string_view value) {
      out += ' ';
      out += name;
      out += "=\"";
      append_escaped(out, value, kAttributeValueEscapes);
      out += '"';
    });
  }
  if (element.first_child() == nullptr) {
    out += " />";
    return;
  }
  out += '>';
  const std::size_t child_indent = is_inline ? indent : indent + 2;
  const bool child_newline = newline && !is_inline;
  bool child_follows_text = false;
  for (const Node* child = element.first_child(); child != nullptr; child = child->next_sibling()) {
    write_node(*child, child_indent, child_newline, child_follows_text, out);
    child_follows_text = is_text_like(child->kind());
  }
  if (!is_inline) append_break(out, indent, newline);
  out += "</";
  out += element.tag();
  out += '>';
}

}  // namespace

void descendant_search(const Node& start, std::string_view tag, std::vector<const Node*>& out) {
  visit_descendants(start, tag, [&out](const Node& element) { out.push_back(&element); });
}

void append_gathered_text(const Node& node, std::string& out) {
  switch (node.kind()) {
    case NodeKind::text:
    case NodeKind::entity:
      out += node.text();
      break;
    case NodeKind::element:
      gather_children(node, out);
      break;
    case NodeKind::verbatim_text:
    case NodeKind::cdata:
    case NodeKind::comment:
      break;
  }
}

std::string gathered_text(const Node& node) {
  std::string out;
  append_gathered_text(node, out);
  return out;
}

void append_text_form(const Node& node, std::string& out) { write_node(node, 0, true, false, out); }

std::string text_form(const Node& node) {
  std::string out;
  append_text_form(node, out);
  return out;
}

}  // namespace document_model
