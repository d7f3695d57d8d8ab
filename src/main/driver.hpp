#pragma once
// The steps of a run that `main` sequences, and the built-in values that steer it.

#include <cstdio>
#include <string>
#include <string_view>

#include "scrap/records.hpp"

namespace driver {

// The host of the built-in target address: the one setting that names the site.
inline constexpr std::string_view kTargetHost = "www.homegate.ch";
inline constexpr std::string_view kTargetPath = "/immobilien/marktplatz/lenzburg/mieten";
inline constexpr std::string_view kTargetQuery = "page=2";

// "https://" host path "?" query.
std::string target_address();

// The built-in record: div elements whose class contains css-19re50j, and beneath them the
// text of p elements whose class contains css-svet6u.
scrap::Descriptor built_in_descriptor();

// From page text to the printed result: parses the page, builds the Entry with the built-in
// Descriptor, prints its text form and the separator, runs the extraction pass (its trace on
// `out`) and prints the returned Entry.
void print_extraction(std::string page, std::FILE* out = stdout);

}  // namespace driver
