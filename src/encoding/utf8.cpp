#include "encoding/utf8.hpp"

#include <cstddef>

#include "encoding/ascii.hpp"

namespace encoding {

bool is_valid_utf8(std::string_view bytes, Ending ending) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  while (true) {
    p = detail::skip_ascii(p, end);
    if (p == end) return true;
    // One sequence: the lead byte gives the length and the range of the second byte.
    const unsigned char lead = *p;
    std::size_t length;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;
    } else {
      return false;
    }
    for (std::size_t i = 1; i < length; ++i) {
      if (p + i == end) return ending == Ending::may_be_cut;
      if (p[i] < lower || p[i] > upper) return false;
      lower = 0x80;
      upper = 0xBF;
    }
    p += length;
  }
}

}  // namespace encoding
