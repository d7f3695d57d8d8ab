#pragma once
// The pseudo-class names the compiler knows: those it matches, and those of Selectors Level 4
// and the HTML standard that it recognizes but cannot match on a parsed page (user interaction,
// browsing history, layout...), each with the reason it gives.

#include <optional>
#include <string_view>

#include "selectors/program.hpp"

namespace selectors::detail {

struct PseudoClassInfo {
  enum class Form { plain, function };
  Form form = Form::plain;
  std::optional<Pseudo> supported;  // what it matches; nullopt when not supported
  std::string_view reason;          // why it is not supported ("it depends on ...")
  bool pseudo_element = false;      // `:before` and the other legacy pseudo-elements
};

// The entry of `lower_name` (ASCII lower case) written as a function or not; nullopt when the
// name is unknown in that form.
std::optional<PseudoClassInfo> find_pseudo_class(std::string_view lower_name, bool function);

// Whether the HTML standard lists `lower_name` among the attributes whose values selectors
// compare ASCII case-insensitively on HTML elements.
bool has_case_insensitive_value(std::string_view lower_name) noexcept;

}  // namespace selectors::detail
