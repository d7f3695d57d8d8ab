#include "lenient/html_parser.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "lenient/markup_tokenizer.hpp"
#include "lenient/named_references.hpp"
#include "support/call_chain.hpp"

namespace lenient {
namespace {

// The rows of the implicit-close table: an open element of a row's tags is ended by a start
// tag of that row's closers.
enum CloseRow : std::uint8_t {
  kNoRow = 0,
  kParagraphRow = 1 << 0,    // p, input, option:  li p dt dd input option
  kListItemRow = 1 << 1,     // dd, dt, li:        li dt dd input option
  kCellRow = 1 << 2,         // td, th:            tr td th tfoot thead
  kTableRowRow = 1 << 3,     // tr:                tr
  kOptionGroupRow = 1 << 4,  // optgroup:          option optgroup
};

// What the builder needs to know of a tag (in lower case).
struct TagInfo {
  bool is_void = false;
  std::uint8_t row = kNoRow;     // the element's own row
  std::uint8_t closes = kNoRow;  // the rows whose open elements a start tag of it ends
};

inline char to_lower_ascii(char byte) noexcept {
  return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + ('a' - 'A')) : byte;
}

constexpr std::size_t kLongestKnownTag = 8;

// A tag of at most eight bytes packed into an integer, first byte lowest; names never hold a
// 0x00 byte, so the packing tells every such tag apart.
constexpr std::uint64_t packed(std::string_view lower_tag) noexcept {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < lower_tag.size(); ++i) {
    value |= std::uint64_t{static_cast<unsigned char>(lower_tag[i])} << (8 * i);
  }
  return value;
}

// The info of a tag name as written (any letter case).
TagInfo classify(std::string_view name) noexcept {
  if (name.empty() || name.size() > kLongestKnownTag) return {};
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    key |= std::uint64_t{static_cast<unsigned char>(to_lower_ascii(name[i]))} << (8 * i);
  }
  constexpr TagInfo kVoid{true, kNoRow, kNoRow};
  switch (key) {
    case packed("area"):
    case packed("base"):
    case packed("basefont"):
    case packed("br"):
    case packed("col"):
    case packed("frame"):
    case packed("hr"):
    case packed("img"):
    case packed("isindex"):
    case packed("link"):
    case packed("meta"):
    case packed("param"):
    case packed("source"):
    case packed("wbr"):
      return kVoid;
    case packed("p"):
      return {false, kParagraphRow, kParagraphRow};
    case packed("input"):
      return {false, kParagraphRow, kParagraphRow | kListItemRow};
    case packed("option"):
      return {false, kParagraphRow, kParagraphRow | kListItemRow | kOptionGroupRow};
    case packed("li"):
    case packed("dt"):
    case packed("dd"):
      return {false, kListItemRow, kParagraphRow | kListItemRow};
    case packed("td"):
    case packed("th"):
      return {false, kCellRow, kCellRow};
    case packed("tfoot"):
    case packed("thead"):
      return {false, kNoRow, kCellRow};
    case packed("tr"):
      return {false, kTableRowRow, kCellRow | kTableRowRow};
    case packed("optgroup"):
      return {false, kOptionGroupRow, kOptionGroupRow};
    default:
      return {};
  }
}

// `name` equals `lower_tag` ignoring ASCII case; `lower_tag` is already in lower case.
bool matches_tag(std::string_view name, std::string_view lower_tag) noexcept {
  if (name.size() != lower_tag.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (to_lower_ascii(name[i]) != lower_tag[i]) return false;
  }
  return true;
}

class TreeBuilder {
 public:
  TreeBuilder(std::string_view page, Tree& tree) noexcept : tokenizer_(page), tree_(tree) {}

  const Node& build_page();

 private:
  Node* build_node();
  // Whether a start tag's attributes follow it as tokens.
  enum class AttributeList { none, follows };
  Node* build_element(AttributeList attributes, TagInfo info);
  void read_attribute_list(AttributeTable& table);
  void read_content(Node* element, std::string_view tag, TagInfo info);
  // The token's text, copied into the tree when it lives in the tokenizer's buffer.
  std::string_view kept_text(const Token& token) {
    return token.text_is_transient ? tree_.keep(token.text) : token.text;
  }
  std::string_view lower_case_tag(std::string_view name);

  MarkupTokenizer tokenizer_;
  Tree& tree_;
  std::string lower_;  // scratch for lower-casing a tag
};

const Node& TreeBuilder::build_page() {
  tokenizer_.advance();
  if (tokenizer_.kind() == TokenKind::processing_instruction &&
      tokenizer_.current().name == "xml") {
    tokenizer_.advance();
  }
  if (tokenizer_.kind() == TokenKind::declaration) tokenizer_.advance();
  Node* wrapper = tree_.create_element("document");
  while (tokenizer_.kind() != TokenKind::end_of_input) {
    const std::size_t position = tokenizer_.position();
    if (Node* node = build_node()) tree_.append_child(wrapper, node);
    // An end tag that no open element took, or a token read without consuming a byte.
    if (tokenizer_.position() == position) tokenizer_.advance();
  }
  return wrapper->child_count() == 1 ? *wrapper->first_child() : *wrapper;
}

