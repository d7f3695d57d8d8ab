// The archive reader over small archives written here: plain, per-record gzip and whole-file
// gzip; WARC/1.0 addresses; chunked and gzip payloads, encoded or stored decoded; a record
// skipped for each reason; damage (a cut or corrupt member, garbage, a wrong Content-Length, a
// header without WARC-Type) and where reading resumes; a record over the limit; and the bytes
// coming through a pipe. Every archive is read whole and cut into pieces of 1, 3 and 64 bytes.

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "web_archive/archive_reader.hpp"
#include "web_archive/pull_source.hpp"
#include "helpers/warc_writer.hpp"

namespace web_archive {
namespace {

using testing::Field;
using testing::gzip;
using testing::html_response;
using testing::http;
using testing::page_fields;
using testing::record;

struct Read {
  std::vector<std::string> events;  // "page URI ID DATE BODY" or "offset N: MESSAGE"
  Counters counters;
  std::size_t most_buffered = 0;
};

std::string event_text(const Event& event) {
  if (event.kind == Event::Kind::problem) {
    return "offset " + std::to_string(event.problem.offset) + ": " + event.problem.message;
  }
  const Page& page = event.page;
  return "page " + page.uri + " " + page.record_id + " " + page.date + " " + page.body;
}

Read read_all(PullSource& source, std::uint64_t limit) {
  Read read;
  ArchiveReader reader(source, Limits{limit});
  Event event;
  while (reader.next(event)) {
    read.events.push_back(event_text(event));
    read.most_buffered = std::max(read.most_buffered, reader.buffered_capacity());
  }
  EXPECT_FALSE(reader.next(event));
  read.counters = reader.counters();
  return read;
}

Read read_all(std::string_view archive, std::size_t piece = static_cast<std::size_t>(-1),
              std::uint64_t limit = Limits{}.max_record_size) {
  BytesSource source(archive, piece);
  return read_all(source, limit);
}

std::string page_text(int n, std::string_view body, std::string uri = "") {
  if (uri.empty()) uri = "http://example.test/" + std::to_string(n);
  return "page " + uri + " <urn:uuid:" + std::to_string(n) + "> 2024-01-0" + std::to_string(n % 10) +
         "T00:00:00Z " + std::string(body);
}

std::string response(int n, std::string_view body) {
  return record("response", page_fields(n), html_response(body));
}

std::string at(std::size_t offset, std::string_view message) {
  return "offset " + std::to_string(offset) + ": " + std::string(message);
}

struct Row {
  std::string name;
  std::string archive;
  std::vector<std::string> expected;
  std::uint64_t limit = Limits{}.max_record_size;
};

std::vector<Row> rows() {
  const std::string r1 = response(1, "<p>one</p>");
  const std::string r2 = response(2, "<p>two</p>");
  const std::string r3 = response(3, "<p>three</p>");
  const std::string g1 = gzip(r1);
  const std::string g2 = gzip(r2);
  const std::string g3 = gzip(r3);
  const std::vector<std::string> pages12 = {page_text(1, "<p>one</p>"), page_text(2, "<p>two</p>")};
  std::vector<Row> out;

  out.push_back({"plain", r1 + r2, pages12});
  out.push_back({"per-record gzip", g1 + g2, pages12});
  out.push_back({"whole-file gzip", gzip(r1 + r2), pages12});
  out.push_back({"two whole-file gzip streams", gzip(r1) + gzip(r2 + r3),
                 {pages12[0], pages12[1], page_text(3, "<p>three</p>")}});
  out.push_back({"WARC/1.0 address in <>",
                 record("resource",
                        {{"WARC-Record-ID", "<urn:uuid:4>"}, {"WARC-Date", "2006-09-19T17:20:24Z"},
                         {"WARC-Target-URI", "<http://example.test/old>"}, {"Content-Type", "text/html"}},
                        "<p>old</p>", "WARC/1.0"),
                 {"page http://example.test/old <urn:uuid:4> 2006-09-19T17:20:24Z <p>old</p>"}});

  const std::string chunked_headers = "Content-Type: text/html\r\nTransfer-Encoding: chunked\r\n";
  out.push_back({"chunked payload",
                 record("response", page_fields(5),
                        http("200 OK", chunked_headers, "5\r\n<p>ch\r\n9;x=y\r\nunked</p>\r\n0\r\n\r\n")),
                 {page_text(5, "<p>chunked</p>")}});
  out.push_back({"chunked header over a decoded body",
                 record("response", page_fields(5), http("200 OK", chunked_headers, "<p>decoded</p>")),
                 {page_text(5, "<p>decoded</p>")}});
  const std::string gzip_headers = "Content-Type: text/html\r\nContent-Encoding: gzip\r\n";
  out.push_back({"gzip payload",
                 record("response", page_fields(6), http("200 OK", gzip_headers, gzip("<p>zipped</p>"))),
                 {page_text(6, "<p>zipped</p>")}});
  out.push_back({"gzip header over a decoded body",
                 record("response", page_fields(6), http("200 OK", gzip_headers, "<p>stored</p>")),
                 {page_text(6, "<p>stored</p>")}});
  const std::string zipped = gzip("<p>both</p>");
  out.push_back({"chunked gzip payload",
                 record("response", page_fields(7),
                        http("200 OK", gzip_headers + "Transfer-Encoding: chunked\r\n",
                             "4\r\n" + zipped.substr(0, 4) + "\r\n" + [&] {
                               char size[16];
                               std::snprintf(size, sizeof size, "%zx", zipped.size() - 4);
                               return std::string(size);
                             }() + "\r\n" + zipped.substr(4) + "\r\n0\r\n\r\n")),
                 {page_text(7, "<p>both</p>")}});

  out.push_back({"payload coded twice",
                 record("response", page_fields(8),
                        http("200 OK", "Content-Type: text/html\r\nContent-Encoding: gzip, x-gzip\r\n",
                             gzip(gzip("<p>twice</p>")))),
                 {page_text(8, "<p>twice</p>")}});
  // Codings not undone here: skipped whatever the bytes look like.
  for (const std::string coding : {"br", "zstd", "compress", "gzip, br"}) {
    out.push_back({coding + " payload",
                   record("response", page_fields(9),
                          http("200 OK", "Content-Type: text/html\r\nContent-Encoding: " + coding + "\r\n",
                               coding == "gzip, br" ? gzip("<p>x</p>") : "<p>x</p>")) + r1,
                   {pages12[0]}});
  }

  // Damage, and where reading resumes.
  std::string two_lengths = record("response", page_fields(3), http("200 OK", "Content-Type: text/html\r\n", "<p>3</p>"));
  two_lengths.insert(two_lengths.find("Content-Length"), "Content-Length: 7\r\n");
  out.push_back({"two different Content-Length values", two_lengths + r1,
                 {at(0, "different Content-Length values `7` and `" +
                            std::to_string(http("200 OK", "Content-Type: text/html\r\n", "<p>3</p>").size()) + "`"),
                  pages12[0]}});
  const std::string cut = g2.substr(0, g2.size() / 2);
  out.push_back({"truncated last member", g1 + cut,
                 {pages12[0], at(g1.size(), "gzip member cut short at the end of the archive")}});
  // A member cut short before the next one: its decoder runs on into the next member, and
  // fails there or at the end; reading resumes at that member, looked back at.
  std::string long_body = "<p>";
  for (int i = 0; i < 600; ++i) long_body += std::to_string(i * 7919 % 1009) + " ";
  const std::string cut_long = gzip(response(2, long_body + "</p>")).substr(0, 800);
  const std::string error = testing::inflate_error(cut_long + g3);
  out.push_back({"truncated member before another", g1 + cut_long + g3,
                 {pages12[0],
                  at(g1.size(), error.empty() ? "gzip member cut short at the end of the archive"
                                              : "corrupt gzip member: " + error),
                  page_text(3, "<p>three</p>")}});
  std::string bad_check = g2;
  bad_check[bad_check.size() - 6] ^= 0x55;  // the CRC of the member's data
  out.push_back({"corrupt member between two", g1 + bad_check + g3,
                 {pages12[0], pages12[1], at(g1.size(), "corrupt gzip member: incorrect data check"),
                  page_text(3, "<p>three</p>")}});
  out.push_back({"garbage between two records", r1 + "junk\r\njunk\r\n" + r2,
                 {pages12[0], at(r1.size(), "garbage: 12 bytes before the next record"), pages12[1]}});
  // The magic bytes alone do not start a member: its header and first block must decode.
  // A valid member header, then a block of the invalid type 3.
  const std::string fake = std::string("junk\x1f\x8b\x08\0\0\0\0\0\0\x03\x07junk", 19);
  out.push_back({"garbage with gzip magic between members", g1 + fake + g2,
                 {pages12[0], at(g1.size(), "garbage: 19 bytes before the next gzip member"), pages12[1]}});
  out.push_back({"garbage at the end of a gzip archive", g1 + fake,
                 {pages12[0], at(g1.size(), "garbage: 19 bytes at the end of the archive")}});
  out.push_back({"garbage inside a whole-file gzip", gzip(r1 + "junk\r\n" + r2),
                 {pages12[0],
                  at(0, "garbage: 6 bytes before the next record (byte " + std::to_string(r1.size()) +
                            " of the member's data)"),
                  pages12[1]}});
  const std::string block2 = html_response("<p>two</p>");
  const std::string long2 = record("response", page_fields(2), block2, "WARC/1.1", block2.size() + 100);
  out.push_back({"Content-Length past the end", r1 + long2,
                 {pages12[0], at(r1.size(), "Content-Length " + std::to_string(block2.size() + 100) +
                                                " past the end of the archive")}});
  out.push_back({"Content-Length past the end of its member", gzip(long2) + g3,
                 {at(0, "Content-Length " + std::to_string(block2.size() + 100) +
                            " past the end of its gzip member"),
                  page_text(3, "<p>three</p>")}});
  const std::string short2 = record("response", page_fields(2), block2, "WARC/1.1", block2.size() - 3);
  out.push_back({"Content-Length short of the block", short2 + r3,
                 {at(0, "no CRLF CRLF after the block of Content-Length " + std::to_string(block2.size() - 3)),
                  page_text(3, "<p>three</p>")}});
  out.push_back({"header without WARC-Type", record("", page_fields(1), block2) + r2,
                 {at(0, "record header without WARC-Type"), pages12[1]}});
  out.push_back({"header without Content-Length",
                 "WARC/1.1\r\nWARC-Type: response\r\n\r\n" + block2 + "\r\n\r\n" + r2,
                 {at(0, "record header without Content-Length"), pages12[1]}});

  const std::string big = response(8, std::string(3000, 'x'));
  const std::string big_message =
      "record of " + std::to_string(big.size() - 4) + " bytes larger than the limit of 2000 bytes: skipped";
  out.push_back({"record over the limit", r1 + big + r2,
                 {pages12[0], at(r1.size(), big_message), pages12[1]}, 2000});
  out.push_back({"gzip record over the limit", g1 + gzip(big) + g2,
                 {pages12[0], at(g1.size(), big_message), pages12[1]}, 2000});
  return out;
}

TEST(ArchiveReader, ReadsEachArchiveOfTheTableWholeAndInPieces) {
  for (const Row& row : rows()) {
    for (std::size_t piece : {static_cast<std::size_t>(-1), std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
      SCOPED_TRACE(row.name + ", pieces of " + std::to_string(piece));
      const Read read = read_all(row.archive, piece, row.limit);
      EXPECT_EQ(read.events, row.expected);
      EXPECT_LE(read.most_buffered, row.limit + ArchiveReader::kBufferSlack);
    }
  }
}

TEST(ArchiveReader, SkipsEveryOtherRecordAndCountsItsReason) {
  const auto other = [](std::string_view type) { return record(type, page_fields(9), "x"); };
  const auto respond = [](std::string_view status, std::string_view headers, std::string_view body) {
    return record("response", page_fields(9), http(status, headers, body));
  };
  const std::string archive =
      other("warcinfo") + other("request") + other("metadata") + other("revisit") + other("conversion") +
      record("response", page_fields(9), "20240101 example.test. IN A 192.0.2.1") +
      respond("404 Not Found", "Content-Type: text/html\r\n", "<p>gone</p>") +
      respond("200 OK", "Content-Type: image/png\r\n", "<p>not an image</p>") +
      respond("200 OK", "", "plain words") +
      respond("200 OK", "Content-Type: text/html\r\nContent-Encoding: gzip\r\n", "\x1f\x8b broken") +
      record("resource", {{"Content-Type", "text/plain"}}, "<p>text</p>") +
      // Pages: no type but HTML bytes, an XHTML type with a charset, a resource.
      respond("200 OK", "", "\n <!-- x --><p>sniffed</p>") +
      respond("203 Non-Authoritative", "Content-Type: application/xhtml+xml; charset=iso-8859-2\r\n", "<p/>") +
      record("resource", {{"WARC-Target-URI", "file:///r"}, {"Content-Type", "text/html"}}, "<p>r</p>");
  for (const std::string& form : {archive, gzip(archive)}) {
    BytesSource source(form);
    ArchiveReader reader(source);
    std::vector<Page> pages;
    Event event;
    while (reader.next(event)) {
      ASSERT_EQ(event.kind, Event::Kind::page) << event.problem.message;
      pages.push_back(event.page);
    }
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].body, "\n <!-- x --><p>sniffed</p>");
    EXPECT_EQ(pages[0].content_type, "");
    EXPECT_FALSE(pages[0].charset);
    EXPECT_EQ(pages[1].content_type, "application/xhtml+xml; charset=iso-8859-2");
    EXPECT_EQ(pages[1].charset, encoding::Encoding::iso_8859_2);
    EXPECT_EQ(pages[2].uri, "file:///r");
    const Counters& counters = reader.counters();
    EXPECT_EQ(counters.records, 14u);
    EXPECT_EQ(counters.pages, 3u);
    EXPECT_EQ(counters.damaged, 0u);
    const std::pair<SkipReason, std::uint64_t> expected[] = {
        {SkipReason::request, 1}, {SkipReason::metadata, 1}, {SkipReason::revisit, 1},
        {SkipReason::warcinfo, 1}, {SkipReason::other_type, 1}, {SkipReason::not_http, 1},
        {SkipReason::not_2xx, 1}, {SkipReason::not_html, 3}, {SkipReason::undecodable, 1},
        {SkipReason::too_large, 0}};
    for (const auto& [reason, count] : expected) {
      EXPECT_EQ(counters.skipped[static_cast<std::size_t>(reason)], count) << skip_reason_name(reason);
    }
    EXPECT_EQ(counters.uncompressed_bytes, archive.size());
    EXPECT_EQ(counters.compressed_bytes, form.size());
  }
}

TEST(ArchiveReader, SkipsARecordOverTheLimitWithoutHoldingIt) {
  constexpr std::uint64_t kLimit = 1 << 20;
  const std::string big = response(8, std::string(6 << 20, 'x'));
  const std::string archive = big + response(1, "<p>one</p>");
  for (const std::string& form : {archive, gzip(big) + gzip(response(1, "<p>one</p>"))}) {
    const Read read = read_all(form, static_cast<std::size_t>(-1), kLimit);
    ASSERT_EQ(read.events.size(), 2u);
    EXPECT_EQ(read.events[1], page_text(1, "<p>one</p>"));
    EXPECT_LE(read.most_buffered, kLimit + ArchiveReader::kBufferSlack);
    EXPECT_EQ(read.counters.skipped[static_cast<std::size_t>(SkipReason::too_large)], 1u);
  }
}

TEST(ArchiveReader, ReadsAPipeAfterProbingItsFirstBytes) {
  std::string archive;
  std::vector<std::string> expected;
  for (int n = 1; n <= 40; ++n) {
    const std::string body = "<p>" + std::string(static_cast<std::size_t>(n) * 500, 'a' + n % 26) + "</p>";
    archive += gzip(response(n, body));
    expected.push_back(page_text(n, body));
  }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    // Written in small, uneven pieces, as a slow producer would.
    for (std::size_t at = 0, piece = 1; at < archive.size(); at += piece, piece = piece * 3 % 4093 + 1) {
      const std::size_t count = std::min(piece, archive.size() - at);
      if (::write(fds[1], archive.data() + at, count) != static_cast<ssize_t>(count)) break;
    }
    ::close(fds[1]);
  });
  DescriptorSource input(fds[0], "standard input");
  std::string head;
  pull_at_least(input, head, kProbeLength);
  EXPECT_EQ(probe_archive(head), ArchiveForm::gzip);
  PrefixedSource source(std::move(head), input);
  const Read read = read_all(source, Limits{}.max_record_size);
  writer.join();
  ::close(fds[0]);
  EXPECT_EQ(read.events, expected);
  EXPECT_EQ(read.counters.compressed_bytes, archive.size());
}

TEST(ArchiveReader, ProbesTheFirstBytesOfASource) {
  const std::string r1 = response(1, "<p>one</p>");
  EXPECT_EQ(probe_archive(r1), ArchiveForm::plain);
  EXPECT_EQ(probe_archive("WARC/1.0\r\n"), ArchiveForm::plain);
  EXPECT_EQ(probe_archive(gzip(r1)), ArchiveForm::gzip);
  std::string long_archive;
  for (int n = 0; n < 2000; ++n) long_archive += response(n, "<p>" + std::to_string(n * 7919) + "</p>");
  EXPECT_EQ(probe_archive(gzip(long_archive).substr(0, kProbeLength)), ArchiveForm::gzip);
  EXPECT_EQ(probe_archive("WARC/0.18\r\n"), ArchiveForm::none);
  EXPECT_EQ(probe_archive("<html>WARC/1.0\r\n"), ArchiveForm::none);
  EXPECT_EQ(probe_archive(gzip("<html></html>")), ArchiveForm::none);
  EXPECT_EQ(probe_archive(""), ArchiveForm::none);
}

}  // namespace
}  // namespace web_archive
