#pragma once
// The extraction pass: applies every Descriptor of an Entry to an element tree, appends what it
// finds to the Descriptors' content lists, and writes a trace of each decision.

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

#include "lenient/node.hpp"
#include "records/records.hpp"

namespace records {

// Fills `entry` in place and returns a deep copy of it. Trace lines go to `trace` as console
// lines; a null `trace` writes none and builds none (the same findings, without their cost).
// A root that is not an element holds no elements: the pass finds no candidates.
// Raises nothing of its own.
Entry getEntryFromHtml(Entry& entry, const lenient::Node& root,
                       std::FILE* trace = stdout);

// Receives each text the pass finds, in the order found, with the position of its Descriptor in
// the Entry. It may raise to end the pass.
using FoundText = std::function<void(std::size_t descriptor, std::string&& text)>;

// The same pass and the same trace, but every text found goes to `found` instead of a content
// list: `entry` is left as it is, so a caller that only counts keeps no text.
void getEntryFromHtml(const Entry& entry, const lenient::Node& root, std::FILE* trace,
                      const FoundText& found);

}  // namespace records
