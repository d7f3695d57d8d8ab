#pragma once
// The states of form controls that the HTML standard's pseudo-classes read, as a parsed tree
// has them without script. They depend on the tree alone, so one FormStates may serve every
// Matcher over a tree (MatchSession shares one); it must not change while they are kept.
//
// Cost: the walks to the ancestors (the fieldsets that disable a control) record their answer
// on every element passed, so that all answers over a tree together cost time linear in it.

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
  bool in_disabled_fieldset(const dom::Node& element);

  NodeTable<bool> fieldsets_;  // (element, 0): in a disabled fieldset
};

}  // namespace selectors::detail
