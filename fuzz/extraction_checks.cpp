// The extraction pass against a model of its rules over the walk: the findings, the returned
// copy and the trace; and the quoted forms of the records read back.
#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <optional>

#include "fuzz_check.hpp"
#include "page_checks.hpp"
#include "records/extraction.hpp"
#include "records/text_forms.hpp"
#include "tree_walk.hpp"

namespace fuzz {
namespace {

using lenient::Node;

// ---- quoted forms -----------------------------------------------------------------------------

// Reads a quoted form back, checking that it is the canonical one: no raw control byte, quote,
// apostrophe or backslash, and \xHH only for bytes without a two-byte escape.
std::string unquote(std::string_view quoted) {
  FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  constexpr std::string_view kNamed = "abtnvfre\"'\\";
  constexpr std::string_view kNamedBytes = "\a\b\t\n\v\f\r\x1b\"'\\";
  std::string bytes;
  for (std::size_t i = 1; i + 1 < quoted.size();) {
    const auto byte = static_cast<unsigned char>(quoted[i]);
    if (byte != '\\') {
      FUZZ_CHECK(byte >= 0x20 && byte != 0x7F && byte != '"' && byte != '\'');
      bytes += static_cast<char>(byte);
      ++i;
      continue;
    }
    FUZZ_CHECK(i + 2 < quoted.size());
    const char kind = quoted[i + 1];
    if (const std::size_t named = kNamed.find(kind); named != std::string_view::npos) {
      bytes += kNamedBytes[named];
      i += 2;
      continue;
    }
    FUZZ_CHECK(kind == 'x' && i + 4 < quoted.size());
    auto hex = [](char digit) {
      FUZZ_CHECK((digit >= '0' && digit <= '9') || (digit >= 'A' && digit <= 'F'));
      return digit <= '9' ? digit - '0' : digit - 'A' + 10;
    };
    const char value = static_cast<char>(hex(quoted[i + 2]) * 16 + hex(quoted[i + 3]));
    FUZZ_CHECK(kNamedBytes.find(value) == std::string_view::npos);
    FUZZ_CHECK(static_cast<unsigned char>(value) < 0x20 || value == 0x7F);
    bytes += value;
    i += 4;
  }
  return bytes;
}

void check_quoted_forms(const records::Entry& entry) {
  for (const records::Descriptor& d : entry.desc) {
    for (const std::string* field : {&d.name, &d.html_tag, &d.html_context_tag,
                                     &d.html_context_attrs, &d.html_context_key,
                                     &d.contains_string, &d.aattrs, &d.attrs_key}) {
      FUZZ_CHECK(unquote(records::quoted_form(*field)) == *field);
    }
    for (const std::string& item : d.content) {
      FUZZ_CHECK(unquote(records::quoted_form(item)) == item);
    }
  }
}

// ---- the extraction pass ----------------------------------------------------------------------

// Keeps the first kTraceCompared bytes of what it is given and counts the rest.
class BoundedText {
 public:
  void add(std::string_view bytes) {
    total_ += bytes.size();
    if (kept_.size() < kTraceCompared) {
      kept_.append(bytes.substr(0, std::min(bytes.size(), kTraceCompared - kept_.size())));
    }
  }
  void line(std::initializer_list<std::string_view> pieces) {
    for (std::string_view piece : pieces) add(piece);
    add("\n");
  }
  void clear() {
    kept_.clear();
    total_ = 0;
  }
  const std::string& kept() const { return kept_; }
  std::size_t total() const { return total_; }

 private:
  std::string kept_;
  std::size_t total_ = 0;
};

// A stdio stream over a BoundedText, so the pass writes its console lines into memory.
class TraceSink {
 public:
  TraceSink() {
    cookie_io_functions_t io{};
    io.write = [](void* cookie, const char* data, std::size_t size) -> ssize_t {
      static_cast<BoundedText*>(cookie)->add({data, size});
      return static_cast<ssize_t>(size);
    };
    file_ = fopencookie(&text_, "w", io);
    FUZZ_CHECK(file_ != nullptr);
  }
  std::FILE* file() const { return file_; }
  BoundedText& text() {
    std::fflush(file_);
    return text_;
  }

