#pragma once
// The run of the `scrap` program after the fetch, as a library so tests run it on page text.

#include <cstdio>
#include <string>

namespace scrap_run {

// From page text to the printed result: parses the page, builds the Entry with the built-in
// Descriptor, prints its text form and the separator, runs the extraction pass (its trace on
// `out`) and prints the returned Entry.
void print_extraction(std::string page, std::FILE* out = stdout);

}  // namespace scrap_run
