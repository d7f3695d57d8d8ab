#include "selectors/form_states.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "selectors/element_steps.hpp"
#include "selectors/tokenizer.hpp"
#include "tags/tag_id.hpp"

namespace selectors::detail {

namespace {

using tags::TagId;

// The bits of FormStates::controls_: kLearned on every radio button and submit button of a
// tree learned.
constexpr std::uint8_t kLearned = 1, kChecked = 2, kIndeterminate = 4, kDefaultButton = 8;

// The values of FormStates::editing_ (0: not known), and kInherit for an element whose own
// `contenteditable` decides nothing.
constexpr std::uint8_t kNotEditable = 1, kEditable = 2, kHost = 3, kInherit = 4;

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

bool is_ascii_whitespace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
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

// A button whose type is submit, or missing or unknown (the Auto state) when it has no command
// and is not a select's button; an input of the submit or image type.
bool is_submit_button(const dom::Node& element) noexcept {
  if (is_html(element, TagId::input)) {
    const InputType type = input_type(element);
    return type == InputType::submit || type == InputType::image;
  }
  if (!is_html(element, TagId::button)) return false;
  if (const dom::Attribute* type = plain_attribute(element, "type")) {
    if (ascii_iequals(type->value, "submit")) return true;
    if (ascii_iequals(type->value, "reset") || ascii_iequals(type->value, "button")) return false;
  }
  const dom::Node* parent = element.parent();
  return !has_attribute(element, "command") && !has_attribute(element, "commandfor") &&
         (parent == nullptr || !is_html(*parent, TagId::select));
}

// Whether the `readonly` attribute applies to an input of this type.
bool readonly_applies(InputType type) noexcept {
  switch (type) {
    case InputType::text: case InputType::search: case InputType::tel: case InputType::url:
    case InputType::email: case InputType::password: case InputType::date:
    case InputType::month: case InputType::week: case InputType::time:
    case InputType::datetime_local: case InputType::number:
      return true;
    default: return false;
  }
}

bool placeholder_applies(InputType type) noexcept {
  switch (type) {
    case InputType::text: case InputType::search: case InputType::tel: case InputType::url:
    case InputType::email: case InputType::password: case InputType::number:
      return true;
    default: return false;
  }
}

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The HTML standard's valid floating-point number: -?(D+|D*.D+)([eE][-+]?D+)?
bool is_valid_number(std::string_view text) noexcept {
  std::size_t at = 0;
  const auto digits = [&] {
    const std::size_t start = at;
    while (at < text.size() && is_digit(text[at])) ++at;
    return at > start;
  };
  if (at < text.size() && text[at] == '-') ++at;
  const bool whole = digits();
  if (at < text.size() && text[at] == '.') {
    ++at;
    if (!digits()) return false;
  } else if (!whole) {
    return false;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    if (!digits()) return false;
  }
  return at == text.size();
}

// Whether an input's value, as the value sanitization of its type (one that takes a
// placeholder) leaves the `value` attribute, is empty: text types strip line breaks, the url
// and email types also white space at both ends (an email list keeps its commas).
bool has_empty_value(const dom::Node& input, InputType type) noexcept {
  const dom::Attribute* value = plain_attribute(input, "value");
  if (value == nullptr) return true;
  const std::string_view text = value->value;
  switch (type) {
    case InputType::number: return !is_valid_number(text);
    case InputType::url: case InputType::email:
      for (const char c : text) {
        if (!is_ascii_whitespace(c)) return false;
      }
      return true;
    default:
      for (const char c : text) {
        if (c != '\n' && c != '\r') return false;
      }
      return true;
  }
}

// The state of an HTML element's own `contenteditable`: kHost, kNotEditable or kInherit (a
// missing or unknown value, and on other elements).
std::uint8_t own_editing(const dom::Node& element) noexcept {
  if (element.name_space() != dom::Namespace::html) return kInherit;
  const dom::Attribute* editable = plain_attribute(element, "contenteditable");
  if (editable == nullptr) return kInherit;
  const std::string_view value = editable->value;
  if (value.empty() || ascii_iequals(value, "true") || ascii_iequals(value, "plaintext-only")) {
    return kHost;
  }
  return ascii_iequals(value, "false") ? kNotEditable : kInherit;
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

// ---- radio button groups and default buttons

std::uint8_t FormStates::control_state(const dom::Node& control) {
  if (const std::uint8_t* known = controls_.find(&control, 0)) return *known;
  const dom::Node* root = &control;
  while (root->parent() != nullptr) root = root->parent();
  learn_tree(*root);
  const std::uint8_t* known = controls_.find(&control, 0);
  return known != nullptr ? *known : 0;
}

// One walk in tree order records each radio button and submit button with its nearest
// ancestor form, and the first element with each id; then the form owners are resolved, the
// groups formed and the default buttons found.
void FormStates::learn_tree(const dom::Node& root) {
  struct Radio {
    const dom::Node* node;
    const dom::Node* form;  // the form owner once resolved; first the nearest ancestor form
    std::string_view name;
  };
  struct Button {
    const dom::Node* node;
    const dom::Node* form;  // the nearest ancestor form
  };
  std::vector<Radio> radios;
  std::vector<Button> buttons;
  std::unordered_map<std::string_view, const dom::Node*> ids;
  const bool connected = root.kind() == dom::NodeKind::document;
  std::vector<const dom::Node*> forms;  // the open forms, innermost last
  const dom::Node* node = root.first_child();
  while (node != nullptr) {
    if (node->is_element()) {
      if (const dom::Attribute* id = plain_attribute(*node, "id");
          connected && id != nullptr && !id->value.empty()) {
        ids.try_emplace(id->value, node);
      }
      if (is_html(*node, TagId::input) && input_type(*node) == InputType::radio) {
        const dom::Attribute* name = plain_attribute(*node, "name");
        radios.push_back({node, forms.empty() ? nullptr : forms.back(),
                          name != nullptr ? name->value : std::string_view()});
      } else if (is_submit_button(*node)) {
        buttons.push_back({node, forms.empty() ? nullptr : forms.back()});
      }
      if (node->first_child() != nullptr) {
        if (is_html(*node, TagId::form)) forms.push_back(node);
        node = node->first_child();
        continue;
      }
    }
    while (node != &root && node->next_sibling() == nullptr) {
      node = node->parent();
      if (!forms.empty() && forms.back() == node) forms.pop_back();
    }
    if (node == &root) break;
    node = node->next_sibling();
  }
  const auto owner = [&](const dom::Node& control, const dom::Node* ancestor) {
    const dom::Attribute* form = plain_attribute(control, "form");
    if (form == nullptr || !connected) return ancestor;
    const auto named = ids.find(form->value);
    return named != ids.end() && is_html(*named->second, TagId::form) ? named->second : nullptr;
  };
  // The checked button of each group of a form owner and name; a button without a name is in a
  // group of its own.
  struct Group {
    const dom::Node* form;
    std::string_view name;
    bool operator==(const Group&) const = default;
  };
  struct GroupHash {
    std::size_t operator()(const Group& group) const noexcept {
      return std::hash<std::string_view>()(group.name) ^
             (std::hash<const void*>()(group.form) * 0x9E3779B97F4A7C15ull);
    }
  };
  std::unordered_map<Group, const dom::Node*, GroupHash> checked;
  for (Radio& radio : radios) {
    radio.form = owner(*radio.node, radio.form);
    const bool on = has_attribute(*radio.node, "checked");
    if (radio.name.empty()) {
      controls_.at(radio.node, 0) = kLearned | (on ? kChecked : kIndeterminate);
      continue;
    }
    const dom::Node*& group = checked[Group{radio.form, radio.name}];
    if (on) group = radio.node;
  }
  for (const Radio& radio : radios) {
    if (radio.name.empty()) continue;
    const dom::Node* group = checked[Group{radio.form, radio.name}];
    controls_.at(radio.node, 0) =
        kLearned | (group == radio.node ? kChecked : 0) | (group == nullptr ? kIndeterminate : 0);
  }
  std::unordered_set<const dom::Node*> with_default;  // the forms whose default button was met
  for (const Button& button : buttons) {
    const dom::Node* form = owner(*button.node, button.form);
    controls_.at(button.node, 0) =
        kLearned | (form != nullptr && with_default.insert(form).second ? kDefaultButton : 0);
  }
}

// ---- :read-write, :read-only

// Inputs of the types that take `readonly`, and text areas, without it and not disabled; other
// elements that are editing hosts or editable.
bool FormStates::read_write(const dom::Node& element) {
  if (is_html(element, TagId::input)) {
    return readonly_applies(input_type(element)) && !has_attribute(element, "readonly") &&
           !control_disabled(element);
  }
  if (is_html(element, TagId::textarea)) {
    return !has_attribute(element, "readonly") && !control_disabled(element);
  }
  return editing(element) != kNotEditable;
}

bool FormStates::read_only(const dom::Node& element) {
  return element.name_space() == dom::Namespace::html && !read_write(element);
}

// Up to the nearest element whose answer is known or whose own `contenteditable` decides, then
// down again: below a host or an editable element, an element that decides nothing is
// editable.
std::uint8_t FormStates::editing(const dom::Node& element) {
  std::vector<const dom::Node*>& path = path_;
  path.clear();
  std::uint8_t above = kNotEditable;  // the state above path.back()
  for (const dom::Node* node = &element; node != nullptr; node = parent_element(*node)) {
    if (const std::uint8_t* known = editing_.find(node, 0)) {
      above = *known;
      break;
    }
    path.push_back(node);
    if (own_editing(*node) != kInherit) break;
  }
  for (auto at = path.rbegin(); at != path.rend(); ++at) {
    const std::uint8_t own = own_editing(**at);
    above = own != kInherit ? own : above == kNotEditable ? kNotEditable : kEditable;
    editing_.at(*at, 0) = above;
  }
  return above;
}

// ---- :placeholder-shown

bool FormStates::placeholder_shown(const dom::Node& element) const {
  if (is_html(element, TagId::input)) {
    const InputType type = input_type(element);
    return placeholder_applies(type) && has_attribute(element, "placeholder") &&
           has_empty_value(element, type);
  }
  if (!is_html(element, TagId::textarea) || !has_attribute(element, "placeholder")) {
    return false;
  }
  for (const dom::Node& child : dom::children(element)) {
    if (child.is_text() && !child.data().empty()) return false;
  }
  return true;
}

// ---- :checked, :default, :indeterminate

bool FormStates::checked(const dom::Node& element) {
  if (is_html(element, TagId::input)) {
    switch (input_type(element)) {
      case InputType::checkbox: return has_attribute(element, "checked");
      case InputType::radio: return (control_state(element) & kChecked) != 0;
      default: return false;
    }
  }
  return is_html(element, TagId::option) && selected(element);
}

bool FormStates::is_default(const dom::Node& element) {
  if (is_html(element, TagId::option)) return has_attribute(element, "selected");
  if (is_html(element, TagId::input)) {
    const InputType type = input_type(element);
    if (type == InputType::checkbox || type == InputType::radio) {
      return has_attribute(element, "checked");
    }
  }
  return is_submit_button(element) && (control_state(element) & kDefaultButton) != 0;
}

// A checkbox is indeterminate only by script.
bool FormStates::indeterminate(const dom::Node& element) {
  if (is_html(element, TagId::input)) {
    return input_type(element) == InputType::radio &&
           (control_state(element) & kIndeterminate) != 0;
  }
  return is_html(element, TagId::progress) && !has_attribute(element, "value");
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
