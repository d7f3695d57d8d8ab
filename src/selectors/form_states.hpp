#pragma once
// The states of form controls that the HTML standard's pseudo-classes read, as a parsed tree
// has them without script. They depend on the tree alone, so one FormStates may serve every
// Matcher over a tree (MatchSession shares one); it must not change while they are kept.
//
// Cost: the walks to the ancestors (the fieldsets that disable a control, the select of an
// option) record their answer on every element passed, so that all answers over a tree
// together cost time linear in it.

#include "dom/node.hpp"
#include "selectors/node_table.hpp"

namespace selectors::detail {

class FormStates {
 public:
  // Each pseudo-class of that name, for any element: false where it does not apply.
  bool disabled(const dom::Node& element);
  bool enabled(const dom::Node& element);
  bool checked(const dom::Node& element) const;
  bool required(const dom::Node& element) const;
  bool optional(const dom::Node& element) const;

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

  NodeTable<bool> fieldsets_;                 // (element, 0): in a disabled fieldset
  NodeTable<const dom::Node*> contexts_;      // (element, 0): its option_context
};

}  // namespace selectors::detail
