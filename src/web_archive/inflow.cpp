#include "web_archive/inflow.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "support/failure.hpp"

namespace web_archive::detail {

namespace {

// The window reads into its free end and moves its kept bytes to the front only when less
// than kMinRoom is free, so each compressed byte is moved about once.
constexpr std::size_t kRead = 1 << 20;
constexpr std::size_t kMinRoom = 64 * 1024;

class PlainInflow final : public Inflow {
 public:
  PlainInflow(PullSource& source, Counters& counters) : source_(source), counters_(counters) {}

  Piece produce(char* out, std::size_t capacity) override {
    Piece piece;
    if (ended_) {
      piece.at_end = true;
      return piece;
    }
    piece.starts_segment = !started_;
    started_ = true;
    piece.size = source_.pull(out, capacity);
    counters_.compressed_bytes += piece.size;
    if (piece.size == 0) {
      ended_ = true;
      piece.ends_segment = true;
      piece.at_end = true;
    }
    return piece;
  }

  std::size_t held() const noexcept override { return 0; }

 private:
  PullSource& source_;
  Counters& counters_;
  bool started_ = false;
  bool ended_ = false;
};

// Compressed bytes in a buffer of fixed size that slides over the input: the bytes from
// `keep` on stay, so that a member can be looked back at (from its start, or the last
// kLookBack bytes) and a candidate member looked ahead at.
class Window {
 public:
  static constexpr std::size_t kCapacity = kLookBack + kProbeAhead + kRead;

  Window(PullSource& source, Counters& counters)
      : bytes_(new char[kCapacity]), source_(source), counters_(counters) {}

  std::uint64_t begin() const noexcept { return base_; }
  std::uint64_t end() const noexcept { return base_ + length_; }
  bool at_eof() const noexcept { return eof_; }
  const char* at(std::uint64_t offset) const noexcept { return bytes_.get() + (offset - base_); }

  // Reads more bytes, dropping those before `keep` to make room; false at the end of the
  // input (nothing was added).
  bool more(std::uint64_t keep) {
    if (eof_) return false;
    keep = std::max(keep, base_);
    if (keep > base_ && kCapacity - length_ < kMinRoom) {
      const std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>(keep, end()) - base_);
      std::memmove(bytes_.get(), bytes_.get() + drop, length_ - drop);
      length_ -= drop;
      base_ += drop;
    }
    const std::size_t room = kCapacity - length_;
    if (room == 0) return false;  // callers keep at most kCapacity - kRead bytes
    const std::size_t got = source_.pull(bytes_.get() + length_, room);
    counters_.compressed_bytes += got;
    length_ += got;
    if (got == 0) eof_ = true;
    return got > 0;
  }

 private:
  std::unique_ptr<char[]> bytes_;
  std::uint64_t base_ = 0;
  std::size_t length_ = 0;
  bool eof_ = false;
  PullSource& source_;
  Counters& counters_;
};

class GzipInflow final : public Inflow {
 public:
  GzipInflow(PullSource& source, Counters& counters) : window_(source, counters) {
    if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK || inflateInit2(&probe_, 16 + MAX_WBITS) != Z_OK) {
      support::raise(support::FailureKind::LibraryError, "zlib: cannot start a decoder");
    }
  }
  ~GzipInflow() override {
    inflateEnd(&stream_);
    inflateEnd(&probe_);
  }

  std::size_t held() const noexcept override { return Window::kCapacity; }

  Piece produce(char* out, std::size_t capacity) override {
    while (true) {
      switch (phase_) {
        case Phase::done: {
          Piece piece;
          piece.at_end = true;
          return piece;
        }
        case Phase::between: {
          if (!available(position_, 2)) {
            if (position_ == window_.end()) {
              phase_ = Phase::done;
              break;
            }
          } else if (magic(position_)) {
            start_member(position_, std::nullopt);
            break;
          }
          phase_ = Phase::resync;
          report_garbage_ = true;
          garbage_start_ = position_;
          scan_ = position_;
          break;
        }
        case Phase::resync: {
          std::optional<Piece> end = resync();
          if (end) return *end;
          break;
        }
        case Phase::member: {
          std::optional<Piece> piece = inflate_some(out, capacity);
          if (piece) return *piece;
          break;
        }
      }
    }
  }

 private:
  enum class Phase { between, resync, member, done };
  static constexpr std::size_t kScratch = 32 * 1024;

  // Whether `count` bytes from `offset` are in the window, reading more when needed and
  // keeping the bytes from `keep` (at most `offset`) on.
  bool available(std::uint64_t offset, std::size_t count, std::uint64_t keep) {
    while (window_.end() < offset + count) {
      if (!window_.more(keep)) return false;
    }
    return true;
  }
  bool available(std::uint64_t offset, std::size_t count) { return available(offset, count, offset); }

