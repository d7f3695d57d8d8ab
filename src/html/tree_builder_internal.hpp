#pragma once
// The tree builder's state and its shared steps, used by tree_builder.cpp (the stack of open
// elements, scopes, active formatting elements, the adoption agency, node insertion), by
// insertion_modes.cpp (the rules of each insertion mode) and by selected_content.cpp (the
// selected option of each select and its copy in the select's selectedcontent).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <string_view>
#include <vector>

#include "dom/node.hpp"
#include "tags/tag_id.hpp"
#include "html/tokenizer.hpp"
#include "html/tree_builder.hpp"

namespace html::detail {

enum class Mode : std::uint8_t {
  initial,
  before_html,
  before_head,
  in_head,
  in_head_noscript,
  after_head,
  in_body,
  text,
  in_table,
  in_table_text,
  in_caption,
  in_column_group,
  in_table_body,
  in_row,
  in_cell,
  in_template,
  after_body,
  in_frameset,
  after_frameset,
  after_after_body,
  after_after_frameset,
};

// The token being processed. Characters may be consumed in part: `data` is what is left.
struct Tok {
  TokenKind kind = TokenKind::end_of_file;
  std::string_view name;
  TagId tag = TagId::unknown;
  bool self_closing = false;
  std::span<const Attribute> attributes;
  std::string_view data;
  const Token* source = nullptr;
  bool reprocess = false;  // set by a rule: process the (rest of the) token again
};

enum class Scope : std::uint8_t { normal, list_item, button, table };
inline constexpr std::size_t kScopeCount = 4;

inline bool is_whitespace(char c) noexcept {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
inline std::size_t leading_whitespace(std::string_view text) noexcept {
  std::size_t n = 0;
  while (n < text.size() && is_whitespace(text[n])) ++n;
  return n;
}
inline bool all_whitespace(std::string_view text) noexcept {
  return leading_whitespace(text) == text.size();
}

// An entry of the list of active formatting elements; a marker has no element.
struct Formatting {
  dom::Node* element = nullptr;
  bool dropped = false;  // taken out by the adoption agency, until it compacts the list
};

class SelectedContent;

// The stack of open elements, indexed so that its searches take constant time however deep the
// stack is: the positions of the open HTML elements of each tag id, of the other elements by
// (lower-cased) name, of the HTML elements, of the special elements and of the elements that
// bound each scope. Pushing and popping keep the indexes; a change in the middle (adoption
// agency, frameset) redoes them from the changed position up.
class OpenElements {
 public:
  using const_iterator = std::vector<dom::Node*>::const_iterator;
  using const_reverse_iterator = std::vector<dom::Node*>::const_reverse_iterator;

  bool empty() const noexcept { return nodes_.empty(); }
  std::size_t size() const noexcept { return nodes_.size(); }
  dom::Node* back() const noexcept { return nodes_.back(); }
  dom::Node* operator[](std::size_t i) const noexcept { return nodes_[i]; }
  const_iterator begin() const noexcept { return nodes_.begin(); }
  const_iterator end() const noexcept { return nodes_.end(); }
  const_reverse_iterator rbegin() const noexcept { return nodes_.rbegin(); }
  const_reverse_iterator rend() const noexcept { return nodes_.rend(); }

  void push_back(dom::Node* node);
  // Pops the current node; an option or selectedcontent popped is reported to the watcher, if
  // one is set.
  void pop_back();
  void set_watcher(SelectedContent* watcher) noexcept { watcher_ = watcher; }
  void resize(std::size_t size) {
    while (nodes_.size() > size) pop_back();
  }
  void erase(std::size_t i);
  // Erases the entries at `positions`, given in descending order, with one reindexing.
  void erase_all(const std::vector<std::size_t>& positions);
  void insert(std::size_t i, dom::Node* node);
  void replace(std::size_t i, dom::Node* node);

  // The position of the topmost open HTML element with this id; -1 when there is none.
  std::ptrdiff_t last_position(TagId id) const noexcept {
    return top(positions_[static_cast<std::size_t>(id)]);
  }
  bool contains(TagId id) const noexcept { return last_position(id) >= 0; }
  // The topmost HTML element without an id of this name, or foreign element whose lower-cased
  // name this is; -1 when there is none.
  std::ptrdiff_t last_named(std::string_view name, bool html) const noexcept;
  // The position of the topmost element that bounds the scope; -1 when there is none.
  std::ptrdiff_t boundary(Scope scope) const noexcept {
    return top(boundaries_[static_cast<std::size_t>(scope)]);
  }
  std::ptrdiff_t last_special() const noexcept { return top(special_); }
  std::ptrdiff_t last_html() const noexcept { return top(html_); }
  // The position of `node`, searched from the top; -1 when it is not open.
  std::ptrdiff_t position(const dom::Node* node) const noexcept;

 private:
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept {
      return std::hash<std::string_view>()(name);
    }
  };
  using NameIndex =
      std::unordered_map<std::string, std::vector<std::uint32_t>, NameHash, std::equal_to<>>;

  static std::ptrdiff_t top(const std::vector<std::uint32_t>& positions) noexcept {
    return positions.empty() ? -1 : static_cast<std::ptrdiff_t>(positions.back());
  }
  // The index a node without an HTML tag id is found in, and its key there.
  std::vector<std::uint32_t>& named_positions(const dom::Node* node);
  void add_to_indexes(std::size_t i);
  void reindex_from(std::size_t i);

  std::vector<dom::Node*> nodes_;
  std::vector<std::uint32_t> positions_[kTagIdCount];
  std::vector<std::uint32_t> boundaries_[kScopeCount];
  std::vector<std::uint32_t> special_;
  std::vector<std::uint32_t> html_;
  NameIndex html_named_;
  NameIndex foreign_named_;
  std::string key_;
  SelectedContent* watcher_ = nullptr;
};

// The selected option of each select, followed as the parser inserts and closes elements, and
// the copy of its content that the select's first selectedcontent element shows.
//
// Rules kept (those of a select without `multiple`): an option inserted with `selected` becomes
// the selected one; one inserted without it becomes selected when none is, it is not disabled
// and the select has a display size of 1. An option belongs to the nearest select around it,
// unless a datalist, hr, option or second optgroup lies between. When the selected option is
// popped, its children are copied into the select's first selectedcontent (replacing what was
// there), unless that element is disabled: below an option or selectedcontent, or in a select
// within a select. A selectedcontent inserted outside template contents takes a copy of the
// selected option at once, and empties the select's later selectedcontent elements. A select
// with `multiple` has no selectedcontent to fill, so its options are not followed.
//
// Where an element is is recorded when it is inserted, from its parent's record, so each step
// takes constant time however deep the page is.
// FIXME: the adoption agency's moves are not followed: an element it moves keeps the select it
// had, and an option it moves out of or into a select does not leave or join its options. Nor
// are the nodes a copy adds to or removes from a selectedcontent: an option among them does
// not join or leave the select's options. The first selectedcontent is the first inserted,
// which is the first in tree order unless foster parenting put a later one before it; the
// later ones that are emptied are those of the select itself, not of a select within it.
class SelectedContent {
 public:
  SelectedContent(dom::Document& document, const OpenElements& open) noexcept
      : doc_(document), open_(open) {}

