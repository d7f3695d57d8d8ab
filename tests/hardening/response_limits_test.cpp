// The response reader at its limits, over bytes made while they are read: 10,000 distinct header
// names and one more, lines at the 1,000,000-byte limit and beyond, bodies of 100 MB read by
// length and by chunks, with the reader's peak memory measured in a child process, and endless
// heads and bodies stopped by the caps of the strict rules.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helpers/expect_failure.hpp"
#include "page_retrieval/byte_source.hpp"
#include "page_retrieval/fetch_rules.hpp"
#include "page_retrieval/header_table.hpp"
#include "page_retrieval/response_reader.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define SCRAP_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SCRAP_ADDRESS_SANITIZER 1
#endif
#endif

namespace page_retrieval {
namespace {

using detail::kMaxLineLength;
using detail::ResponseStream;
using support::FailureKind;
using test_helpers::expect_failure;

// A generated body repeats this pattern, whose length is prime to every piece and chunk size.
constexpr std::size_t kPatternSize = 65'537;
const std::string& pattern() {
  static const std::string bytes = [] {
    std::string made(kPatternSize, '\0');
    for (std::size_t i = 0; i < kPatternSize; ++i) made[i] = static_cast<char>((i * 7 + i / 251) % 256);
    return made;
  }();
  return bytes;
}

// Copies `count` bytes of the body from offset `first` on.
void copy_body(std::uint64_t first, std::size_t count, char* out) {
  while (count > 0) {
    const std::size_t at = static_cast<std::size_t>(first % kPatternSize);
    const std::size_t take = std::min(count, kPatternSize - at);
    std::memcpy(out, pattern().data() + at, take);
    out += take;
    first += take;
    count -= take;
  }
}

// A stream made of pieces, each literal text or a run of generated body bytes, handed out at most
// `cut` bytes per fill; nothing but the literal pieces is ever held in memory.
class GeneratedSource final : public ByteSource {
 public:
  explicit GeneratedSource(std::size_t cut = kBufferSize) : cut_(cut) {}

  GeneratedSource& text(std::string bytes) {
    pieces_.push_back({std::move(bytes), 0, 0});
    return *this;
  }
  // `unit` sent `times` times over, without holding more than one copy.
  GeneratedSource& repeat(std::string unit, std::uint64_t times) {
    pieces_.push_back({std::move(unit), 0, 0, times});
    return *this;
  }
  // `count` body bytes, continuing the body where the last run stopped.
  GeneratedSource& body(std::uint64_t count) {
    pieces_.push_back({{}, body_offset_, count});
    body_offset_ += count;
    return *this;
  }

 protected:
  ssize_t fill(char* buffer, std::size_t capacity) override {
    std::size_t filled = 0;
    const std::size_t wanted = std::min(capacity, cut_);
    while (filled < wanted && piece_ < pieces_.size()) {
      const Piece& piece = pieces_[piece_];
      const std::uint64_t size =
          piece.count > 0 ? piece.count : piece.bytes.size() * piece.times;
      std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(wanted - filled, size - offset_));
      if (piece.count > 0) {
        copy_body(piece.first + offset_, take, buffer + filled);
      } else {
        const std::size_t at = static_cast<std::size_t>(offset_ % piece.bytes.size());
        take = std::min(take, piece.bytes.size() - at);
        std::memcpy(buffer + filled, piece.bytes.data() + at, take);
      }
      filled += take;
      offset_ += take;
      if (offset_ == size) {
        ++piece_;
        offset_ = 0;
      }
    }
    delivered_ += filled;
    return static_cast<ssize_t>(filled);
  }
  void report_read_failure() override {}

 public:
  // Bytes handed out so far.
  std::uint64_t delivered() const noexcept { return delivered_; }

