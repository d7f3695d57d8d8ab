#pragma once
// The archive's bytes after decompression, produced piece by piece into the record reader's
// buffer. A gzip archive is read member by member; the data of one member is a segment, and a
// record never spans two segments. A plain archive is one segment.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "web_archive/archive_reader.hpp"
#include "web_archive/pull_source.hpp"

namespace web_archive::detail {

struct Piece {
  std::size_t size = 0;            // bytes written
  bool starts_segment = false;     // they (or this piece, when empty) begin a new segment
  std::uint64_t segment_offset = 0;  // with starts_segment: the member's compressed offset
  std::optional<Problem> before;   // with starts_segment: damage met before it (garbage)
  bool ends_segment = false;       // the segment ends after these bytes
  std::optional<Problem> after;    // with ends_segment: the damage that ended it
  bool at_end = false;             // nothing follows
};

class Inflow {
 public:
  virtual ~Inflow() = default;
  // At most `capacity` (> 0) bytes to `out`, all of one segment. A piece with size 0 and
  // neither flag set does not occur: each call makes progress or reports the end.
  virtual Piece produce(char* out, std::size_t capacity) = 0;
  // The bytes of memory held (for the reader's memory bound).
  virtual std::size_t held() const noexcept = 0;
};

// `counters.compressed_bytes` counts what is taken from `source`.
std::unique_ptr<Inflow> plain_inflow(PullSource& source, Counters& counters);
std::unique_ptr<Inflow> gzip_inflow(PullSource& source, Counters& counters);

// The compressed bytes looked back at after a corrupt or cut member (its decoder may have run
// on into the members after a cut without finding fault), and looked ahead at to accept a
// member found by resynchronization.
inline constexpr std::size_t kLookBack = 1 << 20;
inline constexpr std::size_t kProbeAhead = 16 * 1024;

}  // namespace web_archive::detail