  // The parser inserted `element` as a child of `parent`.
  void inserted(dom::Node* element, const dom::Node* parent);
  // The adoption agency made `copy` to take the place of `original`.
  void replaced(const dom::Node* original, dom::Node* copy);
  // An option or selectedcontent element left the stack of open elements.
  void closed(const dom::Node* element);

 private:
  // Where the children of an element are, as far as selects go.
  struct Context {
    dom::Node* select = nullptr;         // the nearest select among the element and its ancestors
    dom::Node* option_select = nullptr;  // the select an option child belongs to; nullptr: none
    const dom::Node* optgroup = nullptr;  // the optgroup between that select and the child
    // A selectedcontent child is disabled: an option or selectedcontent is among the element
    // and its ancestors, or two selects are.
    bool disables = false;
  };
  struct Select {
    dom::Node* outer = nullptr;  // the nearest select around this one
    bool multiple = false;
    bool picks_first = false;  // an option inserted when none is selected becomes selected
    dom::Node* selected = nullptr;
    dom::Node* content = nullptr;  // the first selectedcontent inside the select
    bool content_disabled = false;
    // `content` holds a copy of `selected` that the parser can no longer make stale: both are
    // closed. Spares copying the same option again for every further selectedcontent.
    bool content_current = false;
    // The select's other selectedcontent elements, while they are open and may gain children.
    std::vector<dom::Node*> others;
  };

  void option_inserted(dom::Node* option, const Context& around);
  void content_inserted(dom::Node* content, const Context& around);
  void refresh(Select& select);
  // Replaces the children of `content` with copies of the children of `option` (none when
  // `option` is nullptr).
  void copy(const dom::Node* option, dom::Node* content);
  void clear(dom::Node* element) noexcept;
  bool is_open(const dom::Node* element) const noexcept { return unclosed_.contains(element); }

  dom::Document& doc_;
  const OpenElements& open_;
  // Only elements with a select, option or selectedcontent among their inclusive ancestors.
  std::unordered_map<const dom::Node*, Context> contexts_;
  std::unordered_map<const dom::Node*, Select> selects_;
  // The select each option belongs to, for the selects that are followed.
  std::unordered_map<const dom::Node*, dom::Node*> owners_;
  // The options of owners_ and the selectedcontent elements inside a select that are still on
  // the stack of open elements.
  std::unordered_set<const dom::Node*> unclosed_;
};

class TreeBuilder {
 public:
  TreeBuilder(dom::Document& document, std::string_view input, Options options);

  void run();
  void start_fragment(const FragmentContext& context);
  dom::Node* finish_fragment();

