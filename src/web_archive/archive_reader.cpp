#include "web_archive/archive_reader.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include "encoding/sniff.hpp"
#include "support/failure.hpp"
#include "web_archive/inflow.hpp"
#include "web_archive/payload.hpp"

namespace web_archive {

namespace {

// Decoded bytes are taken from the source in pieces of at most this size (and of at most the
// record limit, at least 4 KiB).
constexpr std::size_t kMaxFill = 256 * 1024;
// A record header longer than this (or than the record limit) is damage.
constexpr std::uint64_t kMaxHeader = 1 << 20;

constexpr std::string_view kTrailer = "\r\n\r\n";

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string lower_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

std::string_view trim(std::string_view text) noexcept {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool is_gzip_magic(std::string_view bytes) noexcept {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
         static_cast<unsigned char>(bytes[1]) == 0x8b;
}

// "WARC/1.0" or "WARC/1.1" and the end of its line.
bool version_line(std::string_view bytes) noexcept {
  return bytes.size() >= 9 && (bytes.starts_with("WARC/1.0") || bytes.starts_with("WARC/1.1")) &&
         (bytes[8] == '\r' || bytes[8] == '\n');
}

// The fields of a record header that the reader uses.
struct RecordHeader {
  std::optional<std::string> type;
  std::optional<std::string> length;
  std::optional<std::string> other_length;  // a second Content-Length that differs from `length`
  std::string uri;
  std::string record_id;
  std::string date;
  std::string content_type;
};

// Parses the header lines after the version line; false for a line that is neither a field
// nor the continuation of one.
bool parse_fields(std::string_view text, RecordHeader& header) {
  std::string* last = nullptr;
  std::size_t position = text.find('\n');
  position = position == std::string_view::npos ? text.size() : position + 1;
  while (position < text.size()) {
    std::size_t end = text.find('\n', position);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(position, end - position);
    position = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') {
      if (last != nullptr) *last += " " + std::string(trim(line));
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::string name = lower_text(trim(line.substr(0, colon)));
    const std::string value(trim(line.substr(colon + 1)));
    last = nullptr;
    if (name == "warc-type") {
      header.type = value;
      last = &*header.type;
    } else if (name == "content-length") {
      if (!header.length) {
        header.length = value;
      } else if (*header.length != value && !header.other_length) {
        header.other_length = value;
      }
    } else if (name == "warc-target-uri") {
      header.uri = value;
      last = &header.uri;
    } else if (name == "warc-record-id") {
      header.record_id = value;
    } else if (name == "warc-date") {
      header.date = value;
    } else if (name == "content-type") {
      header.content_type = value;
      last = &header.content_type;
    }
  }
  return true;
}

std::optional<std::uint64_t> parse_length(std::string_view text) noexcept {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// WARC/1.0 writers put the address in <...>.
std::string target_uri(std::string_view value) {
  value = trim(value);
  if (value.size() >= 2 && value.front() == '<' && value.back() == '>') {
    value = trim(value.substr(1, value.size() - 2));
  }
  return std::string(value);
}

}  // namespace

ArchiveForm probe_archive(std::string_view head) {
  if (version_line(head) || (head.size() == 8 && (head == "WARC/1.0" || head == "WARC/1.1"))) {
    return ArchiveForm::plain;
  }
  if (!is_gzip_magic(head)) return ArchiveForm::none;
  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return ArchiveForm::none;
  char out[16];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(head.data()));
  stream.avail_in = static_cast<uInt>(std::min<std::size_t>(head.size(), 1 << 30));
  stream.next_out = reinterpret_cast<Bytef*>(out);
  stream.avail_out = sizeof out;
  inflate(&stream, Z_SYNC_FLUSH);
  const std::size_t produced = sizeof out - stream.avail_out;
  inflateEnd(&stream);
  const std::string_view text(out, produced);
  return text.starts_with("WARC/1.0") || text.starts_with("WARC/1.1") ? ArchiveForm::gzip
                                                                      : ArchiveForm::none;
}

std::string_view skip_reason_name(SkipReason reason) noexcept {
  switch (reason) {
    case SkipReason::request: return "request";
    case SkipReason::metadata: return "metadata";
    case SkipReason::revisit: return "revisit";
    case SkipReason::warcinfo: return "warcinfo";
    case SkipReason::other_type: return "other type";
    case SkipReason::not_http: return "not HTTP";
    case SkipReason::not_2xx: return "not 2xx";
    case SkipReason::not_html: return "not HTML";
    case SkipReason::undecodable: return "undecodable payload";
    case SkipReason::too_large: return "too large";
  }
  return "";
}

struct ArchiveReader::State {
  // The data of one gzip member (of the whole plain archive), as absolute positions in the
  // decoded stream.
  struct Segment {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool closed = false;
    std::uint64_t offset = 0;       // the member's compressed offset
    std::optional<Problem> before;  // damage met before it
    std::optional<Problem> after;   // damage that ended it
  };

