#pragma once
// A generator of pages that resemble the result page of a rental-listing site: a head with a
// style block and inline scripts, deeply nested divs with generated class names (css-1x2y3z),
// listing cards repeated to the size asked, inline svg icons, entities and UTF-8 text. Each
// card holds the items the built-in record looks for: a div of class css-19re50j holding p
// elements of class css-svet6u ("3 Zimmer" and the like).

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

// A page of at least `size` bytes (it ends at the first card boundary past it, with the closing
// markup), the same for the same size and seed.
std::string generate_listing_page(std::size_t size, std::uint32_t seed);

// The seed of the benchmarks' listing pages (tools/compare.sh generates its pages with it too).
inline constexpr std::uint32_t kListingSeed = 20240607;

// The listing page of `megabytes` MB (at most 100) with that seed, generated once per process.
const std::string& listing_page(std::size_t megabytes);

// Every byte of the file at `path`; a file that cannot be read ends the process with status 1.
std::string read_page_file(const char* path);

}  // namespace bench