  bool magic(std::uint64_t offset) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(window_.at(offset));
    return bytes[0] == 0x1f && bytes[1] == 0x8b;
  }

  void start_member(std::uint64_t offset, std::optional<Problem> before) {
    if (inflateReset2(&stream_, 16 + MAX_WBITS) != Z_OK) {
      support::raise(support::FailureKind::LibraryError, "zlib: cannot restart a decoder");
    }
    phase_ = Phase::member;
    member_start_ = offset;
    position_ = offset;
    new_segment_ = true;
    before_ = std::move(before);
  }

  Piece segment_piece(std::size_t size) {
    Piece piece;
    piece.size = size;
    if (new_segment_) {
      piece.starts_segment = true;
      piece.segment_offset = member_start_;
      piece.before = std::move(before_);
      before_.reset();
      new_segment_ = false;
    }
    return piece;
  }

  Problem garbage_problem(std::uint64_t until) const {
    return Problem{garbage_start_,
                   "garbage: " + std::to_string(until - garbage_start_) +
                       (until == window_.end() && window_.at_eof()
                            ? " bytes at the end of the archive"
                            : " bytes before the next gzip member")};
  }

  // Looks for the next member whose header and first block decode; a piece when the input
  // ends first.
  std::optional<Piece> resync() {
    scan_ = std::max(scan_, window_.begin());
    while (true) {
      if (!available(scan_, 3)) {
        // Fewer than three bytes left: no member can start there.
        phase_ = Phase::done;
        if (!report_garbage_) return std::nullopt;
        Piece piece;
        piece.starts_segment = true;
        piece.segment_offset = garbage_start_;
        piece.before = garbage_problem(window_.end());
        piece.ends_segment = true;
        piece.at_end = true;
        return piece;
      }
      const char* from = window_.at(scan_);
      const std::size_t length = static_cast<std::size_t>(window_.end() - scan_) - 2;
      const void* found = std::memchr(from, 0x1f, length);
      if (found == nullptr) {
        scan_ += length;
        continue;
      }
      const std::uint64_t candidate = scan_ + static_cast<std::size_t>(static_cast<const char*>(found) - from);
      const auto* bytes = reinterpret_cast<const unsigned char*>(window_.at(candidate));
      if (bytes[1] == 0x8b && bytes[2] == 8 && decodes(candidate)) {
        std::optional<Problem> before;
        if (report_garbage_) before = garbage_problem(candidate);
        start_member(candidate, std::move(before));
        return std::nullopt;
      }
      scan_ = candidate + 1;
    }
  }

  // Whether the header and first block of a member at `offset` decode (or its first
  // kProbeAhead bytes do, for a longer first block).
  bool decodes(std::uint64_t offset) {
    if (inflateReset2(&probe_, 16 + MAX_WBITS) != Z_OK) return false;
    char scratch[kScratch];
    std::size_t used = 0;
    int boundaries = 0;
    while (used < kProbeAhead) {
      if (!available(offset + used, 1, offset)) return false;
      const std::size_t have =
          std::min<std::size_t>(static_cast<std::size_t>(window_.end() - offset) - used, kProbeAhead - used);
      probe_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(window_.at(offset + used)));
      probe_.avail_in = static_cast<uInt>(have);
      probe_.next_out = reinterpret_cast<Bytef*>(scratch);
      probe_.avail_out = sizeof scratch;
      const int result = inflate(&probe_, Z_BLOCK);
      used += have - probe_.avail_in;
      if (result == Z_STREAM_END) return true;
      if (result != Z_OK && result != Z_BUF_ERROR) return false;
      if ((probe_.data_type & 128) != 0 && ++boundaries == 2) return true;
    }
    return true;
  }

  std::optional<Piece> inflate_some(char* out, std::size_t capacity) {
    while (true) {
      if (position_ == window_.end() &&
          !window_.more(std::max(member_start_, position_ > kLookBack ? position_ - kLookBack : 0))) {
        // Cut short: the input ended inside the member, which may have run on over members
        // after a cut.
        return failed("gzip member cut short at the end of the archive", 0);
      }
      const std::size_t have = static_cast<std::size_t>(window_.end() - position_);
      stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(window_.at(position_)));
      stream_.avail_in = static_cast<uInt>(have);
      stream_.next_out = reinterpret_cast<Bytef*>(out);
      stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(capacity, 1u << 30));
      const int result = inflate(&stream_, Z_NO_FLUSH);
      const std::size_t produced = std::min<std::size_t>(capacity, 1u << 30) - stream_.avail_out;
      position_ += have - stream_.avail_in;
      if (result == Z_STREAM_END) {
        phase_ = Phase::between;
        Piece piece = segment_piece(produced);
        piece.ends_segment = true;
        return piece;
      }
      if (result == Z_MEM_ERROR) {
        support::raise(support::FailureKind::LibraryError, "zlib: out of memory");
      }
      if (result != Z_OK && result != Z_BUF_ERROR) {
        const std::string reason = result == Z_NEED_DICT ? "a preset dictionary is asked for"
                                   : stream_.msg != nullptr ? stream_.msg
                                                            : "invalid data";
        return failed("corrupt gzip member: " + reason, produced);
      }
      if (produced > 0) return segment_piece(produced);
    }
  }

  // The member ends in damage: the piece of its last `produced` bytes. Reading resumes after
  // the member's first byte, but never before where an earlier failed member was decoded to,
  // so no stretch is looked back at twice.
  Piece failed(std::string message, std::size_t produced) {
    phase_ = Phase::resync;
    report_garbage_ = false;
    scan_ = std::max(member_start_ + 1, frontier_);
    frontier_ = std::max(frontier_, position_);
    Piece piece = segment_piece(produced);
    piece.ends_segment = true;
    piece.after = Problem{member_start_, std::move(message)};
    return piece;
  }

  Window window_;
  z_stream stream_{};
  z_stream probe_{};
  Phase phase_ = Phase::between;
  std::uint64_t position_ = 0;      // the next compressed byte to decode or look at
  std::uint64_t member_start_ = 0;
  bool new_segment_ = false;
  std::optional<Problem> before_;
  bool report_garbage_ = false;
  std::uint64_t garbage_start_ = 0;
  std::uint64_t scan_ = 0;
  std::uint64_t frontier_ = 0;      // the furthest point a corrupt member was decoded to
};

}  // namespace

std::unique_ptr<Inflow> plain_inflow(PullSource& source, Counters& counters) {
  return std::make_unique<PlainInflow>(source, counters);
}

std::unique_ptr<Inflow> gzip_inflow(PullSource& source, Counters& counters) {
  return std::make_unique<GzipInflow>(source, counters);
}

}  // namespace web_archive::detail
