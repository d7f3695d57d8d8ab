#pragma once
// Web archives (WARC 1.0 and 1.1) read as a stream: plain, as a series of gzip members (one a
// record, the usual `.warc.gz`), or as one gzip stream holding many records. The reader holds
// one record at a time, so memory is bounded by the largest record (and the record limit),
// never by the archive. It yields, in archive order, the HTML pages the archive holds and the
// problems it met; every other record is skipped and counted by its reason.
//
// A page is a `response` record whose HTTP status is 2xx or a `resource` record, whose type
// is HTML: a Content-Type (the HTTP one of a response, the record's own of a resource) of
// text/html or application/xhtml+xml, or none (or unknown/unknown, application/unknown, */*)
// with bytes that sniff as HTML by the MIME Sniffing standard's HTML patterns. A chunked
// payload is de-chunked only when its chunk framing parses to the end of the payload, a gzip
// one decoded only when it starts with the gzip magic (archives often store the decoded body
// under the original headers), a deflate one when it is not already HTML.
//
// Damage is reported and read past: a gzip member that is corrupt or cut short, bytes between
// records that are no record, a record header without WARC-Type or Content-Length, a
// Content-Length past the end of the archive (or of the record's gzip member), a block not
// followed by CRLF CRLF. Reading resumes at the next gzip member whose header and first
// deflate block decode (looked for from the damaged member's start, or from the last 1 MiB
// before where its decoding failed: a member cut short may decode on over the next ones), or at
// the next line "WARC/1.0" or "WARC/1.1"; every resumption starts past the point where the last
// one started, so any input ends. Records decoded whole before a member failed are kept; the
// bytes a failed member decoded to after its damage may show as further damage. A record larger than the
// record limit is skipped without being held: its bytes are read and dropped.
//
// Wiring in a command (one reader thread, N workers, output in archive order):
//
//   int fd = ...;                                   // open(2) of the file, or 0 for "-"
//   DescriptorSource input(fd, name);               // or any PullSource (a fetched body)
//   std::string head;
//   pull_at_least(input, head, kProbeLength);       // may end early: a short source
//   if (probe_archive(head) == ArchiveForm::none) { /* an HTML page: read as before */ }
//   PrefixedSource source(std::move(head), input);  // the probed bytes are read again
//   ArchiveReader reader(source, {.max_record_size = max_record_size});
//   Handoff<Event, Output> handoff(2 * jobs);       // handoff.hpp
//   reader thread:  Event e; while (reader.next(e)) if (!handoff.push(std::move(e))) break;
//                   handoff.close();                // also on a failure, after cancel()
//   each worker:    while (auto job = handoff.pop())
//                     handoff.finish(job->sequence, work(job->item));  // parse, match, format
//   main thread:    while (auto out = handoff.take()) write(*out);      // in archive order
//   A problem event becomes the output "scrap-extract: ARCHIVE: offset N: MESSAGE" on standard
//   error (problem.offset, problem.message), in its place among the pages. A thread that
//   catches a support::Failure calls handoff.cancel() and keeps it to raise after the threads
//   are joined. After the reader thread ends, reader.counters() is final (for --stats).
//
// A page's `uri` is its source name and the base address of its links; `charset` goes to the
// encoding sniffing as its HTTP charset (encoding::Hints::http).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "encoding/encoding.hpp"
#include "web_archive/pull_source.hpp"

namespace web_archive {

// How many leading bytes probe_archive needs to decide (fewer when the source is shorter).
inline constexpr std::size_t kProbeLength = 4096;

enum class ArchiveForm { none, plain, gzip };

// Whether `head` (the first bytes of a source) starts an archive: "WARC/1.0" or "WARC/1.1" at
// its start, or after gzip decoding when it starts with the gzip magic 1f 8b.
ArchiveForm probe_archive(std::string_view head);

struct Limits {
  // A record (header and block) larger than this is skipped; a gzip or deflate payload that
  // decodes to more is not a page. The buffers of a reader stay within this plus
  // ArchiveReader::kBufferSlack.
  std::uint64_t max_record_size = std::uint64_t{64} << 20;
};

struct Page {
  std::string uri;          // WARC-Target-URI, without the <...> of WARC/1.0 writers
  std::string record_id;    // WARC-Record-ID
  std::string date;         // WARC-Date
  std::string content_type; // the HTTP Content-Type (a resource's own); empty when none
  std::optional<encoding::Encoding> charset;  // the charset of `content_type`, when a label
  std::string body;         // the HTML bytes, de-chunked and decoded
  std::uint64_t offset = 0; // where the record starts, as Problem::offset counts
};

struct Problem {
  // In a gzip archive, the compressed offset of the gzip member where the problem is (where
  // the member holds more than one record and the problem is not at its start, the message
  // ends with " (byte N of the member's data)"); in a plain archive, the byte offset.
  std::uint64_t offset = 0;
  std::string message;
  bool damage = true;       // false: a record skipped for its size, not damage
};

struct Event {
  enum class Kind { page, problem };
  Kind kind = Kind::page;
  Page page;                // when kind is page
  Problem problem;          // when kind is problem
};

enum class SkipReason {
  request,
  metadata,
  revisit,
  warcinfo,
  other_type,         // conversion, continuation, or any other WARC-Type
  not_http,           // a response whose block is not an HTTP response
  not_2xx,            // a response whose status is not 2xx
  not_html,           // neither an HTML type nor, without a type, HTML bytes
  undecodable,        // a coded payload that is corrupt, or decodes past the record limit
  too_large,          // larger than Limits::max_record_size
};
inline constexpr std::size_t kSkipReasons = 10;

// "request", "metadata", "revisit", "warcinfo", "other type", "not HTTP", "not 2xx",
// "not HTML", "undecodable payload", "too large".
std::string_view skip_reason_name(SkipReason reason) noexcept;

struct Counters {
  std::uint64_t records = 0;          // record headers read (pages, skipped and damaged ones)
  std::uint64_t pages = 0;
  std::array<std::uint64_t, kSkipReasons> skipped{};  // by SkipReason
  std::uint64_t damaged = 0;          // damage events (a damaged record, a stretch of garbage)
  std::uint64_t compressed_bytes = 0; // bytes taken from the source
  std::uint64_t uncompressed_bytes = 0;  // archive bytes after gzip decoding (plain: the same)
};

class ArchiveReader {
 public:
  // Reads from `source`, which must start with an archive (probe_archive); the form is decided
  // by its first two bytes. Nothing is read before the first next().
  explicit ArchiveReader(PullSource& source, Limits limits = {});
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // The next page or problem, in archive order; false at the end of the archive (then always).
  // Raises only what the source raises.
  bool next(Event& event);

  const Counters& counters() const noexcept;

  // The bytes the reader's buffers hold allocated now (for the memory checks of the tests and
  // the fuzz target): at most max_record_size + kBufferSlack.
  std::size_t buffered_capacity() const noexcept;
  static constexpr std::size_t kBufferSlack = 4 << 20;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace web_archive