  enum class Mode {
    between,  // before a record: CR and LF skipped, then a version line or garbage
    header,   // a record header is read
    block,    // its block and trailer are waited for
    skip,     // a record over the limit: its block is read and dropped
    resync,   // looking for the next version line at the start of a line
  };

  State(PullSource& source, Limits limits)
      : original(source),
        limits(limits),
        max_header(std::min<std::uint64_t>(kMaxHeader, std::max<std::uint64_t>(limits.max_record_size, 64))),
        fill_size(static_cast<std::size_t>(
            std::clamp<std::uint64_t>(limits.max_record_size, 4096, kMaxFill))),
        max_capacity(static_cast<std::size_t>(
            std::max<std::uint64_t>(limits.max_record_size, max_header) + kTrailer.size() + fill_size)) {}

  PullSource& original;
  std::optional<PrefixedSource> source;
  std::unique_ptr<detail::Inflow> inflow;
  bool compressed = false;
  Limits limits;
  std::uint64_t max_header;
  std::size_t fill_size;
  std::size_t max_capacity;
  Counters counters;

  // The decoded bytes from `base` on.
  std::unique_ptr<char[]> data;
  std::size_t capacity = 0;
  std::uint64_t base = 0;
  std::size_t length = 0;
  bool at_end = false;
  std::deque<Segment> segments;

  Mode mode = Mode::between;
  std::uint64_t position = 0;      // the next byte to look at
  std::uint64_t record_start = 0;
  std::uint64_t header_scan = 0;   // where the search for the header's end goes on
  std::uint64_t block_start = 0;
  std::uint64_t block_end = 0;
  std::uint64_t skip_left = 0;
  RecordHeader header;
  bool record_damaged = false;     // the record in hand was already reported
  bool report_garbage = false;
  std::uint64_t garbage_start = 0;

  std::deque<Event> ready;

  std::uint64_t data_end() const noexcept { return base + length; }
  const char* at(std::uint64_t offset) const noexcept { return data.get() + (offset - base); }
  std::string_view bytes(std::uint64_t from, std::uint64_t to) const noexcept {
    return {at(from), static_cast<std::size_t>(to - from)};
  }

  void start() {
    std::string head;
    pull_at_least(original, head, 2);
    compressed = is_gzip_magic(head);
    source.emplace(std::move(head), original);
    inflow = compressed ? detail::gzip_inflow(*source, counters) : detail::plain_inflow(*source, counters);
    capacity = std::min<std::size_t>(2 * fill_size, max_capacity);
    data.reset(new char[capacity]);
  }

