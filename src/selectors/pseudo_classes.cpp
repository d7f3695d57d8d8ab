#include "selectors/pseudo_classes.hpp"

#include <algorithm>
#include <iterator>

namespace selectors::detail {

namespace {

using Form = PseudoClassInfo::Form;

struct Entry {
  std::string_view name;
  Form form;
  std::optional<Pseudo> supported;
  std::string_view reason;
  bool pseudo_element = false;
};

constexpr std::string_view kInteraction = "it depends on user interaction";
constexpr std::string_view kHistory = "it depends on the browsing history";
constexpr std::string_view kAddress = "it depends on the address of the document";
constexpr std::string_view kFormState = "it depends on the state of form controls";
constexpr std::string_view kMedia = "it depends on media playback";
constexpr std::string_view kDisplay = "it depends on how the page is displayed";
constexpr std::string_view kTimeline = "it depends on a time-dimensional rendering";
constexpr std::string_view kShadow = "it depends on shadow trees";
constexpr std::string_view kCustom = "it depends on custom element definitions";
constexpr std::string_view kColumns = "it depends on the columns of a table or grid";
constexpr std::string_view kDirection = "it depends on the direction of the text";
constexpr std::string_view kPseudoElement = "pseudo-elements are not supported";

const Entry kEntries[] = {
    {"root", Form::plain, Pseudo::root, {}},
    {"empty", Form::plain, Pseudo::empty, {}},
    {"first-child", Form::plain, Pseudo::first_child, {}},
    {"last-child", Form::plain, Pseudo::last_child, {}},
    {"only-child", Form::plain, Pseudo::only_child, {}},
    {"first-of-type", Form::plain, Pseudo::first_of_type, {}},
    {"last-of-type", Form::plain, Pseudo::last_of_type, {}},
    {"only-of-type", Form::plain, Pseudo::only_of_type, {}},
    {"nth-child", Form::function, Pseudo::nth_child, {}},
    {"nth-last-child", Form::function, Pseudo::nth_last_child, {}},
    {"nth-of-type", Form::function, Pseudo::nth_of_type, {}},
    {"nth-last-of-type", Form::function, Pseudo::nth_last_of_type, {}},
    {"not", Form::function, Pseudo::not_, {}},
    {"is", Form::function, Pseudo::is, {}},
    {"where", Form::function, Pseudo::where, {}},
    {"has", Form::function, Pseudo::has, {}},
    {"link", Form::plain, Pseudo::any_link, {}},
    {"any-link", Form::plain, Pseudo::any_link, {}},
    {"checked", Form::plain, Pseudo::checked, {}},
    {"indeterminate", Form::plain, Pseudo::indeterminate, {}},
    {"default", Form::plain, Pseudo::default_, {}},
    {"disabled", Form::plain, Pseudo::disabled, {}},
    {"enabled", Form::plain, Pseudo::enabled, {}},
    {"required", Form::plain, Pseudo::required, {}},
    {"optional", Form::plain, Pseudo::optional, {}},
    {"read-only", Form::plain, Pseudo::read_only, {}},
    {"read-write", Form::plain, Pseudo::read_write, {}},
    {"placeholder-shown", Form::plain, Pseudo::placeholder_shown, {}},
    {"lang", Form::function, Pseudo::lang, {}},
    {"contains", Form::function, Pseudo::contains, {}},
    {"scope", Form::plain, Pseudo::scope, {}},

    {"hover", Form::plain, std::nullopt, kInteraction},
    {"active", Form::plain, std::nullopt, kInteraction},
    {"focus", Form::plain, std::nullopt, kInteraction},
    {"focus-visible", Form::plain, std::nullopt, kInteraction},
    {"focus-within", Form::plain, std::nullopt, kInteraction},
    {"autofill", Form::plain, std::nullopt, kInteraction},
    {"user-valid", Form::plain, std::nullopt, kInteraction},
    {"user-invalid", Form::plain, std::nullopt, kInteraction},
    {"visited", Form::plain, std::nullopt, kHistory},
    {"target", Form::plain, std::nullopt, kAddress},
    {"target-within", Form::plain, std::nullopt, kAddress},
    {"local-link", Form::plain, std::nullopt, kAddress},
    {"valid", Form::plain, std::nullopt, kFormState},
    {"invalid", Form::plain, std::nullopt, kFormState},
    {"in-range", Form::plain, std::nullopt, kFormState},
    {"out-of-range", Form::plain, std::nullopt, kFormState},
    {"blank", Form::plain, std::nullopt, kFormState},
    {"playing", Form::plain, std::nullopt, kMedia},
    {"paused", Form::plain, std::nullopt, kMedia},
    {"seeking", Form::plain, std::nullopt, kMedia},
    {"buffering", Form::plain, std::nullopt, kMedia},
    {"stalled", Form::plain, std::nullopt, kMedia},
    {"muted", Form::plain, std::nullopt, kMedia},
    {"volume-locked", Form::plain, std::nullopt, kMedia},
    {"fullscreen", Form::plain, std::nullopt, kDisplay},
    {"modal", Form::plain, std::nullopt, kDisplay},
    {"picture-in-picture", Form::plain, std::nullopt, kDisplay},
    {"popover-open", Form::plain, std::nullopt, kDisplay},
    {"open", Form::plain, std::nullopt, kDisplay},
    {"closed", Form::plain, std::nullopt, kDisplay},
    {"current", Form::plain, std::nullopt, kTimeline},
    {"current", Form::function, std::nullopt, kTimeline},
    {"past", Form::plain, std::nullopt, kTimeline},
    {"future", Form::plain, std::nullopt, kTimeline},
    {"host", Form::plain, std::nullopt, kShadow},
    {"host", Form::function, std::nullopt, kShadow},
    {"host-context", Form::function, std::nullopt, kShadow},
    {"has-slotted", Form::plain, std::nullopt, kShadow},
    {"defined", Form::plain, std::nullopt, kCustom},
    {"state", Form::function, std::nullopt, kCustom},
    {"nth-col", Form::function, std::nullopt, kColumns},
    {"nth-last-col", Form::function, std::nullopt, kColumns},
    {"dir", Form::function, std::nullopt, kDirection},

    {"before", Form::plain, std::nullopt, kPseudoElement, true},
    {"after", Form::plain, std::nullopt, kPseudoElement, true},
    {"first-line", Form::plain, std::nullopt, kPseudoElement, true},
    {"first-letter", Form::plain, std::nullopt, kPseudoElement, true},
};

// The attributes of the HTML standard's "case-sensitivity of selectors" list.
constexpr std::string_view kCaseInsensitiveValues[] = {
    "accept",     "accept-charset", "align",    "alink",      "axis",     "bgcolor",
    "charset",    "checked",        "clear",    "codetype",   "color",    "compact",
    "declare",    "defer",          "dir",      "direction",  "disabled", "enctype",
    "face",       "frame",          "hreflang", "http-equiv", "lang",     "language",
    "link",       "media",          "method",   "multiple",   "nohref",   "noresize",
    "noshade",    "nowrap",         "readonly", "rel",        "rev",      "rules",
    "scope",      "scrolling",      "selected", "shape",      "target",   "text",
    "type",       "valign",         "valuetype", "vlink",
};

}  // namespace

std::optional<PseudoClassInfo> find_pseudo_class(std::string_view lower_name, bool function) {
  const Form form = function ? Form::function : Form::plain;
  for (const Entry& entry : kEntries) {
    if (entry.name == lower_name && entry.form == form) {
      return PseudoClassInfo{entry.form, entry.supported, entry.reason, entry.pseudo_element};
    }
  }
  return std::nullopt;
}

bool has_case_insensitive_value(std::string_view lower_name) noexcept {
  return std::find(std::begin(kCaseInsensitiveValues), std::end(kCaseInsensitiveValues),
                   lower_name) != std::end(kCaseInsensitiveValues);
}

}  // namespace selectors::detail
