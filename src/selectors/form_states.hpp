#pragma once
// The states of form controls that the HTML standard's pseudo-classes read, as a parsed tree
// has them without script. They depend on the tree alone, so one FormStates may serve every
// Matcher over a tree (MatchSession shares one); it must not change while they are kept.
//
// Checkedness and selectedness are those parsing leaves. An option's is its select's
// selectedness setting algorithm run over the select's final list of options (in a select
// without `multiple`, the last option with `selected`, or else, in a drop-down box, the first
// option not disabled); an option in no select's list is selected when it has `selected`. In a
// radio button group (the radio buttons of one name and form owner in one tree) the last button
// with `checked` in tree order is checked. Parsing unchecks a button when one that comes later
// in its group then is inserted; a form owner that changes later in the parse (a `form`
// attribute naming a form further on) can leave another button checked, which is not followed.
//
// The form owner is the form that the `form` attribute names (the first element in tree order
// with that id, in a document's tree; none when that is not a form) or else the nearest
// ancestor form. The parser also associates a control with a form that is not its ancestor (a
// form start tag in a table, a form left open in a table cell): the tree does not show it, as
// markup that ends the form before the control gives the same tree.
//
// A form's default button is the first submit button in tree order whose form owner it is.
//
// A placeholder is shown in an input of a type that takes it, or a text area, while its value
// is empty: the `value` attribute as the type's value sanitization leaves it (a number input's
// value is empty when it is not a valid number), a text area's text. The placeholder's own text
// does not count: an empty one is shown too.
//
// An element is editable below an editing host (`contenteditable` in the true or plaintext-only
// state) unless `contenteditable` is false on it or on an element between; without script the
// document is never in design mode.
//
// Cost: an answer about an option finds the selectedness of every option of its select at once;
// one about a radio button or a submit button learns the form owners, radio button groups and
// default buttons of its whole tree at once, in one walk. The walks to the ancestors (the
// fieldsets that disable a control, the select of an option, the editing host) record their
// answer on every element passed, so that all answers over a tree together cost time linear
// in it.

#include <cstdint>
#include <vector>

#include "dom/node.hpp"
#include "selectors/node_table.hpp"

namespace selectors::detail {

class FormStates {
 public:
  // Each pseudo-class of that name, for any element: false where it does not apply.
  bool disabled(const dom::Node& element);
  bool enabled(const dom::Node& element);
  bool checked(const dom::Node& element);
  bool indeterminate(const dom::Node& element);
  bool is_default(const dom::Node& element);
  bool required(const dom::Node& element) const;
  bool optional(const dom::Node& element) const;
  bool read_write(const dom::Node& element);
  bool read_only(const dom::Node& element);
  bool placeholder_shown(const dom::Node& element) const;

 private:
  // A button, fieldset, input, select or textarea disabled by its attribute or a fieldset.
  bool control_disabled(const dom::Node& control);
  bool in_disabled_fieldset(const dom::Node& element);
  // The nearest ancestor that is a select, optgroup, option, datalist or hr; nullptr if none.
  const dom::Node* option_context(const dom::Node& element);
  // The select whose list of options holds `element` (an option, or an optgroup's place in it).
  const dom::Node* nearest_select(const dom::Node& element);
  // An option disabled by its attribute or its optgroup's (not by its select).
  bool option_disabled(const dom::Node& option);
  bool selected(const dom::Node& option);
  // Enters the selectedness of every option in the list of `select`.
  void run_selectedness(const dom::Node& select);
  // The bits of controls_ for a radio button or a submit button, learning its tree first when
  // needed.
  std::uint8_t control_state(const dom::Node& control);
  // Enters every radio button and submit button of the tree below `root` into controls_.
  void learn_tree(const dom::Node& root);
  // kHost, kEditable or kNotEditable.
  std::uint8_t editing(const dom::Node& element);

  NodeTable<bool> fieldsets_;                 // (element, 0): in a disabled fieldset
  NodeTable<const dom::Node*> contexts_;      // (element, 0): its option_context
  NodeTable<bool> selectedness_;              // (option, 0) for the options of a select's list
  NodeTable<std::uint8_t> controls_;          // (radio or submit button, 0): kLearned and more
  NodeTable<std::uint8_t> editing_;           // (element, 0): its editing()
  std::vector<const dom::Node*> path_;        // editing's walk
  std::vector<const dom::Node*> options_;     // run_selectedness's list
};

}  // namespace selectors::detail