  // Decodes the next piece, keeping the bytes from `keep` on; false when the archive ended.
  bool fill(std::uint64_t keep) {
    if (at_end) return false;
    // One byte before `keep` stays too: it says whether `keep` starts a line.
    keep = std::clamp(keep > 0 ? keep - 1 : keep, base, data_end());
    if (keep > base) {
      const std::size_t drop = static_cast<std::size_t>(keep - base);
      std::memmove(data.get(), data.get() + drop, length - drop);
      length -= drop;
      base = keep;
    }
    if (capacity - length < fill_size && capacity < max_capacity) {
      const std::size_t grown = std::min(max_capacity, std::max(2 * capacity, length + fill_size));
      std::unique_ptr<char[]> larger(new char[grown]);
      std::memcpy(larger.get(), data.get(), length);
      data = std::move(larger);
      capacity = grown;
    }
    const std::size_t room = std::min(capacity - length, fill_size);
    if (room == 0) {
      // Cannot happen: what is kept is at most one record within the limit.
      support::raise(support::FailureKind::LibraryError, "archive reader: buffer full");
    }
    detail::Piece piece = inflow->produce(data.get() + length, room);
    if (piece.starts_segment || segments.empty() || segments.back().closed) {
      if (!segments.empty()) segments.back().closed = true;
      Segment segment;
      segment.start = data_end();
      segment.offset = piece.segment_offset;
      segment.before = std::move(piece.before);
      segments.push_back(std::move(segment));
    }
    length += piece.size;
    counters.uncompressed_bytes += piece.size;
    Segment& last = segments.back();
    last.end = data_end();
    if (piece.ends_segment || piece.at_end) {
      last.closed = true;
      last.after = std::move(piece.after);
    }
    if (piece.at_end) at_end = true;
    return true;
  }

  // Where a position of segment `segment` is, as a problem reports it.
  void report(const Segment& segment, std::uint64_t where, std::string message, bool damage = true) {
    Problem problem;
    if (compressed) {
      problem.offset = segment.offset;
      if (where > segment.start) {
        message += " (byte " + std::to_string(where - segment.start) + " of the member's data)";
      }
    } else {
      problem.offset = where;
    }
    problem.message = std::move(message);
    problem.damage = damage;
    emit(std::move(problem));
  }

  void emit(Problem problem) {
    if (problem.damage) ++counters.damaged;
    Event event;
    event.kind = Event::Kind::problem;
    event.problem = std::move(problem);
    ready.push_back(std::move(event));
  }

  std::string_view end_name() const noexcept {
    return compressed ? "the end of its gzip member" : "the end of the archive";
  }

  void resync_from(std::uint64_t from, bool garbage) {
    mode = Mode::resync;
    position = from;
    report_garbage = garbage;
    garbage_start = from;
  }

  // The segment is read: its closing damage, then the next one.
  void finish_segment() {
    Segment& segment = segments.front();
    if (segment.after) emit(std::move(*segment.after));
    position = segment.end;
    segments.pop_front();
    mode = Mode::between;
  }

  // One step of work; false when the archive is read.
  bool step() {
    if (!inflow) start();
    if (segments.empty()) {
      if (!fill(position)) return false;
      return true;
    }
    Segment& segment = segments.front();
    if (segment.before) {
      emit(std::move(*segment.before));
      segment.before.reset();
      return true;
    }
    position = std::max(position, segment.start);
    switch (mode) {
      case Mode::between: return step_between(segment);
      case Mode::header: return step_header(segment);
      case Mode::block: return step_block(segment);
      case Mode::skip: return step_skip(segment);
      case Mode::resync: return step_resync(segment);
    }
    return true;
  }

  bool step_between(Segment& segment) {
    while (position < segment.end && (*at(position) == '\r' || *at(position) == '\n')) ++position;
    if (segment.end - position < 9 && !segment.closed) {
      fill(position);
      return true;
    }
    if (position == segment.end) {
      finish_segment();
      return true;
    }
    if (version_line(bytes(position, segment.end))) {
      mode = Mode::header;
      record_start = position;
      header_scan = position;
      record_damaged = false;
    } else {
      resync_from(position, true);
    }
    return true;
  }

