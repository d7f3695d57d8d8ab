#include "support/console.hpp"

namespace support {

// Pieces go through the stream's buffer, so a line reaches the file in one write unless it is
// larger than the buffer; large pieces pass straight through without a copy.
void write_line(std::FILE* stream, std::initializer_list<std::string_view> pieces) noexcept {
  flockfile(stream);
  for (std::string_view piece : pieces) {
    if (!piece.empty()) fwrite_unlocked(piece.data(), 1, piece.size(), stream);
  }
  putc_unlocked('\n', stream);
  fflush_unlocked(stream);
  clearerr_unlocked(stream);
  funlockfile(stream);
}

}  // namespace support
