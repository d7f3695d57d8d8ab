#pragma once
// The built-in values of `scrap`: the address it fetches and the record it applies. scrap-extract
// uses the same record when given none.

#include <string>
#include <string_view>

#include "records/records.hpp"

namespace records {

// The host of the built-in target address: the one setting that names the site.
inline constexpr std::string_view kTargetHost = "www.homegate.ch";
inline constexpr std::string_view kTargetPath = "/immobilien/marktplatz/lenzburg/mieten";
inline constexpr std::string_view kTargetQuery = "page=2";

// "https://" host path "?" query.
std::string target_address();

// The built-in record: div elements whose class contains css-19re50j, and beneath them the
// text of p elements whose class contains css-svet6u.
Descriptor built_in_descriptor();

}  // namespace records