  // ---- per-mode rules (insertion_modes.cpp)
  void dispatch(Tok& t);
  void process_in(Mode mode, Tok& t);
  void initial(Tok& t);
  void before_html(Tok& t);
  void before_head(Tok& t);
  void in_head(Tok& t);
  void in_head_noscript(Tok& t);
  void after_head(Tok& t);
  void in_body(Tok& t);
  void in_body_start_tag(Tok& t);
  void in_body_end_tag(Tok& t);
  void in_body_characters(Tok& t);
  void any_other_end_tag(Tok& t);
  void text(Tok& t);
  void in_table(Tok& t);
  void in_table_text(Tok& t);
  void in_caption(Tok& t);
  void in_column_group(Tok& t);
  void in_table_body(Tok& t);
  void in_row(Tok& t);
  void in_cell(Tok& t);
  void in_template(Tok& t);
  void after_body(Tok& t);
  void in_frameset(Tok& t);
  void after_frameset(Tok& t);
  void after_after_body(Tok& t);
  void after_after_frameset(Tok& t);

  // ---- foreign content (foreign_content.cpp)
  dom::Node* adjusted_current() const noexcept;
  static bool mathml_text_integration_point(const dom::Node* node) noexcept;
  static bool html_integration_point(const dom::Node* node) noexcept;
  // Whether the token goes to the insertion mode rather than to the foreign-content rules.
  bool in_html_content(const Tok& t) const noexcept;
  dom::Node* insert_foreign(const Tok& t, dom::Namespace name_space);
  void in_foreign_content(Tok& t);

  // ---- shared steps (tree_builder.cpp)
  std::string_view keep(std::string_view text);
  dom::Node* current() const noexcept { return open_.back(); }
  bool current_is(TagId id) const noexcept { return is(open_.back(), id); }
  static bool is(const dom::Node* node, TagId id) noexcept {
    return node->name_space() == dom::Namespace::html &&
           node->tag_id() == id;
  }
  static TagId id_of(const dom::Node* node) noexcept {
    return node->name_space() == dom::Namespace::html ? static_cast<TagId>(node->tag_id())
                                                      : TagId::unknown;
  }
  static bool is_special(const dom::Node* node) noexcept;

  struct Place {
    dom::Node* parent;
    dom::Node* before;
  };
  Place appropriate_place(dom::Node* override_target = nullptr);
  void insert_at(Place place, dom::Node* node);
  dom::Node* create_for(const Tok& t, dom::Namespace name_space, dom::Node* intended_parent);
  // Records where the element's start tag is, when Options::element_offsets asks for it.
  void note_offset(const Tok& t, const dom::Node* element);
  dom::Node* insert_html(const Tok& t);
  dom::Node* insert_html_named(TagId id);  // an element the rules imply, without attributes
  void insert_characters(std::string_view text);
  void insert_comment(const Tok& t, dom::Node* parent = nullptr);
  void parse_text_element(const Tok& t, State state);

  bool in_scope(TagId id, Scope scope) const noexcept;
  bool in_scope_node(const dom::Node* node, Scope scope) const noexcept;
  bool heading_in_scope() const noexcept;
  bool table_body_in_table_scope() const noexcept;
  void pop_until(TagId id);               // pops up to and including the HTML element `id`
  void pop_until_node(const dom::Node* node);
  void pop_until_heading();
  bool on_stack(const dom::Node* node) const noexcept;
  void remove_from_stack(const dom::Node* node);
  void generate_implied_end_tags(TagId except = TagId::unknown);
  void generate_all_implied_end_tags_thoroughly();
  void close_p_element();
  void close_p_if_in_button_scope();
  void clear_stack_to(std::initializer_list<TagId> ids);

  void push_formatting(dom::Node* element);
  void push_marker() { formatting_.push_back({}); }
  void clear_formatting_to_marker();
  void reconstruct_formatting();
  int formatting_index(const dom::Node* node) const noexcept;
  void remove_formatting(const dom::Node* node);
  // Runs the adoption agency for the end tag (or the `a`/`nobr` start tag) `t`; false when the
  // token is to be handled as any other end tag.
  bool adoption_agency(const Tok& t);

  void reset_insertion_mode();
  void stop_parsing() { stopped_ = true; }
  void close_cell();
  void apply_doctype(const Tok& t);

  dom::Document& doc_;
  std::string_view input_;
  Options options_;
  Tokenizer tokenizer_;
  dom::Node* root_ = nullptr;  // the document node, or the root `html` of a fragment parse
  OpenElements open_;
  SelectedContent selected_content_{doc_, open_};
  std::vector<Formatting> formatting_;
  std::vector<Mode> template_modes_;
  std::vector<char> table_text_;  // pending characters of the in-table-text mode
  bool table_text_has_other_ = false;
  Mode mode_ = Mode::initial;
  Mode original_mode_ = Mode::initial;
  dom::Node* head_ = nullptr;
  dom::Node* form_ = nullptr;
  dom::Node* context_ = nullptr;  // fragment parse: the context element
  bool frameset_ok_ = true;
  bool foster_parenting_ = false;
  bool stopped_ = false;
  bool fragment_ = false;
  bool quirks_ = false;
  bool skip_newline_ = false;  // a line feed right after <pre>, <listing>, <textarea> is dropped
  std::vector<dom::Attribute> attribute_buffer_;
  // Scratch of the adoption agency.
  std::unordered_map<const dom::Node*, std::size_t> entry_of_;
  std::vector<std::size_t> erased_positions_;
};

}  // namespace html::detail