  bool step_header(Segment& segment) {
    // The header ends at an empty line (CR LF or LF).
    std::uint64_t end = 0;
    std::uint64_t scan = header_scan;
    while (true) {
      const void* found = std::memchr(at(scan), '\n', static_cast<std::size_t>(segment.end - scan));
      if (found == nullptr) {
        scan = segment.end;
        break;
      }
      const std::uint64_t line_feed = scan + static_cast<std::uint64_t>(static_cast<const char*>(found) - at(scan));
      if (line_feed + 1 < segment.end && *at(line_feed + 1) == '\n') {
        end = line_feed + 2;
        break;
      }
      if (line_feed + 2 < segment.end && *at(line_feed + 1) == '\r' && *at(line_feed + 2) == '\n') {
        end = line_feed + 3;
        break;
      }
      if (line_feed + 2 >= segment.end) {
        scan = line_feed;  // looked at again once more bytes are in
        break;
      }
      scan = line_feed + 1;
    }
    if (end == 0) {
      header_scan = scan;
      if (scan - record_start > max_header) {
        report(segment, record_start, "record header longer than " + std::to_string(max_header) + " bytes");
        resync_from(record_start + 1, false);
      } else if (segment.closed) {
        if (!segment.after) report(segment, record_start, "record header cut short at " + std::string(end_name()));
        resync_from(record_start + 1, false);
      } else {
        fill(record_start);
      }
      return true;
    }
    if (end - record_start > max_header) {
      report(segment, record_start, "record header longer than " + std::to_string(max_header) + " bytes");
      resync_from(record_start + 1, false);
      return true;
    }
    ++counters.records;
    header = RecordHeader{};
    if (!parse_fields(bytes(record_start, end), header)) {
      report(segment, record_start, "malformed record header");
      resync_from(record_start + 1, false);
      return true;
    }
    if (!header.length) {
      report(segment, record_start, "record header without Content-Length");
      resync_from(end, false);
      return true;
    }
    // Two lengths leave the block's end unknown: whichever were taken, the other may be the
    // one its writer meant.
    if (header.other_length) {
      report(segment, record_start, "different Content-Length values `" + *header.length +
                                        "` and `" + *header.other_length + "`");
      resync_from(end, false);
      return true;
    }
    const std::optional<std::uint64_t> length = parse_length(*header.length);
    if (!length) {
      report(segment, record_start, "invalid Content-Length `" + *header.length + "`");
      resync_from(end, false);
      return true;
    }
    if (!header.type) {
      report(segment, record_start, "record header without WARC-Type");
      record_damaged = true;
    }
    block_start = end;
    const std::uint64_t size = (end - record_start) + *length;
    if (size > limits.max_record_size) {
      if (!record_damaged) {
        ++counters.skipped[static_cast<std::size_t>(SkipReason::too_large)];
        report(segment, record_start,
               "record of " + std::to_string(size) + " bytes larger than the limit of " +
                   std::to_string(limits.max_record_size) + " bytes: skipped",
               false);
      }
      mode = Mode::skip;
      skip_left = *length;
      position = end;
      return true;
    }
    block_end = end + *length;
    mode = Mode::block;
    return true;
  }

  bool step_block(Segment& segment) {
    if (segment.end < block_end + kTrailer.size() && !segment.closed) {
      fill(record_start);
      return true;
    }
    if (segment.end < block_end) {
      if (!segment.after && !record_damaged) {
        report(segment, record_start, "Content-Length " + std::to_string(block_end - block_start) +
                                          " past " + std::string(end_name()));
      }
      if (segment.after) {
        position = segment.end;
        mode = Mode::between;
      } else {
        resync_from(block_start, false);
      }
      return true;
    }
    const std::uint64_t trailer_end = std::min<std::uint64_t>(block_end + kTrailer.size(), segment.end);
    const std::string_view trailer = bytes(block_end, trailer_end);
    const bool framed = kTrailer.starts_with(trailer) &&
                        (trailer.size() == kTrailer.size() || (segment.closed && trailer_end == segment.end));
    if (!framed) {
      if (!record_damaged) {
        report(segment, record_start, "no CRLF CRLF after the block of Content-Length " +
                                          std::to_string(block_end - block_start));
      }
      resync_from(block_start, false);
      return true;
    }
    if (!record_damaged) deliver(bytes(block_start, block_end));
    position = trailer_end;
    mode = Mode::between;
    return true;
  }