 private:
  struct Piece {
    std::string bytes;
    std::uint64_t first;  // of a generated run: its first body offset
    std::uint64_t count;  // of a generated run: its length; 0 for literal text
    std::uint64_t times = 1;  // of literal text: how often it is sent
  };
  std::uint64_t delivered_ = 0;
  std::size_t cut_;
  std::vector<Piece> pieces_;
  std::uint64_t body_offset_ = 0;
  std::size_t piece_ = 0;
  std::uint64_t offset_ = 0;
};

PageResponse read_all(ByteSource& source) {
  ResponseStream stream{source, [] {}};
  return detail::read_response(stream);
}

TEST(ResponseLimits, AcceptsTenThousandHeaderNamesAndRefusesOneMore) {
  for (std::size_t names : {std::size_t{10'000}, std::size_t{10'001}}) {
    SCOPED_TRACE(names);
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
    // Repeats of known names add values, not names.
    for (std::size_t i = 1; i < names; ++i) head += "X-" + std::to_string(i) + ": v\r\n";
    for (std::size_t i = 1; i < names; i += 7) head += "x-" + std::to_string(i) + ": again\r\n";
    head += "\r\nhi";
    GeneratedSource source;
    source.text(head);
    if (names == 10'000) {
      const PageResponse response = read_all(source);
      EXPECT_EQ(response.headers.size(), 10'000u);
      EXPECT_EQ(response.headers.values("X-8"), (std::vector<std::string>{"v", "again"}));
      EXPECT_EQ(response.body, "hi");
    } else {
      expect_failure([&] { read_all(source); }, FailureKind::ProtocolError, "too many headers");
    }
  }
}

// A line longer than 1,000,000 bytes comes out as its first 1,000,001 bytes, and the rest is
// read as the next line: an empty rest makes the terminator an empty line, which ends the head.
TEST(ResponseLimits, SplitsLinesBeyondTheLimitAndReadsTheRestAsTheNextLine) {
  const std::string status = "HTTP/1.1 200 ";
  const std::string header = "X-Long: ";
  struct Case {
    std::string name;
    std::string bytes;
    std::string status;                 // when the read succeeds
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string failure;                // the ProtocolError message otherwise
  };
  const std::string at_limit(kMaxLineLength - header.size(), 'a');
  const std::string one_over(kMaxLineLength + 1 - header.size(), 'a');
  const std::string ok = status + "OK\r\n";
  const Case cases[] = {
      {"status line of 1,000,000 bytes",
       status + std::string(kMaxLineLength - status.size(), 's') + "\r\nContent-Length: 2\r\n\r\nhi",
       "200 " + std::string(kMaxLineLength - status.size(), 's'), {{"content-length", "2"}}, "hi",
       ""},
      {"header line of 1,000,000 bytes",
       ok + header + at_limit + "\r\nContent-Length: 2\r\n\r\nhi", "200 OK",
       {{"x-long", at_limit}, {"content-length", "2"}}, "hi", ""},
      {"header line of 1,000,001 bytes: its terminator ends the head",
       ok + header + one_over + "\r\nContent-Length: 2\r\n\r\nhi", "200 OK",
       {{"x-long", one_over}}, "Content-Length: 2\r\n\r\nhi", ""},
      {"header line of 1,000,005 bytes: its rest is the next header",
       ok + header + one_over + "Y: z\r\nContent-Length: 2\r\n\r\nhi", "200 OK",
       {{"x-long", one_over}, {"y", "z"}, {"content-length", "2"}}, "hi", ""},
      {"header line of 1,000,002 bytes: its rest has no colon",
       ok + header + one_over + "a\r\n\r\n", "", {}, "", "invalid headers"},
      {"status line of 3,000,000 bytes", status + std::string(3'000'000, 's') + "\r\n\r\n", "", {},
       "", "invalid headers"},
      {"chunk-size line of 1,000,002 bytes: its rest is chunk data",
       ok + "Transfer-Encoding: chunked\r\n\r\n1;" + std::string(kMaxLineLength, 'e') +
           "\r\n0\r\n\r\n",
       "200 OK", {{"transfer-encoding", "chunked"}}, "e", ""},
  };
  for (const Case& c : cases) {
    for (std::size_t cut : {std::size_t{1}, std::size_t{997}, ByteSource::kBufferSize}) {
      SCOPED_TRACE(c.name + ", fills of " + std::to_string(cut));
      GeneratedSource source(cut);
      source.text(c.bytes);
      if (!c.failure.empty()) {
        expect_failure([&] { read_all(source); }, FailureKind::ProtocolError, c.failure);
        continue;
      }
      const PageResponse response = read_all(source);
      EXPECT_EQ(response.status, c.status);
      std::vector<std::pair<std::string, std::string>> headers;
      for (const HeaderTable::Entry& entry : response.headers.entries()) {
        for (const std::string& value : entry.values) headers.emplace_back(entry.name, value);
      }
      EXPECT_EQ(headers, c.headers);
      EXPECT_EQ(response.body, c.body);
    }
  }
}

struct ChildReport {
  std::string message;     // what the work reported: empty when all went well
  long extra_peak_kb = 0;  // peak resident memory beyond what the child started with
};

// Runs `work` in a child process, so that its peak memory is its own.
ChildReport run_in_child(const std::function<std::string()>& work) {
  int channel[2];
  if (pipe(channel) != 0) return {"pipe failed"};
  const pid_t pid = fork();
  if (pid == 0) {
    close(channel[0]);
    rusage start{};
    getrusage(RUSAGE_SELF, &start);
    std::string message;
    try {
      message = work();
    } catch (const std::exception& error) {
      message = std::string("exception: ") + error.what();
    }
    rusage end{};
    getrusage(RUSAGE_SELF, &end);
    const std::string report = std::to_string(end.ru_maxrss - start.ru_maxrss) + " " + message;
    (void)!write(channel[1], report.data(), report.size());
    _exit(0);
  }
  close(channel[1]);
  std::string report;
  char chunk[4096];
  for (ssize_t n; (n = read(channel[0], chunk, sizeof chunk)) > 0;) report.append(chunk, n);
  close(channel[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || report.empty()) return {"the child ended abnormally"};
  const std::size_t space = report.find(' ');
  return {report.substr(space + 1), std::stol(report.substr(0, space))};
}

// The body as generated, or where it first differs.
std::string check_body(const std::string& body, std::uint64_t size) {
  if (body.size() != size) return "body of " + std::to_string(body.size()) + " bytes";
  char expected[kPatternSize];
  for (std::uint64_t at = 0; at < size; at += kPatternSize) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kPatternSize, size - at));
    copy_body(at, count, expected);
    if (std::memcmp(body.data() + at, expected, count) != 0) {
      return "body differs within bytes " + std::to_string(at) + " to " + std::to_string(at + count);
    }
  }
  return "";
}

