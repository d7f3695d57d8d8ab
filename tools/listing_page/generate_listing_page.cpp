// Writes a generated listing page to a file.
// Usage: generate_listing_page SIZE SEED OUTPUT   (SIZE in bytes, or with a suffix K or M)

#include <cstdio>
#include <cstdlib>
#include <string>

#include "listing_page.hpp"

namespace {

bool parse_size(const char* text, std::size_t& size) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text) return false;
  std::size_t scale = 1;
  if (*end == 'K' || *end == 'k') scale = 1024, ++end;
  else if (*end == 'M' || *end == 'm') scale = 1024 * 1024, ++end;
  if (*end != '\0') return false;
  size = static_cast<std::size_t>(value) * scale;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t size = 0;
  if (argc != 4 || !parse_size(argv[1], size)) {
    std::fprintf(stderr, "usage: generate_listing_page SIZE[K|M] SEED OUTPUT\n");
    return 2;
  }
  const auto seed = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const std::string page = bench::generate_listing_page(size, seed);
  std::FILE* file = std::fopen(argv[3], "wb");
  if (file == nullptr || std::fwrite(page.data(), 1, page.size(), file) != page.size() ||
      std::fclose(file) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
