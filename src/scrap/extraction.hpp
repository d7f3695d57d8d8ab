#pragma once
// The extraction pass: applies every Descriptor of an Entry to an element tree, appends what it
// finds to the Descriptors' content lists, and writes a trace of each decision.

#include <cstdio>

#include "document_model/node.hpp"
#include "scrap/records.hpp"

namespace scrap {

// Fills `entry` in place and returns a deep copy of it. Trace lines go to `trace` as console
// lines; a null `trace` writes none and builds none (the same findings, without their cost).
// A root that is not an element holds no elements: the pass finds no candidates.
// Raises nothing of its own.
Entry getEntryFromHtml(Entry& entry, const document_model::Node& root,
                       std::FILE* trace = stdout);

}  // namespace scrap
