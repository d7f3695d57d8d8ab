// Bytes as a web archive through the archive reader, with a record limit of 4 KiB. Input:
//   byte 0      bits 0-1: 0 the rest is the archive as it is; 1 the rest compressed here as one
//               gzip member; 2 the rest cut before each "WARC/" and each piece compressed as
//               a member; 3 as 2, with the rest's own bytes between the members kept as they
//               are where a piece does not start with "WARC/";
//               bit 2: the byte at position P of the compressed form is flipped;
//               bit 3: the compressed form is cut at position P
//   bytes 1-2   P (little-endian, modulo the size of the compressed form)
//   byte 3      the piece size of the second read (0: one byte)
//   the rest    the data
// The archive is read whole and in pieces: the events and counters must agree. Every read
// ends, reads the whole source, gives its events in archive order (offsets never go back),
// holds no page over the limit and no more buffer than the limit allows, and counts no more
// pages and skips than records. One gzip member holding the rest must give the pages and the
// number of problems of the rest read plain.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "web_archive/archive_reader.hpp"
#include "web_archive/pull_source.hpp"

namespace {

constexpr std::uint64_t kLimit = 4096;

std::string gzip(std::string_view text) {
  z_stream stream{};
  if (deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  FUZZ_CHECK(deflate(&stream, Z_FINISH) == Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

struct Read {
  std::vector<std::string> events;
  std::vector<std::string> pages;
  std::size_t problems = 0;
  web_archive::Counters counters;
};

Read read(std::string_view archive, std::size_t piece) {
  using web_archive::Event;
  web_archive::BytesSource source(archive, piece);
  web_archive::ArchiveReader reader(source, web_archive::Limits{kLimit});
  Read out;
  Event event;
  std::uint64_t last_offset = 0;
  while (reader.next(event)) {
    FUZZ_CHECK(reader.buffered_capacity() <= kLimit + web_archive::ArchiveReader::kBufferSlack);
    // Each event stands for bytes of the archive: a bound on their number catches a loop.
    FUZZ_CHECK(out.events.size() <= 2 * archive.size() + 4);
    std::uint64_t offset = 0;
    if (event.kind == Event::Kind::page) {
      const web_archive::Page& page = event.page;
      FUZZ_CHECK(page.body.size() <= kLimit);
      offset = page.offset;
      out.pages.push_back(page.uri + '\n' + page.record_id + '\n' + page.date + '\n' +
                          page.content_type + '\n' + page.body);
      out.events.push_back(std::to_string(offset) + " " + out.pages.back());
    } else {
      FUZZ_CHECK(!event.problem.message.empty());
      offset = event.problem.offset;
      ++out.problems;
      out.events.push_back(std::to_string(offset) + ": " + event.problem.message);
    }
    FUZZ_CHECK(offset >= last_offset);
    FUZZ_CHECK(offset <= archive.size());
    last_offset = offset;
  }
  FUZZ_CHECK(!reader.next(event));
  out.counters = reader.counters();
  const web_archive::Counters& counters = out.counters;
  FUZZ_CHECK(counters.compressed_bytes == archive.size());
  std::uint64_t skipped = 0;
  for (std::uint64_t count : counters.skipped) skipped += count;
  FUZZ_CHECK(counters.pages == out.pages.size());
  FUZZ_CHECK(counters.pages + skipped <= counters.records);
  return out;
}

bool same_counters(const web_archive::Counters& a, const web_archive::Counters& b) {
  return a.records == b.records && a.pages == b.pages && a.skipped == b.skipped &&
         a.damaged == b.damaged && a.compressed_bytes == b.compressed_bytes &&
         a.uncompressed_bytes == b.uncompressed_bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const unsigned mode = data[0] & 3;
  const bool flip = (data[0] & 4) != 0;
  const bool cut = (data[0] & 8) != 0;
  const std::size_t position = data[1] | (static_cast<std::size_t>(data[2]) << 8);
  const std::size_t piece = data[3] == 0 ? 1 : data[3];
  const std::string_view rest = fuzz::as_text(data + 4, size - 4);

  std::string archive;
  if (mode == 0) {
    archive = rest;
  } else if (mode == 1) {
    archive = gzip(rest);
  } else {
    std::size_t start = 0;
    while (start < rest.size()) {
      std::size_t end = rest.find("WARC/", start + 1);
      if (end == std::string_view::npos) end = rest.size();
      const std::string_view part = rest.substr(start, end - start);
      archive += mode == 3 && !part.starts_with("WARC/") ? std::string(part) : gzip(part);
      start = end;
    }
  }
  if (!archive.empty() && (flip || cut)) {
    const std::size_t at = position % archive.size();
    if (flip) archive[at] = static_cast<char>(archive[at] ^ 0x5a);
    if (cut) archive.resize(at);
  }
  web_archive::probe_archive(std::string_view(archive).substr(0, web_archive::kProbeLength));

  const Read whole = read(archive, static_cast<std::size_t>(-1));
  const Read pieces = read(archive, piece);
  FUZZ_CHECK(whole.events == pieces.events);
  FUZZ_CHECK(same_counters(whole.counters, pieces.counters));
  if (mode == 1 && !flip && !cut) {
    const Read plain = read(rest, static_cast<std::size_t>(-1));
    FUZZ_CHECK(whole.counters.uncompressed_bytes == rest.size());
    // A rest that starts with the gzip magic is read as gzip when plain.
    if (!rest.starts_with("\x1f\x8b")) {
      FUZZ_CHECK(whole.pages == plain.pages);
      FUZZ_CHECK(whole.problems == plain.problems);
    }
  }
  return 0;
}
