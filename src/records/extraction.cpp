#include "records/extraction.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "records/text_forms.hpp"
#include "support/call_chain.hpp"
#include "support/console.hpp"

namespace records {
namespace {

using lenient::Node;
using NodeList = std::vector<const Node*>;

// A null trace writes nothing; callers skip building the costly pieces (text forms) for it.
void trace_line(std::FILE* trace, std::initializer_list<std::string_view> pieces) {
  if (trace != nullptr) support::write_line(trace, pieces);
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Chooses the enclosing elements of `d` beneath `root`, printing the candidate decisions when
// an attribute test applies. The trace prints the number of candidates before their tests, so
// it needs the whole list first; without a trace each candidate is tested as the search meets
// it, while its node and table are still in the cache.
void select_contexts(const Descriptor& d, const Node& root, NodeList& contexts,
                     NodeList& candidates, std::FILE* trace) {
  if (d.html_context_attrs.empty()) {
    lenient::descendant_search(root, d.html_context_tag, contexts);
    return;
  }
  const auto consider = [&](const Node& candidate) {
    if (trace != nullptr) {
      trace_line(trace, {decimal_form(static_cast<std::int64_t>(candidate.child_count()))});
    }
    const lenient::AttributeTable* attributes = candidate.attributes();
    if (attributes == nullptr) {
      trace_line(trace, {"no attributes on this tag"});
      return;
    }
    const std::string_view* value = attributes->find(d.html_context_attrs);
    if (value == nullptr) {
      trace_line(trace, {"c.attrs does not have the key: ", d.html_context_attrs});
      return;
    }
    trace_line(trace, {"c.attrs[key]: ", *value});
    if (d.html_context_key.empty()) {
      contexts.push_back(&candidate);
    } else if (contains(*value, d.html_context_key)) {
      contexts.push_back(&candidate);
      trace_line(trace, {"context_key_ MATCH"});
    } else {
      trace_line(trace, {"key does NOT match"});
    }
  };
  if (trace == nullptr) {
    lenient::visit_descendants(root, d.html_context_tag, consider);
    return;
  }
  lenient::descendant_search(root, d.html_context_tag, candidates);
  trace_line(trace, {decimal_form(static_cast<std::int64_t>(candidates.size()))});
  for (const Node* candidate : candidates) consider(*candidate);
}

// Where the texts of one Descriptor go.
struct Found {
  const FoundText& to;
  std::size_t descriptor;

  void operator()(std::string&& text) const { to(descriptor, std::move(text)); }
};

// Applies the item tests of `d` to one item, passing each text found to `found`.
void extract_item(const Descriptor& d, const Node& item, std::FILE* trace, const Found& found) {
  if (d.aattrs.empty()) {
    if (d.contains_string.empty()) return;
    std::string text = lenient::gathered_text(item);
    trace_line(trace, {" string(innerText): ", text});
    if (contains(text, d.contains_string)) {
      trace_line(trace, {"PATTERN MATCH"});
      found(std::move(text));
    }
    return;
  }
  const lenient::AttributeTable* attributes = item.attributes();
  const std::string_view* value = attributes == nullptr ? nullptr : attributes->find(d.aattrs);
  if (value == nullptr) return;
  if (trace != nullptr) {
    trace_line(trace, {"found key [", d.aattrs, "] in : ", lenient::text_form(item)});
  }
  trace_line(trace, {"value: ", *value});
  if (!d.contains_string.empty()) {
    std::string text = lenient::gathered_text(item);
    trace_line(trace, {" and string(innerText): ", text});
    if (contains(text, d.contains_string)) {
      trace_line(trace, {"ATTRS MATCH"});
      found(std::move(text));
    }
  } else if (!d.attrs_key.empty()) {
    if (contains(*value, d.attrs_key)) {
      trace_line(trace, {"KEY_MATCH"});
      found(lenient::gathered_text(item));
    }
  } else {
    found(std::string(*value));
  }
}

}  // namespace

void getEntryFromHtml(const Entry& entry, const Node& root, std::FILE* trace,
                      const FoundText& found) {
  support::Frame frame("getEntryFromHtml");
  NodeList contexts;
  NodeList candidates;
  NodeList items;
  for (std::size_t i = 0; i < entry.desc.size(); ++i) {
    const Descriptor& d = entry.desc[i];
    contexts.clear();
    candidates.clear();
    if (trace != nullptr) {
      trace_line(trace, {"descriptor ", decimal_form(static_cast<std::int64_t>(i)),
                         " content: ", text_form(d)});
    }
    select_contexts(d, root, contexts, candidates, trace);
    trace_line(trace, {"----------CONTEXT RESULT"});
    if (trace != nullptr) trace_line(trace, {list_form(contexts)});
    const Found to{found, i};
    for (const Node* context : contexts) {
      items.clear();
      lenient::descendant_search(*context, d.html_tag, items);
      for (const Node* item : items) extract_item(d, *item, trace, to);
    }
  }
}

// Each Descriptor is traced before its own texts are appended, so the trace is the one of the
// counting form.
Entry getEntryFromHtml(Entry& entry, const Node& root, std::FILE* trace) {
  const FoundText append = [&entry](std::size_t descriptor, std::string&& text) {
    entry.desc[descriptor].content.push_back(std::move(text));
  };
  getEntryFromHtml(entry, root, trace, append);
  return entry;
}

}  // namespace records
