// Bytes through domain to ASCII. Checks that a result is non-empty ASCII without an upper-case
// letter, and that domain to ASCII gives it back unchanged: its Punycode labels decode to labels
// that pass every check again and encode the same.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_check.hpp"
#include "url/idna.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<std::string> ascii = url::domain_to_ascii(fuzz::as_text(data, size));
  if (!ascii) return 0;
  FUZZ_CHECK(!ascii->empty());
  for (const char c : *ascii) {
    FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80);
    FUZZ_CHECK(c < 'A' || c > 'Z');
  }
  FUZZ_CHECK(url::domain_to_ascii(*ascii) == ascii);
  return 0;
}