  bool step_skip(Segment& segment) {
    const std::uint64_t take = std::min<std::uint64_t>(skip_left, segment.end - position);
    position += take;
    skip_left -= take;
    if (skip_left == 0) {
      mode = Mode::between;
    } else if (segment.closed) {
      if (!segment.after) {
        report(segment, record_start, "Content-Length " + std::to_string(position - block_start + skip_left) +
                                          " past " + std::string(end_name()));
      }
      mode = Mode::between;
    } else {
      fill(position);
    }
    return true;
  }

  bool step_resync(Segment& segment) {
    std::uint64_t scan = position;
    std::uint64_t resume = 0;  // where the scan goes on once more bytes are in
    while (true) {
      const std::string_view rest = bytes(scan, segment.end);
      const std::size_t found = rest.find("WARC/1.");
      if (found == std::string_view::npos) {
        // A version line may start in the last six bytes.
        resume = std::max(scan, segment.end >= 6 ? segment.end - 6 : 0);
        break;
      }
      const std::uint64_t candidate = scan + found;
      if (segment.end - candidate < 9 && !segment.closed) {
        resume = candidate;
        break;
      }
      const bool line_start =
          candidate == segment.start || (candidate > base && *at(candidate - 1) == '\n');
      if (line_start && version_line(bytes(candidate, segment.end))) {
        if (report_garbage) {
          report(segment, garbage_start,
                 "garbage: " + std::to_string(candidate - garbage_start) + " bytes before the next record");
        }
        mode = Mode::header;
        record_start = candidate;
        header_scan = candidate;
        record_damaged = false;
        position = candidate;
        return true;
      }
      scan = candidate + 1;
    }
    if (segment.closed) {
      if (report_garbage) {
        report(segment, garbage_start, "garbage: " + std::to_string(segment.end - garbage_start) +
                                           " bytes at " + std::string(end_name()));
      }
      finish_segment();
      return true;
    }
    position = resume;
    fill(position);
    return true;
  }

  void deliver(std::string_view block) {
    const std::string type = lower_text(*header.type);
    Classified classified;
    if (type == "response") {
      classified = classify_response(block, limits.max_record_size);
    } else if (type == "resource") {
      classified = classify_resource(block, header.content_type);
    } else {
      classified.skip = type == "request"    ? SkipReason::request
                        : type == "metadata" ? SkipReason::metadata
                        : type == "revisit"  ? SkipReason::revisit
                        : type == "warcinfo" ? SkipReason::warcinfo
                                             : SkipReason::other_type;
    }
    if (classified.skip) {
      ++counters.skipped[static_cast<std::size_t>(*classified.skip)];
      return;
    }
    ++counters.pages;
    Event event;
    event.kind = Event::Kind::page;
    Page& page = event.page;
    page.uri = target_uri(header.uri);
    page.record_id = std::move(header.record_id);
    page.date = std::move(header.date);
    page.charset = encoding::charset_from_content_type(classified.content_type);
    page.content_type = std::move(classified.content_type);
    page.body = std::move(classified.body);
    page.offset = compressed ? segments.front().offset : record_start;
    ready.push_back(std::move(event));
  }
};

ArchiveReader::ArchiveReader(PullSource& source, Limits limits)
    : state_(std::make_unique<State>(source, limits)) {}

ArchiveReader::~ArchiveReader() = default;

bool ArchiveReader::next(Event& event) {
  while (state_->ready.empty()) {
    if (!state_->step()) return false;
  }
  event = std::move(state_->ready.front());
  state_->ready.pop_front();
  return true;
}

const Counters& ArchiveReader::counters() const noexcept { return state_->counters; }

std::size_t ArchiveReader::buffered_capacity() const noexcept {
  return state_->capacity + (state_->inflow ? state_->inflow->held() : 0);
}

}  // namespace web_archive
