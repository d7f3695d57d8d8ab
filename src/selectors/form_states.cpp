#include "selectors/form_states.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "selectors/element_steps.hpp"
#include "selectors/tokenizer.hpp"
#include "tags/tag_id.hpp"

namespace selectors::detail {

namespace {

using tags::TagId;

// The states of an input element's type attribute, named by their keywords.
enum class InputType : std::uint8_t {
  hidden, text, search, tel, url, email, password, date, month, week, time, datetime_local,
  number, range, color, checkbox, radio, file, submit, image, reset, button,
};
constexpr std::string_view kInputTypes[] = {
    "hidden", "text", "search", "tel", "url", "email", "password", "date", "month", "week",
    "time", "datetime-local", "number", "range", "color", "checkbox", "radio", "file",
    "submit", "image", "reset", "button"};

// A missing or unknown type is the Text state.
InputType input_type(const dom::Node& input) noexcept {
  const dom::Attribute* type = plain_attribute(input, "type");
  if (type == nullptr) return InputType::text;
  for (std::size_t i = 0; i < std::size(kInputTypes); ++i) {
    if (ascii_iequals(type->value, kInputTypes[i])) return static_cast<InputType>(i);
  }
  return InputType::text;
}

// Whether the `required` attribute applies to an input of this type.
bool required_applies(InputType type) noexcept {
  switch (type) {
    case InputType::hidden: case InputType::range: case InputType::color:
    case InputType::submit: case InputType::image: case InputType::reset:
    case InputType::button:
      return false;
    default: return true;
  }
}

// The elements :required and :optional apply to: selects, text areas and inputs of the types
// that take the attribute.
bool takes_required(const dom::Node& element) noexcept {
  if (is_html(element, TagId::input)) return required_applies(input_type(element));
  return is_html(element, TagId::select) || is_html(element, TagId::textarea);
}

bool is_ascii_whitespace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The HTML standard's rules for parsing non-negative integers: leading white space, an
// optional sign, digits, and anything after them ignored; -1 for an error. Values beyond 32
// bits are clamped.
std::int64_t parse_non_negative_integer(std::string_view text) noexcept {
  std::size_t at = 0;
  while (at < text.size() && is_ascii_whitespace(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  if (at >= text.size() || text[at] < '0' || text[at] > '9') return -1;
  std::int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = std::min<std::int64_t>(value * 10 + (text[at] - '0'), 0xFFFFFFFF);
  }
  return negative && value != 0 ? -1 : value;
}

bool is_form_control(const dom::Node& element) noexcept {
  return is_html(element, TagId::button) || is_html(element, TagId::input) ||
         is_html(element, TagId::select) || is_html(element, TagId::textarea);
}

}  // namespace

// ---- :disabled, :enabled

// What the HTML standard calls actually disabled. An optgroup and an option are also disabled
// by their select.
bool FormStates::disabled(const dom::Node& element) {
  if (is_form_control(element) || is_html(element, TagId::fieldset)) {
    return control_disabled(element);
  }
  const bool optgroup = is_html(element, TagId::optgroup);
  if (!optgroup && !is_html(element, TagId::option)) return false;
  if (optgroup ? has_attribute(element, "disabled") : option_disabled(element)) return true;
  const dom::Node* select = nearest_select(element);
  return select != nullptr && control_disabled(*select);
}

bool FormStates::enabled(const dom::Node& element) {
  return (is_form_control(element) || is_html(element, TagId::fieldset) ||
          is_html(element, TagId::optgroup) || is_html(element, TagId::option)) &&
         !disabled(element);
}

bool FormStates::control_disabled(const dom::Node& control) {
  return has_attribute(control, "disabled") || in_disabled_fieldset(control);
}

// Whether an ancestor is a fieldset with `disabled` and the element is not inside that
// fieldset's first legend child.
bool FormStates::in_disabled_fieldset(const dom::Node& element) {
  const auto first_legend_of = [](const dom::Node& node, const dom::Node& fieldset) {
    if (!is_html(node, TagId::legend) || node.parent() != &fieldset) return false;
    for (const dom::Node* sibling = previous_element(node); sibling != nullptr;
         sibling = previous_element(*sibling)) {
      if (is_html(*sibling, TagId::legend)) return false;
    }
    return true;
  };
  bool result = false;
  const dom::Node* last = &element;
  for (const dom::Node* node = &element; node != nullptr; node = parent_element(*node)) {
    last = node;
    if (const bool* known = fieldsets_.find(node, 0)) {
      result = *known;
      break;
    }
    const dom::Node* parent = parent_element(*node);
    if (parent != nullptr && is_html(*parent, TagId::fieldset) &&
        has_attribute(*parent, "disabled") && !first_legend_of(*node, *parent)) {
      result = true;
      break;
    }
  }
  for (const dom::Node* node = &element;; node = parent_element(*node)) {
    fieldsets_.at(node, 0) = result;
    if (node == last) break;
  }
  return result;
}

// ---- options

const dom::Node* FormStates::option_context(const dom::Node& element) {
  const auto bounds = [](const dom::Node& node) {
    return is_html(node, TagId::select) || is_html(node, TagId::optgroup) ||
           is_html(node, TagId::option) || is_html(node, TagId::datalist) ||
           is_html(node, TagId::hr);
  };
  if (const dom::Node* const* known = contexts_.find(&element, 0)) return *known;
  const dom::Node* result = nullptr;
  const dom::Node* last = &element;
  for (const dom::Node* node = parent_element(element); node != nullptr;
       node = parent_element(*node)) {
    if (bounds(*node)) {
      result = node;
      break;
    }
    if (const dom::Node* const* known = contexts_.find(node, 0)) {
      result = *known;
      break;
    }
    last = node;
  }
  for (const dom::Node* node = &element;; node = parent_element(*node)) {
    contexts_.at(node, 0) = result;
    if (node == last) break;
  }
  return result;
}

// The nearest select above, past one optgroup at most, and past no option, datalist or hr.
const dom::Node* FormStates::nearest_select(const dom::Node& element) {
  const dom::Node* context = option_context(element);
  if (context != nullptr && is_html(*context, TagId::optgroup)) context = option_context(*context);
  return context != nullptr && is_html(*context, TagId::select) ? context : nullptr;
}

// Its nearest optgroup counts, unless a select, option, datalist or hr comes first.
bool FormStates::option_disabled(const dom::Node& option) {
  if (has_attribute(option, "disabled")) return true;
  const dom::Node* context = option_context(option);
  return context != nullptr && is_html(*context, TagId::optgroup) &&
         has_attribute(*context, "disabled");
}

bool FormStates::selected(const dom::Node& option) {
  if (const bool* known = selectedness_.find(&option, 0)) return *known;
  if (const dom::Node* select = nearest_select(option)) {
    run_selectedness(*select);
    if (const bool* known = selectedness_.find(&option, 0)) return *known;
  }
  return has_attribute(option, "selected");
}

// The list of options is the options below the select in tree order, but those inside a
// select, option, datalist or hr, or inside an optgroup inside an optgroup. A select whose
// display size is 1 is a drop-down box; the size attribute's 0 counts as 1, as it does for the
// boxes browsers draw (the standard's display size is 0 there, which its algorithm does not
// take for a drop-down box).
void FormStates::run_selectedness(const dom::Node& select) {
  std::vector<const dom::Node*>& options = options_;
  options.clear();
  const dom::Node* last_selected = nullptr;
  const dom::Node* first_enabled = nullptr;
  const dom::Node* group = nullptr;  // the optgroup the walk is in
  const dom::Node* node = select.first_child();
  while (node != nullptr) {
    if (node->is_element()) {
      const bool optgroup = is_html(*node, TagId::optgroup);
      if (is_html(*node, TagId::option)) {
        options.push_back(node);
        if (has_attribute(*node, "selected")) last_selected = node;
        if (first_enabled == nullptr && !has_attribute(*node, "disabled") &&
            (group == nullptr || !has_attribute(*group, "disabled"))) {
          first_enabled = node;
        }
      } else if (node->first_child() != nullptr && !is_html(*node, TagId::select) &&
                 !is_html(*node, TagId::datalist) && !is_html(*node, TagId::hr) &&
                 !(optgroup && group != nullptr)) {
        if (optgroup) group = node;
        node = node->first_child();
        continue;
      }
    }
    while (node != &select && node->next_sibling() == nullptr) {
      node = node->parent();
      if (node == group) group = nullptr;  // done with its subtree
    }
    if (node == &select) break;
    node = node->next_sibling();
  }
  if (has_attribute(select, "multiple")) {
    for (const dom::Node* option : options) {
      selectedness_.at(option, 0) = has_attribute(*option, "selected");
    }
    return;
  }
  const dom::Attribute* size = plain_attribute(select, "size");
  const std::int64_t display_size = size != nullptr ? parse_non_negative_integer(size->value) : -1;
  const dom::Node* chosen = last_selected;
  if (chosen == nullptr && display_size <= 1) chosen = first_enabled;
  for (const dom::Node* option : options) selectedness_.at(option, 0) = option == chosen;
}

// ---- :checked

bool FormStates::checked(const dom::Node& element) {
  if (is_html(element, TagId::input)) {
    const InputType type = input_type(element);
    return (type == InputType::checkbox || type == InputType::radio) &&
           has_attribute(element, "checked");
  }
  return is_html(element, TagId::option) && selected(element);
}

// ---- :required, :optional

bool FormStates::required(const dom::Node& element) const {
  return takes_required(element) && has_attribute(element, "required");
}

// Inputs of the types without `required` (hidden, submit...) are neither required nor optional.
bool FormStates::optional(const dom::Node& element) const {
  return takes_required(element) && !has_attribute(element, "required");
}

}  // namespace selectors::detail