TEST(ResponseLimits, ReadsBodiesOf100MegabytesInBoundedMemory) {
  constexpr std::uint64_t kSize = 100'000'000;
  constexpr std::uint64_t kChunk = 1'000'003;  // not a multiple of the 4000-byte pieces
  const std::vector<std::pair<std::string, std::function<void(GeneratedSource&)>>> framings = {
      {"Content-Length",
       [&](GeneratedSource& source) {
         source.text("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n")
             .body(kSize);
       }},
      {"chunked",
       [&](GeneratedSource& source) {
         source.text("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
         for (std::uint64_t sent = 0; sent < kSize; sent += kChunk) {
           const std::uint64_t size = std::min(kChunk, kSize - sent);
           char line[32];
           std::snprintf(line, sizeof line, "%llx;n=%llu\r\n",
                         static_cast<unsigned long long>(size),
                         static_cast<unsigned long long>(sent / kChunk));
           source.text(line).body(size).text("\r\n");
         }
         source.text("0\r\n\r\n");
       }},
      {"end of stream",
       [&](GeneratedSource& source) {
         source.text("HTTP/1.0 200 OK\r\n\r\n").body(kSize);
       }},
  };
  for (const auto& [name, make] : framings) {
    SCOPED_TRACE(name);
    const ChildReport report = run_in_child([&make = make] {
      GeneratedSource source;
      make(source);
      return check_body(read_all(source).body, kSize);
    });
    EXPECT_EQ(report.message, "");
#if !defined(SCRAP_ADDRESS_SANITIZER)
    // The body's buffer grows by doubling: at most about twice the body is held at once.
    EXPECT_LT(report.extra_peak_kb, 3 * static_cast<long>(kSize / 1024)) << report.extra_peak_kb;
#endif
  }
}

// Under scrap-extract's rules an endless head or body stops at its cap, having read little more
// than the cap.
TEST(ResponseLimits, StrictRulesStopEndlessHeadsAndBodiesAtTheirCaps) {
  FetchRules rules = extract_rules();
  rules.max_body_bytes = 4 << 20;  // the default 256 MiB works alike, only slower
  constexpr std::uint64_t kEndless = std::uint64_t{1} << 40;
  const std::string head_cap = "response head larger than the size limit of 262144 bytes";
  const std::string body_cap = "body larger than the size limit of 4194304 bytes";
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string name;
    std::function<void(GeneratedSource&)> make;
    std::string failure;
    std::uint64_t most_read;
  };
  const std::uint64_t head_read = 262'144 + ByteSource::kBufferSize;
  const std::uint64_t body_read = (4 << 20) + (4 << 20) / 256 + 2 * ByteSource::kBufferSize;
  const Case cases[] = {
      {"endless header line",
       [&](GeneratedSource& s) { s.text(ok + "X: ").repeat("a", kEndless); }, head_cap, head_read},
      {"endless status line", [&](GeneratedSource& s) { s.repeat("H", kEndless); }, head_cap,
       head_read},
      {"endless repeated header", [&](GeneratedSource& s) { s.text(ok).repeat("X: a\r\n", kEndless); },
       head_cap, head_read},
      {"endless interim responses",
       [&](GeneratedSource& s) { s.repeat("HTTP/1.1 100 Continue\r\n\r\n", kEndless); }, head_cap,
       head_read},
      {"endless trailers",
       [&](GeneratedSource& s) { s.text(chunked + "0\r\n").repeat("T: x\r\n", kEndless); },
       head_cap, chunked.size() + head_read},
      {"Content-Length of 10 GB",
       [&](GeneratedSource& s) {
         s.text(ok + "Content-Length: 10000000000\r\n\r\n").body(kEndless);
       },
       "body of 10000000000 bytes larger than the size limit of 4194304 bytes",
       ByteSource::kBufferSize},
      {"endless chunks",
       [&](GeneratedSource& s) {
         s.text(chunked).repeat("1000\r\n" + std::string(4096, 'c') + "\r\n", kEndless);
       },
       body_cap, body_read},
      {"endless body to the end of the stream",
       [&](GeneratedSource& s) { s.text("HTTP/1.1 200 OK\r\n\r\n").body(kEndless); }, body_cap,
       body_read},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GeneratedSource source;
    c.make(source);
    ResponseStream stream{source, [] {}};
    expect_failure([&] { detail::read_response(stream, rules); }, FailureKind::ProtocolError,
                   c.failure);
    EXPECT_LE(source.delivered(), c.most_read);
  }
}

}  // namespace
}  // namespace page_retrieval