// Builds the node for the current token, or nothing, and advances past what it used. An end
// tag and the end of input are left current.
Node* TreeBuilder::build_node() {
  const Token& token = tokenizer_.current();
  Node* node = nullptr;
  switch (token.kind) {
    case TokenKind::character_data:
    case TokenKind::white_space:
      node = tree_.create_text(kept_text(token));
      break;
    case TokenKind::comment:
      node = tree_.create_comment(kept_text(token));
      break;
    case TokenKind::cdata_section:
      node = tree_.create_cdata(kept_text(token));
      break;
    case TokenKind::named_reference: {
      const std::string_view text = find_named_reference(token.name);
      if (!text.empty()) node = tree_.create_text(text);
      break;
    }
    case TokenKind::start_tag:
      return build_element(AttributeList::none, classify(token.name));
    case TokenKind::start_tag_with_attributes:
      return build_element(AttributeList::follows, classify(token.name));
    case TokenKind::end_tag:
    case TokenKind::end_of_input:
      return nullptr;
    case TokenKind::processing_instruction:
    case TokenKind::declaration:
    case TokenKind::error:
    case TokenKind::attribute:
    case TokenKind::tag_end:
      break;
  }
  tokenizer_.advance();
  return node;
}

std::string_view TreeBuilder::lower_case_tag(std::string_view name) {
  std::size_t i = 0;
  while (i < name.size() && !(name[i] >= 'A' && name[i] <= 'Z')) ++i;
  if (i == name.size()) return name;  // already lower case: a view of the page
  lower_.assign(name);
  for (; i < lower_.size(); ++i) lower_[i] = to_lower_ascii(lower_[i]);
  return tree_.keep(lower_);
}

Node* TreeBuilder::build_element(AttributeList attributes, TagInfo info) {
  const std::string_view name = tokenizer_.current().name;
  const std::string_view tag = lower_case_tag(name);
  Node* element = tree_.create_element(tag);
  tokenizer_.advance();
  if (attributes == AttributeList::follows) {
    read_attribute_list(*tree_.attach_attribute_table(element));
  }
  read_content(element, tag, info);
  return element;
}

// Up to the tag end; an error or any other token also ends the list and is passed over. The
// table is then settled: nothing reads it before its last attribute is stored.
void TreeBuilder::read_attribute_list(AttributeTable& table) {
  for (;;) {
    const Token& token = tokenizer_.current();
    const bool is_attribute = token.kind == TokenKind::attribute;
    if (is_attribute) table.store(token.name, kept_text(token));
    tokenizer_.advance();
    if (!is_attribute) break;
  }
  table.settle();
}

void TreeBuilder::read_content(Node* element, std::string_view tag, TagInfo info) {
  support::Frame frame("read_element_content");
  if (info.is_void) {
    const Token& token = tokenizer_.current();
    if (token.kind != TokenKind::end_tag || !matches_tag(token.name, tag)) return;
  }
  for (;;) {
    const Token& token = tokenizer_.current();
    switch (token.kind) {
      case TokenKind::start_tag:
      case TokenKind::start_tag_with_attributes: {
        // A start tag that ends this element is left for the enclosing one, which tests it
        // against its own row.
        const TagInfo started = classify(token.name);
        if ((started.closes & info.row) != 0) return;
        const AttributeList attributes = token.kind == TokenKind::start_tag_with_attributes
                                             ? AttributeList::follows
                                             : AttributeList::none;
        tree_.append_child(element, build_element(attributes, started));
        break;
      }
      case TokenKind::end_tag:
        if (matches_tag(token.name, tag)) {
          tokenizer_.advance();
          return;
        }
        // Another element's end tag ends this one. End tags and white space after it are
        // skipped, up to and with this element's own end tag. Any other token stops the
        // skipping and is left for the enclosing element.
        for (;;) {
          tokenizer_.advance();
          const Token& next = tokenizer_.current();
          if (next.kind == TokenKind::white_space) continue;
          if (next.kind != TokenKind::end_tag) return;
          if (matches_tag(next.name, tag)) {
            tokenizer_.advance();
            return;
          }
        }
      case TokenKind::end_of_input:
        return;
      default:
        if (Node* child = build_node()) tree_.append_child(element, child);
    }
  }
}

}  // namespace

const Node& parse_page(std::string_view page, Tree& tree) {
  TreeBuilder builder(page, tree);
  return builder.build_page();
}

Document::Document(std::string page)
    : page_(std::make_unique<const std::string>(std::move(page))),
      root_(&lenient::parse_page(*page_, tree_)) {}

Document parse_page(std::string page) { return Document(std::move(page)); }

}  // namespace lenient