 private:
  BoundedText text_;
  std::FILE* file_;
};

std::optional<std::string_view> lookup(const Node& element, std::string_view name) {
  for (const auto& [stored, value] : attributes_of(element)) {
    if (stored == name) return value;
  }
  return std::nullopt;
}

// The pass as its rules read, over the walk: the findings and the trace it must print.
records::Entry model_pass(records::Entry entry, const Walk& walk, BoundedText& trace) {
  for (std::size_t i = 0; i < entry.desc.size(); ++i) {
    records::Descriptor& d = entry.desc[i];
    trace.line({"descriptor ", std::to_string(i), " content: ", records::text_form(d)});
    std::vector<std::uint32_t> contexts;
    if (d.html_context_attrs.empty()) {
      contexts = search_in(walk, 0, d.html_context_tag);
    } else {
      const std::vector<std::uint32_t> candidates = search_in(walk, 0, d.html_context_tag);
      trace.line({std::to_string(candidates.size())});
      for (std::uint32_t candidate : candidates) {
        const Node& c = *walk.nodes[candidate].node;
        std::size_t children = 0;
        for (const Node* child = c.first_child(); child; child = child->next_sibling()) {
          ++children;
        }
        trace.line({std::to_string(children)});
        if (c.attributes() == nullptr) {
          trace.line({"no attributes on this tag"});
          continue;
        }
        const std::optional<std::string_view> value = lookup(c, d.html_context_attrs);
        if (!value) {
          trace.line({"c.attrs does not have the key: ", d.html_context_attrs});
          continue;
        }
        trace.line({"c.attrs[key]: ", *value});
        if (d.html_context_key.empty()) {
          contexts.push_back(candidate);
        } else if (contains(*value, d.html_context_key)) {
          contexts.push_back(candidate);
          trace.line({"context_key_ MATCH"});
        } else {
          trace.line({"key does NOT match"});
        }
      }
    }
    trace.line({"----------CONTEXT RESULT"});
    std::vector<const Node*> context_nodes;
    for (std::uint32_t context : contexts) context_nodes.push_back(walk.nodes[context].node);
    trace.line({records::list_form(context_nodes)});
    for (std::uint32_t context : contexts) {
      for (std::uint32_t item : search_in(walk, context, d.html_tag)) {
        const Node& e = *walk.nodes[item].node;
        if (d.aattrs.empty()) {
          if (d.contains_string.empty()) continue;
          std::string text = gathered_in(walk, item);
          trace.line({" string(innerText): ", text});
          if (contains(text, d.contains_string)) {
            trace.line({"PATTERN MATCH"});
            d.content.push_back(std::move(text));
          }
          continue;
        }
        const std::optional<std::string_view> value = lookup(e, d.aattrs);
        if (!value) continue;
        trace.line({"found key [", d.aattrs, "] in : ", lenient::text_form(e)});
        trace.line({"value: ", *value});
        if (!d.contains_string.empty()) {
          std::string text = gathered_in(walk, item);
          trace.line({" and string(innerText): ", text});
          if (contains(text, d.contains_string)) {
            trace.line({"ATTRS MATCH"});
            d.content.push_back(std::move(text));
          }
        } else if (!d.attrs_key.empty()) {
          if (contains(*value, d.attrs_key)) {
            trace.line({"KEY_MATCH"});
            d.content.push_back(gathered_in(walk, item));
          }
        } else {
          d.content.emplace_back(*value);
        }
      }
    }
  }
  return entry;
}

}  // namespace

Printed printed_by(const std::function<void(std::FILE*)>& print) {
  static TraceSink sink;
  sink.text().clear();
  print(sink.file());
  const BoundedText& text = sink.text();
  return {text.kept(), text.total()};
}

ModelRun check_extraction(const records::Entry& entry, const Node& root) {
  static TraceSink sink;
  const Walk walk = walk_tree(root);
  BoundedText model_trace;
  const records::Entry model = model_pass(entry, walk, model_trace);

  records::Entry traced = entry;
  sink.text().clear();
  const records::Entry traced_result = records::getEntryFromHtml(traced, root, sink.file());
  records::Entry silent = entry;
  const records::Entry silent_result = records::getEntryFromHtml(silent, root, nullptr);

  FUZZ_CHECK(traced == model);
  FUZZ_CHECK(traced_result == traced);
  FUZZ_CHECK(silent == model);
  FUZZ_CHECK(silent_result == silent);
  const BoundedText& trace = sink.text();
  FUZZ_CHECK(trace.total() == model_trace.total());
  FUZZ_CHECK(trace.kept() == model_trace.kept());
  check_quoted_forms(model);
  return {model, {model_trace.kept(), model_trace.total()}};
}

}  // namespace fuzz
