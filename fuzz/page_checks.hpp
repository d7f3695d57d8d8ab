#pragma once
// Invariants of the page pipeline, shared by the page targets: the tokens of a page (against a
// plain tokenizer), the tree built from them, the tree's text form, gathered text and descendant
// search, and the extraction pass with its trace, each checked against what the tokens or a plain
// model of the pass say.
//
// The targets bound their own work. The guard on nested calls ends the process (and with it the
// fuzzer), so a page may hold at most kMaxOpenings "<" bytes: every element starts at one, and
// the tree stays far below the guard. The trace of nested matching contexts prints every
// context in full, so it grows with size x depth x depth by its own rules: the pass runs only on
// small, shallow trees, and its trace goes to a sink that keeps a bounded prefix.

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lenient/node.hpp"
#include "records/records.hpp"

namespace fuzz {

inline constexpr std::size_t kMaxPage = 64 * 1024;
inline constexpr std::size_t kMaxOpenings = 1500;
inline constexpr std::size_t kMaxExtractionPage = 8 * 1024;
inline constexpr std::size_t kMaxExtractionDepth = 24;
// The trace bytes compared with the model's; the rest is only counted.
inline constexpr std::size_t kTraceCompared = 32 * 1024 * 1024;

// True when the page is within the targets' bounds (size and "<" count).
bool page_within_limits(std::string_view page) noexcept;

// What the tokens of a page say the tree built from them holds, in document order (the tree
// builder creates nodes in token order, so this is the tree's pre-order).
struct ExpectedNodes {
  struct Element {
    std::string tag;  // the start tag's name in lower case
    bool has_table = false;
    std::size_t capacity = 64;  // of the table, by the growth rule
    std::vector<std::pair<std::string, std::string>> attributes;  // in slot order
  };
  struct Content {
    lenient::NodeKind kind;
    std::string text;
    bool white_space = false;  // the builder drops white space between stray end tags
  };
  std::vector<Element> elements;
  std::vector<Content> content;
};

// Runs the tokenizer over the page in step with a plain tokenizer read off the rules (every token
// and every position must agree; positions never go back; the end of input stays), and returns
// what the tree must hold. The attribute tables come from a plain model of the slot rules.
ExpectedNodes check_tokens(std::string_view page);

// Checks the tree against the tokens and its own invariants: node kinds, tags, void elements,
// attribute tables, gathered text, descendant search and the text form (well nested, tags and
// attributes in pre-order, text and comments in order, every escape valid). Returns the depth
// of element nesting.
std::size_t check_tree(const lenient::Node& root, const ExpectedNodes& expected);

// What a stream or a model printed: its first kTraceCompared bytes, and how many bytes in all.
struct Printed {
  std::string kept;
  std::size_t size = 0;
};

// What the model of the pass found and printed.
struct ModelRun {
  records::Entry result;
  Printed trace;
};

// Runs the extraction pass on copies of `entry`, with a trace into a bounded sink and without a
// trace, and checks the findings, the returned copy and the trace against a model of the pass.
ModelRun check_extraction(const records::Entry& entry, const lenient::Node& root);

// What `print` writes to the stream it is given.
Printed printed_by(const std::function<void(std::FILE*)>& print);

}  // namespace fuzz
