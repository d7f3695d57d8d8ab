// The selected option of each select and its copy in the select's selectedcontent element, as
// the HTML standard has the parser keep them (see SelectedContent in tree_builder_internal.hpp).

#include <algorithm>
#include <cstddef>

#include "html/tree_builder_internal.hpp"

namespace html::detail {

namespace {

TagId html_id(const dom::Node* element) noexcept {
  return element->name_space() == dom::Namespace::html ? element->tag_id() : TagId::unknown;
}

bool has_attribute(const dom::Node* element, std::string_view name) noexcept {
  return element->find_attribute(name) != nullptr;
}

bool is_ascii_whitespace(char c) noexcept {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// Whether a select shows one option at a time: its `size` read by the rules for parsing
// non-negative integers, 4 with `multiple` and 1 without when it is missing or no number.
bool has_display_size_one(const dom::Node* select, bool multiple) noexcept {
  const dom::Attribute* size = select->find_attribute("size");
  if (size == nullptr) return !multiple;
  const std::string_view text = size->value;
  std::size_t i = 0;
  while (i < text.size() && is_ascii_whitespace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size() || text[i] < '0' || text[i] > '9') return !multiple;
  int value = 0;  // saturates at 2: only whether it is 1 matters
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min(value * 10 + (text[i] - '0'), 2);
  }
  if (negative && value != 0) return !multiple;  // a negative number is no display size
  return value == 1;
}

}  // namespace

void SelectedContent::inserted(dom::Node* element, const dom::Node* parent) {
  const TagId id = html_id(element);
  if (contexts_.empty() && id != TagId::select && id != TagId::option &&
      id != TagId::selectedcontent) {
    return;
  }
  Context around;
  if (const auto found = contexts_.find(parent); found != contexts_.end()) around = found->second;
  Context context = around;
  switch (id) {
    case TagId::select:
      context.select = context.option_select = element;
      context.optgroup = nullptr;
      context.disables = around.disables || around.select != nullptr;
      break;
    case TagId::option:
      context.option_select = nullptr;
      context.optgroup = nullptr;
      context.disables = true;
      break;
    case TagId::datalist:
    case TagId::hr:
      context.option_select = nullptr;
      context.optgroup = nullptr;
      break;
    case TagId::optgroup:
      if (context.optgroup != nullptr) {
        context.option_select = nullptr;
        context.optgroup = nullptr;
      } else if (context.option_select != nullptr) {
        context.optgroup = element;
      }
      break;
    case TagId::selectedcontent: context.disables = true; break;
    default: break;
  }
  if (context.select != nullptr || context.disables) contexts_[element] = context;
  switch (id) {
    case TagId::select: {
      Select& select = selects_[element];
      select.outer = around.select;
      select.multiple = has_attribute(element, "multiple");
      select.picks_first = !select.multiple && has_display_size_one(element, select.multiple);
      break;
    }
    case TagId::option: option_inserted(element, around); break;
    case TagId::selectedcontent: content_inserted(element, around); break;
    default: break;
  }
}

void SelectedContent::replaced(const dom::Node* original, dom::Node* copy) {
  const auto found = contexts_.find(original);
  if (found == contexts_.end()) return;
  const Context context = found->second;
  contexts_[copy] = context;
}

void SelectedContent::option_inserted(dom::Node* option, const Context& around) {
  if (around.option_select == nullptr) return;
  const auto found = selects_.find(around.option_select);
  if (found == selects_.end() || found->second.multiple) return;
  Select& select = found->second;
  owners_[option] = around.option_select;
  unclosed_.insert(option);
  // An option is disabled by its own attribute or by that of the optgroup it is in.
  const auto disabled = [&] {
    return has_attribute(option, "disabled") ||
           (around.optgroup != nullptr && has_attribute(around.optgroup, "disabled"));
  };
  if (has_attribute(option, "selected") ||
      (select.picks_first && select.selected == nullptr && !disabled())) {
    select.selected = option;
    select.content_current = false;
  }
}

void SelectedContent::content_inserted(dom::Node* content, const Context& around) {
  if (around.select == nullptr) return;
  // In the contents of a template the element is not in the document: it keeps its first state,
  // enabled, and nothing is copied into it until an option closes.
  const bool connected = !open_.contains(TagId::template_);
  const bool disabled = connected && around.disables;
  Select& select = selects_[around.select];
  unclosed_.insert(content);
  // It is the first selectedcontent of its select and of each select around that has none yet.
  if (select.content == nullptr) {
    for (dom::Node* at = around.select; at != nullptr;) {
      Select& state = selects_[at];
      if (state.content != nullptr) break;
      state.content = content;
      state.content_disabled = disabled;
      state.content_current = false;
      at = state.outer;
    }
  } else {
    select.others.push_back(content);
  }
  if (!connected || disabled || select.multiple) return;
  refresh(select);
  for (dom::Node* other : select.others) clear(other);
  std::erase_if(select.others, [&](const dom::Node* other) { return !is_open(other); });
}

void SelectedContent::closed(const dom::Node* element) {
  if (unclosed_.erase(element) == 0 || element->tag_id() != TagId::option) return;
  const dom::Node* option = element;
  const auto owner = owners_.find(option);
  if (owner == owners_.end()) return;
  Select& select = selects_[owner->second];
  owners_.erase(owner);
  if (select.selected != option || select.content == nullptr || select.content_disabled) return;
  copy(option, select.content);
  select.content_current = !is_open(select.content);
}

void SelectedContent::refresh(Select& select) {
  if (select.content == nullptr || select.content_disabled) return;
  if (select.content_current && !is_open(select.content)) return;
  copy(select.selected, select.content);
  select.content_current = !is_open(select.content) &&
                           (select.selected == nullptr || !is_open(select.selected));
}

void SelectedContent::copy(const dom::Node* option, dom::Node* content) {
  // The copies are made before the old children go: `content` may lie inside `option`.
  dom::Node* copies = nullptr;
  if (option != nullptr && option->first_child() != nullptr) {
    copies = doc_.create_fragment();
    for (const dom::Node* child = option->first_child(); child != nullptr;
         child = child->next_sibling()) {
      doc_.append_child(copies, doc_.clone(child));
    }
  }
  clear(content);
  if (copies != nullptr) doc_.move_children(copies, content);
}

void SelectedContent::clear(dom::Node* element) noexcept {
  while (dom::Node* child = element->first_child()) doc_.remove(child);
}

}  // namespace html::detail
