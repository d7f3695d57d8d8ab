#include "html/tree_builder.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "html/input_stream.hpp"
#include "html/tree_builder_internal.hpp"

namespace html {

namespace detail {

namespace {

constexpr std::array<bool, kTagIdCount> make_table(std::initializer_list<TagId> ids) {
  std::array<bool, kTagIdCount> table{};
  for (TagId id : ids) table[static_cast<std::size_t>(id)] = true;
  return table;
}

constexpr auto kSpecial = make_table({
    TagId::address, TagId::applet, TagId::area, TagId::article, TagId::aside, TagId::base,
    TagId::basefont, TagId::bgsound, TagId::blockquote, TagId::body, TagId::br, TagId::button,
    TagId::caption, TagId::center, TagId::col, TagId::colgroup, TagId::dd, TagId::details,
    TagId::dir, TagId::div, TagId::dl, TagId::dt, TagId::embed, TagId::fieldset,
    TagId::figcaption, TagId::figure, TagId::footer, TagId::form, TagId::frame,
    TagId::frameset, TagId::h1, TagId::h2, TagId::h3, TagId::h4, TagId::h5, TagId::h6,
    TagId::head, TagId::header, TagId::hgroup, TagId::hr, TagId::html, TagId::iframe,
    TagId::img, TagId::input, TagId::keygen, TagId::li, TagId::link, TagId::listing,
    TagId::main, TagId::marquee, TagId::menu, TagId::meta, TagId::nav, TagId::noembed,
    TagId::noframes, TagId::noscript, TagId::object, TagId::ol, TagId::p, TagId::param,
    TagId::plaintext, TagId::pre, TagId::script, TagId::search, TagId::section, TagId::select,
    TagId::source, TagId::style, TagId::summary, TagId::table, TagId::tbody, TagId::td,
    TagId::template_, TagId::textarea, TagId::tfoot, TagId::th, TagId::thead, TagId::title,
    TagId::tr, TagId::track, TagId::ul, TagId::wbr, TagId::xmp});

// Boundaries of the default scope among HTML elements. A select bounds it too, so that inside a
// select the elements around it (a formatting element, a p, an li) stay out of reach.
constexpr auto kScopeBoundary =
    make_table({TagId::applet, TagId::caption, TagId::html, TagId::table, TagId::td, TagId::th,
                TagId::marquee, TagId::object, TagId::select, TagId::template_});

constexpr auto kImpliedEnd = make_table({TagId::dd, TagId::dt, TagId::li, TagId::optgroup,
                                         TagId::option, TagId::p, TagId::rb, TagId::rp,
                                         TagId::rt, TagId::rtc});

constexpr auto kImpliedEndThorough = make_table(
    {TagId::caption, TagId::colgroup, TagId::dd, TagId::dt, TagId::li, TagId::optgroup,
     TagId::option, TagId::p, TagId::rb, TagId::rp, TagId::rt, TagId::rtc, TagId::tbody,
     TagId::td, TagId::tfoot, TagId::th, TagId::thead, TagId::tr});

bool at(const std::array<bool, kTagIdCount>& table, TagId id) noexcept {
  return table[static_cast<std::size_t>(id)];
}

// The foreign elements that bound every scope and count as special.
bool foreign_boundary(const dom::Node* node) noexcept {
  const auto id = static_cast<TagId>(node->tag_id());
  if (node->name_space() == dom::Namespace::mathml) {
    return id == TagId::mi || id == TagId::mo || id == TagId::mn || id == TagId::ms ||
           id == TagId::mtext || id == TagId::annotation_xml;
  }
  if (node->name_space() == dom::Namespace::svg) {
    return id == TagId::foreignobject || id == TagId::desc || id == TagId::title;
  }
  return false;
}

bool scope_boundary(const dom::Node* node, Scope scope) noexcept {
  const TagId id = TreeBuilder::id_of(node);
  if (node->name_space() != dom::Namespace::html) {
    return scope != Scope::table && foreign_boundary(node);
  }
  switch (scope) {
    case Scope::normal: return at(kScopeBoundary, id);
    case Scope::list_item: return at(kScopeBoundary, id) || id == TagId::ol || id == TagId::ul;
    case Scope::button: return at(kScopeBoundary, id) || id == TagId::button;
    case Scope::table:
      return id == TagId::html || id == TagId::table || id == TagId::template_;
  }
  return false;
}

bool is_heading(TagId id) noexcept {
  return id == TagId::h1 || id == TagId::h2 || id == TagId::h3 || id == TagId::h4 ||
         id == TagId::h5 || id == TagId::h6;
}

}  // namespace

// ---- the stack of open elements

std::vector<std::uint32_t>& OpenElements::named_positions(const dom::Node* node) {
  if (node->name_space() == dom::Namespace::html) {
    const auto found = html_named_.find(node->local_name());
    if (found != html_named_.end()) return found->second;
    return html_named_[std::string(node->local_name())];
  }
  key_.assign(node->local_name());
  for (char& c : key_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return foreign_named_[key_];
}

void OpenElements::add_to_indexes(std::size_t i) {
  const dom::Node* node = nodes_[i];
  const auto at = static_cast<std::uint32_t>(i);
  const bool html = node->name_space() == dom::Namespace::html;
  if (html && node->tag_id() != TagId::unknown) {
    positions_[static_cast<std::size_t>(node->tag_id())].push_back(at);
  } else {
    named_positions(node).push_back(at);
  }
  if (html) html_.push_back(at);
  if (TreeBuilder::is_special(node)) special_.push_back(at);
  for (std::size_t scope = 0; scope < kScopeCount; ++scope) {
    if (scope_boundary(node, static_cast<Scope>(scope))) boundaries_[scope].push_back(at);
  }
}

void OpenElements::push_back(dom::Node* node) {
  nodes_.push_back(node);
  add_to_indexes(nodes_.size() - 1);
}

void OpenElements::pop_back() {
  const auto at = static_cast<std::uint32_t>(nodes_.size() - 1);
  const dom::Node* node = nodes_.back();
  if (node->name_space() == dom::Namespace::html && node->tag_id() != TagId::unknown) {
    positions_[static_cast<std::size_t>(node->tag_id())].pop_back();
  } else {
    named_positions(node).pop_back();
  }
  const auto drop = [at](std::vector<std::uint32_t>& positions) {
    if (!positions.empty() && positions.back() == at) positions.pop_back();
  };
  drop(html_);
  drop(special_);
  for (auto& positions : boundaries_) drop(positions);
  nodes_.pop_back();
  if (watcher_ != nullptr && node->name_space() == dom::Namespace::html &&
      (node->tag_id() == TagId::option || node->tag_id() == TagId::selectedcontent)) {
    watcher_->closed(node);
  }
}

// Drops every index entry at or above `i` and indexes the entries from `i` up again.
void OpenElements::reindex_from(std::size_t i) {
  const auto cut = [i](std::vector<std::uint32_t>& positions) {
    while (!positions.empty() && positions.back() >= i) positions.pop_back();
  };
  for (auto& positions : positions_) cut(positions);
  for (auto& positions : boundaries_) cut(positions);
  cut(special_);
  cut(html_);
  for (auto& [name, positions] : html_named_) cut(positions);
  for (auto& [name, positions] : foreign_named_) cut(positions);
  for (std::size_t j = i; j < nodes_.size(); ++j) add_to_indexes(j);
}

std::ptrdiff_t OpenElements::last_named(std::string_view name, bool html) const noexcept {
  const NameIndex& index = html ? html_named_ : foreign_named_;
  const auto found = index.find(name);
  return found == index.end() ? -1 : top(found->second);
}

void OpenElements::erase(std::size_t i) {
  nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(i));
  reindex_from(i);
}

void OpenElements::erase_all(const std::vector<std::size_t>& positions) {
  if (positions.empty()) return;
  // `positions` descends: compact upwards from the lowest one.
  std::size_t to = positions.back();
  std::size_t next = positions.size();  // positions[next - 1] is the next one to skip
  for (std::size_t from = positions.back(); from < nodes_.size(); ++from) {
    if (next > 0 && positions[next - 1] == from) {
      --next;
      continue;
    }
    nodes_[to++] = nodes_[from];
  }
  nodes_.resize(to);
  reindex_from(positions.back());
}

void OpenElements::insert(std::size_t i, dom::Node* node) {
  nodes_.insert(nodes_.begin() + static_cast<std::ptrdiff_t>(i), node);
  reindex_from(i);
}

void OpenElements::replace(std::size_t i, dom::Node* node) {
  nodes_[i] = node;
  reindex_from(i);
}

std::ptrdiff_t OpenElements::position(const dom::Node* node) const noexcept {
  if (node->name_space() == dom::Namespace::html && node->tag_id() != TagId::unknown) {
    const auto& positions = positions_[static_cast<std::size_t>(node->tag_id())];
    for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
      if (nodes_[*it] == node) return static_cast<std::ptrdiff_t>(*it);
    }
    return -1;
  }
  for (std::size_t i = nodes_.size(); i-- > 0;) {
    if (nodes_[i] == node) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

bool TreeBuilder::is_special(const dom::Node* node) noexcept {
  if (node->name_space() == dom::Namespace::html) return at(kSpecial, id_of(node));
  return foreign_boundary(node);
}

TreeBuilder::TreeBuilder(dom::Document& document, std::string_view input, Options options)
    : doc_(document), input_(input), options_(options), tokenizer_(input) {
  root_ = doc_.document();
  open_.set_watcher(&selected_content_);
}

std::string_view TreeBuilder::keep(std::string_view text) {
  if (text.empty()) return {};
  if (text.data() >= input_.data() && text.data() + text.size() <= input_.data() + input_.size()) {
    return text;
  }
  return doc_.keep(text);
}

// ---- insertion

TreeBuilder::Place TreeBuilder::appropriate_place(dom::Node* override_target) {
  dom::Node* target = override_target != nullptr ? override_target : current();
  Place place{target, nullptr};
  const TagId id = id_of(target);
  if (foster_parenting_ && (id == TagId::table || id == TagId::tbody || id == TagId::tfoot ||
                            id == TagId::thead || id == TagId::tr)) {
    int last_template = -1;
    int last_table = -1;
    for (int i = static_cast<int>(open_.size()) - 1; i >= 0; --i) {
      if (last_template < 0 && is(open_[i], TagId::template_)) last_template = i;
      if (last_table < 0 && is(open_[i], TagId::table)) last_table = i;
    }
    if (last_template >= 0 && (last_table < 0 || last_template > last_table)) {
      place = {open_[last_template], nullptr};
    } else if (last_table < 0) {
      place = {open_[0], nullptr};
    } else if (dom::Node* parent = open_[last_table]->parent(); parent != nullptr) {
      place = {parent, open_[last_table]};
    } else {
      place = {open_[last_table - 1], nullptr};
    }
  }
  if (dom::Node* content = place.parent->template_content(); content != nullptr) {
    place = {content, nullptr};
  }
  return place;
}

void TreeBuilder::insert_at(Place place, dom::Node* node) {
  doc_.insert_before(place.parent, node, place.before);
}

dom::Node* TreeBuilder::create_for(const Tok& t, dom::Namespace name_space, dom::Node*) {
  attribute_buffer_.clear();
  for (const Attribute& attribute : t.attributes) {
    attribute_buffer_.push_back({keep(attribute.name), keep(attribute.value)});
  }
  const std::string_view name =
      t.tag != TagId::unknown ? tag_name(t.tag) : keep(t.name);
  dom::Node* element = doc_.create_element(name_space, name, t.tag,
                                           attribute_buffer_);
  note_offset(t, element);
  return element;
}

void TreeBuilder::note_offset(const Tok& t, const dom::Node* element) {
  if (options_.element_offsets != nullptr && t.source != nullptr &&
      t.source->kind == TokenKind::start_tag) {
    options_.element_offsets->emplace_back(element, t.source->start);
  }
}

dom::Node* TreeBuilder::insert_html(const Tok& t) {
  const Place place = appropriate_place();
  dom::Node* element = create_for(t, dom::Namespace::html, place.parent);
  insert_at(place, element);
  open_.push_back(element);
  selected_content_.inserted(element, place.parent);
  return element;
}

dom::Node* TreeBuilder::insert_html_named(TagId id) {
  Tok t;
  t.kind = TokenKind::start_tag;
  t.tag = id;
  t.name = tag_name(id);
  return insert_html(t);
}

void TreeBuilder::insert_characters(std::string_view text) {
  if (text.empty()) return;
  const Place place = appropriate_place();
  if (place.parent->kind() == dom::NodeKind::document) return;
  doc_.insert_text(place.parent, place.before, keep(text));
}

void TreeBuilder::insert_comment(const Tok& t, dom::Node* parent) {
  dom::Node* comment = doc_.create_comment(keep(t.data));
  if (parent != nullptr) {
    doc_.append_child(parent, comment);
  } else {
    insert_at(appropriate_place(), comment);
  }
}

void TreeBuilder::parse_text_element(const Tok& t, State state) {
  insert_html(t);
  tokenizer_.set_state(state);
  original_mode_ = mode_;
  mode_ = Mode::text;
}

// ---- the stack of open elements

// An element is in scope when it lies at or above the topmost element bounding the scope.
bool TreeBuilder::in_scope(TagId id, Scope scope) const noexcept {
  const std::ptrdiff_t at = open_.last_position(id);
  return at >= 0 && at >= open_.boundary(scope);
}

bool TreeBuilder::in_scope_node(const dom::Node* node, Scope scope) const noexcept {
  const std::ptrdiff_t at = open_.position(node);
  return at >= 0 && at >= open_.boundary(scope);
}

bool TreeBuilder::heading_in_scope() const noexcept {
  const std::ptrdiff_t at = std::max(
      {open_.last_position(TagId::h1), open_.last_position(TagId::h2),
       open_.last_position(TagId::h3), open_.last_position(TagId::h4),
       open_.last_position(TagId::h5), open_.last_position(TagId::h6)});
  return at >= 0 && at >= open_.boundary(Scope::normal);
}

bool TreeBuilder::table_body_in_table_scope() const noexcept {
  return in_scope(TagId::tbody, Scope::table) || in_scope(TagId::thead, Scope::table) ||
         in_scope(TagId::tfoot, Scope::table);
}

void TreeBuilder::pop_until(TagId id) {
  while (!open_.empty()) {
    const bool found = is(open_.back(), id);
    open_.pop_back();
    if (found) return;
  }
}

void TreeBuilder::pop_until_node(const dom::Node* node) {
  while (!open_.empty()) {
    const bool found = open_.back() == node;
    open_.pop_back();
    if (found) return;
  }
}

void TreeBuilder::pop_until_heading() {
  while (!open_.empty()) {
    const bool found = open_.back()->name_space() == dom::Namespace::html &&
                       is_heading(id_of(open_.back()));
    open_.pop_back();
    if (found) return;
  }
}

bool TreeBuilder::on_stack(const dom::Node* node) const noexcept {
  return open_.position(node) >= 0;
}

void TreeBuilder::remove_from_stack(const dom::Node* node) {
  if (node == open_.back()) {
    open_.pop_back();
    return;
  }
  const std::ptrdiff_t at = open_.position(node);
  if (at >= 0) open_.erase(static_cast<std::size_t>(at));
}

void TreeBuilder::generate_implied_end_tags(TagId except) {
  while (!open_.empty()) {
    const dom::Node* node = open_.back();
    if (node->name_space() != dom::Namespace::html) return;
    const TagId id = id_of(node);
    if (id == except || !at(kImpliedEnd, id)) return;
    open_.pop_back();
  }
}

void TreeBuilder::generate_all_implied_end_tags_thoroughly() {
  while (!open_.empty() && open_.back()->name_space() == dom::Namespace::html &&
         at(kImpliedEndThorough, id_of(open_.back()))) {
    open_.pop_back();
  }
}

void TreeBuilder::close_p_element() {
  generate_implied_end_tags(TagId::p);
  pop_until(TagId::p);
}

void TreeBuilder::close_p_if_in_button_scope() {
  if (in_scope(TagId::p, Scope::button)) close_p_element();
}

void TreeBuilder::clear_stack_to(std::initializer_list<TagId> ids) {
  while (!open_.empty()) {
    const dom::Node* node = open_.back();
    if (node->name_space() == dom::Namespace::html &&
        std::find(ids.begin(), ids.end(), id_of(node)) != ids.end()) {
      return;
    }
    open_.pop_back();
  }
}

// ---- the list of active formatting elements

void TreeBuilder::push_formatting(dom::Node* element) {
  // At most three entries after the last marker with the same name, namespace and attributes.
  int same = 0;
  int earliest = -1;
  const auto attributes = element->attributes();
  for (int i = static_cast<int>(formatting_.size()) - 1; i >= 0; --i) {
    const dom::Node* other = formatting_[i].element;
    if (other == nullptr) break;
    if (other->local_name() != element->local_name() ||
        other->name_space() != element->name_space()) {
      continue;
    }
    const auto theirs = other->attributes();
    if (theirs.size() != attributes.size()) continue;
    bool equal = true;
    for (const dom::Attribute& attribute : attributes) {
      bool found = false;
      for (const dom::Attribute& their : theirs) {
        if (their.name == attribute.name && their.name_space == attribute.name_space &&
            their.value == attribute.value) {
          found = true;
          break;
        }
      }
      if (!found) {
        equal = false;
        break;
      }
    }
    if (!equal) continue;
    ++same;
    earliest = i;
  }
  if (same >= 3) formatting_.erase(formatting_.begin() + earliest);
  formatting_.push_back({element});
}

void TreeBuilder::clear_formatting_to_marker() {
  while (!formatting_.empty()) {
    const bool marker = formatting_.back().element == nullptr;
    formatting_.pop_back();
    if (marker) return;
  }
}

void TreeBuilder::reconstruct_formatting() {
  if (formatting_.empty()) return;
  const auto open_or_marker = [&](std::size_t i) {
    return formatting_[i].element == nullptr || on_stack(formatting_[i].element);
  };
  std::size_t i = formatting_.size() - 1;
  if (open_or_marker(i)) return;
  while (i > 0 && !open_or_marker(i - 1)) --i;
  for (; i < formatting_.size(); ++i) {
    const dom::Node* old = formatting_[i].element;
    const Place place = appropriate_place();
    dom::Node* element =
        doc_.create_element(old->name_space(), old->local_name(), old->tag_id(), old->attributes());
    insert_at(place, element);
    open_.push_back(element);
    selected_content_.inserted(element, place.parent);
    formatting_[i].element = element;
  }
}

int TreeBuilder::formatting_index(const dom::Node* node) const noexcept {
  for (int i = static_cast<int>(formatting_.size()) - 1; i >= 0; --i) {
    if (formatting_[i].element == node) return i;
  }
  return -1;
}

void TreeBuilder::remove_formatting(const dom::Node* node) {
  const int i = formatting_index(node);
  if (i >= 0) formatting_.erase(formatting_.begin() + i);
}

bool TreeBuilder::adoption_agency(const Tok& t) {
  const TagId subject = t.tag;
  const auto matches = [&](const dom::Node* node) {
    return subject != TagId::unknown ? is(node, subject)
                                     : node->name_space() == dom::Namespace::html &&
                                           node->tag_id() == TagId::unknown && node->local_name() == t.name;
  };
  if (matches(current()) && formatting_index(current()) < 0) {
    open_.pop_back();
    return true;
  }
  for (int outer = 0; outer < 8; ++outer) {
    int f = -1;
    for (int i = static_cast<int>(formatting_.size()) - 1; i >= 0; --i) {
      if (formatting_[i].element == nullptr) break;
      if (matches(formatting_[i].element)) {
        f = i;
        break;
      }
    }
    if (f < 0) return false;
    dom::Node* formatting_element = formatting_[f].element;
    const std::ptrdiff_t stack_at = open_.position(formatting_element);
    if (stack_at < 0) {
      formatting_.erase(formatting_.begin() + f);
      return true;
    }
    if (!in_scope_node(formatting_element, Scope::normal)) return true;
    const auto formatting_position = static_cast<std::size_t>(stack_at);
    std::size_t furthest_position = 0;
    dom::Node* furthest = nullptr;
    for (std::size_t i = formatting_position + 1; i < open_.size(); ++i) {
      if (is_special(open_[i])) {
        furthest = open_[i];
        furthest_position = i;
        break;
      }
    }
    if (furthest == nullptr) {
      open_.resize(formatting_position);
      formatting_.erase(formatting_.begin() + f);
      return true;
    }
    dom::Node* common_ancestor = open_[formatting_position - 1];
    // The entries above the formatting element, so that the inner loop finds each node's entry
    // at once; entries it drops are marked until the loop ends, and the
    // elements it takes off the stack are erased together, so that a long run of misnested
    // elements costs time linear in its length.
    entry_of_.clear();
    for (std::size_t i = static_cast<std::size_t>(f) + 1; i < formatting_.size(); ++i) {
      if (formatting_[i].element != nullptr) entry_of_[formatting_[i].element] = i;
    }
    const auto entry = [&](const dom::Node* node) -> int {
      const auto found = entry_of_.find(node);
      return found == entry_of_.end() ? -1 : static_cast<int>(found->second);
    };
    std::vector<std::size_t>& erased = erased_positions_;
    erased.clear();
    bool dropped = false;
    int bookmark = f;
    dom::Node* node = furthest;
    dom::Node* last = furthest;
    std::size_t node_position = furthest_position;
    for (int inner = 1;; ++inner) {
      --node_position;
      node = open_[node_position];
      if (node == formatting_element) break;
      int node_entry = entry(node);
      if (inner > 3 && node_entry >= 0) {
        formatting_[node_entry].dropped = true;
        entry_of_.erase(node);
        dropped = true;
        node_entry = -1;
      }
      if (node_entry < 0) {
        // Leaves the stack here, as far as closing an option or selectedcontent goes; the
        // stack itself is compacted after the loop.
        erased.push_back(node_position);
        if (is(node, TagId::option) || is(node, TagId::selectedcontent)) {
          selected_content_.closed(node);
        }
        continue;
      }
      dom::Node* replacement = doc_.create_element(node->name_space(), node->local_name(),
                                                   node->tag_id(), node->attributes());
      selected_content_.replaced(node, replacement);
      formatting_[node_entry].element = replacement;
      entry_of_.erase(node);
      entry_of_[replacement] = static_cast<std::size_t>(node_entry);
      open_.replace(node_position, replacement);
      node = replacement;
      if (last == furthest) bookmark = node_entry + 1;
      doc_.append_child(node, last);
      last = node;
    }
    open_.erase_all(erased);
    if (dropped) {
      std::size_t kept = 0;
      int kept_before_bookmark = bookmark;
      for (std::size_t i = 0; i < formatting_.size(); ++i) {
        if (formatting_[i].dropped) {
          if (static_cast<int>(i) < bookmark) --kept_before_bookmark;
          continue;
        }
        formatting_[kept++] = formatting_[i];
      }
      formatting_.resize(kept);
      bookmark = kept_before_bookmark;
    }
    insert_at(appropriate_place(common_ancestor), last);
    dom::Node* element =
        doc_.create_element(formatting_element->name_space(), formatting_element->local_name(),
                            formatting_element->tag_id(), formatting_element->attributes());
    doc_.move_children(furthest, element);
    doc_.append_child(furthest, element);
    selected_content_.inserted(element, furthest);
    const int old_entry = formatting_index(formatting_element);
    formatting_.insert(formatting_.begin() + bookmark, {element});
    formatting_.erase(formatting_.begin() + (old_entry >= bookmark ? old_entry + 1 : old_entry));
    remove_from_stack(formatting_element);
    open_.insert(static_cast<std::size_t>(open_.position(furthest)) + 1, element);
  }
  return true;
}

// ---- insertion modes

void TreeBuilder::reset_insertion_mode() {
  for (std::size_t i = open_.size(); i-- > 0;) {
    const bool last = i == 0;
    const dom::Node* node = open_[i];
    if (last && fragment_) node = context_;
    const TagId id = id_of(node);
    if (node->name_space() == dom::Namespace::html) {
      switch (id) {
        case TagId::td:
        case TagId::th:
          if (!last) {
            mode_ = Mode::in_cell;
            return;
          }
          break;
        case TagId::tr: mode_ = Mode::in_row; return;
        case TagId::tbody:
        case TagId::thead:
        case TagId::tfoot: mode_ = Mode::in_table_body; return;
        case TagId::caption: mode_ = Mode::in_caption; return;
        case TagId::colgroup: mode_ = Mode::in_column_group; return;
        case TagId::table: mode_ = Mode::in_table; return;
        case TagId::template_: mode_ = template_modes_.back(); return;
        case TagId::head:
          if (!last) {
            mode_ = Mode::in_head;
            return;
          }
          break;
        case TagId::body: mode_ = Mode::in_body; return;
        case TagId::frameset: mode_ = Mode::in_frameset; return;
        case TagId::html:
          mode_ = head_ == nullptr ? Mode::before_head : Mode::after_head;
          return;
        default: break;
      }
    }
    if (last) {
      mode_ = Mode::in_body;
      return;
    }
  }
  mode_ = Mode::in_body;
}

void TreeBuilder::close_cell() {
  generate_implied_end_tags();
  while (!open_.empty()) {
    const bool cell = current_is(TagId::td) || current_is(TagId::th);
    open_.pop_back();
    if (cell) break;
  }
  clear_formatting_to_marker();
  mode_ = Mode::in_row;
}

// ---- the driver

void TreeBuilder::run() {
  Tok t;
  while (!stopped_) {
    const dom::Node* adjusted = adjusted_current();
    tokenizer_.set_foreign_content(adjusted != nullptr &&
                                   adjusted->name_space() != dom::Namespace::html);
    const Token& token = tokenizer_.next();
    t.kind = token.kind;
    t.name = token.name;
    t.tag = token.tag;
    t.self_closing = token.self_closing;
    t.attributes = token.attributes;
    t.data = token.data;
    t.source = &token;
    if (skip_newline_) {
      skip_newline_ = false;
      if (t.kind == TokenKind::characters && !t.data.empty() && t.data.front() == '\n') {
        t.data.remove_prefix(1);
        if (t.data.empty()) continue;
      }
    }
    dispatch(t);
    if (token.kind == TokenKind::end_of_file) break;
  }
  // Parsing stops by popping every node off the stack, and an option popped there may still
  // be copied into a selectedcontent.
  while (!open_.empty()) open_.pop_back();
}

void TreeBuilder::start_fragment(const FragmentContext& context) {
  fragment_ = true;
  std::string lowered(context.local_name);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const TagId id = tag_id(lowered);
  context_ = doc_.create_element(context.name_space, doc_.keep(context.local_name),
                                 id);
  if (context.name_space == dom::Namespace::html) {
    switch (id) {
      case TagId::title:
      case TagId::textarea: tokenizer_.set_state(State::rcdata); break;
      case TagId::style:
      case TagId::xmp:
      case TagId::iframe:
      case TagId::noembed:
      case TagId::noframes: tokenizer_.set_state(State::rawtext); break;
      case TagId::script: tokenizer_.set_state(State::script_data); break;
      case TagId::noscript:
        if (options_.scripting) tokenizer_.set_state(State::rawtext);
        break;
      case TagId::plaintext: tokenizer_.set_state(State::plaintext); break;
      default: break;
    }
  }
  dom::Node* html = doc_.create_element(dom::Namespace::html, "html",
                                        TagId::html);
  root_ = doc_.create_fragment();
  doc_.append_child(root_, html);
  open_.push_back(html);
  if (context.name_space == dom::Namespace::html && id == TagId::template_)
    template_modes_.push_back(Mode::in_template);
  reset_insertion_mode();
}

dom::Node* TreeBuilder::finish_fragment() {
  dom::Node* result = doc_.create_fragment();
  doc_.move_children(root_->first_child(), result);
  return result;
}

}  // namespace detail

void parse_document(std::string_view page, dom::Document& document, Options options) {
  InputStream stream(page, options.decoded);
  const std::string_view text = stream.copied() ? document.keep(stream.text()) : stream.text();
  detail::TreeBuilder builder(document, text, options);
  builder.run();
}

dom::Node* parse_fragment(std::string_view page, dom::Document& document,
                          const FragmentContext& context, Options options) {
  InputStream stream(page, options.decoded);
  const std::string_view text = stream.copied() ? document.keep(stream.text()) : stream.text();
  detail::TreeBuilder builder(document, text, options);
  builder.start_fragment(context);
  builder.run();
  return builder.finish_fragment();
}

}  // namespace html
