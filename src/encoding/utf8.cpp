#include "encoding/utf8.hpp"

#include "scan/byte_scan.hpp"
#include "scan/utf8.hpp"

namespace encoding {

bool is_valid_utf8(std::string_view bytes, Ending ending) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  while (true) {
    p = scan::skip_ascii(p, end);
    if (p == end) return true;
    const scan::Utf8Sequence sequence = scan::read_utf8_sequence(p, end);
    if (!sequence.valid) return sequence.cut && ending == Ending::may_be_cut;
    p += sequence.length;
  }
}

}  // namespace encoding
