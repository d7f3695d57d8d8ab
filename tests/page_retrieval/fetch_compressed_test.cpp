// Compressed bodies from a loopback server under the rules of scrap-extract with
// accept_compressed: what is asked for, gzip and deflate with and without chunking, a corrupt
// body, a coding never asked for, and the cap tripping while the body still arrives. scrap's
// rules neither ask for nor decode anything.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "helpers/compression.hpp"
#include "helpers/expect_failure.hpp"
#include "helpers/scripted_server.hpp"
#include "page_retrieval/fetch_client.hpp"
#include "page_retrieval/fetch_rules.hpp"

namespace page_retrieval {
namespace {

using support::FailureKind;
using test_helpers::expect_failure;
using test_helpers::ScriptedServer;
using test_helpers::compression::compress;
using test_helpers::compression::Wrapping;
using Request = ScriptedServer::Request;
using Then = test_helpers::ScriptedExchange::Then;

std::string hex(std::size_t n) {
  char text[20];
  std::snprintf(text, sizeof text, "%zx", n);
  return text;
}

// `body` in chunks of at most `piece` bytes.
std::string chunked(std::string_view body, std::size_t piece) {
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const std::string_view chunk = body.substr(at, piece);
    out += hex(chunk.size()) + "\r\n" + std::string(chunk) + "\r\n";
  }
  return out + "0\r\n\r\n";
}

std::string response(std::string_view coding, std::string_view body, bool chunks) {
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: " +
                     std::string(coding) + "\r\n";
  if (chunks) return head + "Transfer-Encoding: chunked\r\n\r\n" + chunked(body, 700);
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

const std::string kPage = [] {
  std::string page = "<ul>";
  for (int i = 0; i < 2000; ++i) page += "<li>item " + std::to_string(i) + "</li>";
  return page + "</ul>";
}();

class CompressedFetch : public ::testing::Test {
 protected:
  CompressedFetch() {
    client.rules = extract_rules();
    client.rules.accept_compressed = true;
  }
  FetchClient client =
      open_client(std::string(kDefaultAgent), kDefaultRedirectLimit, nullptr, 10'000, {});
};

TEST_F(CompressedFetch, AsksForAndDecodesGzipAndDeflateBodies) {
  struct Case {
    std::string_view coding;
    Wrapping wrapping;
  };
  const Case cases[] = {{"gzip", Wrapping::gzip},
                        {"x-gzip", Wrapping::gzip},
                        {"deflate", Wrapping::zlib},
                        {"Deflate", Wrapping::raw}};
  const std::string head_end =
      "\r\nConnection: Keep-Alive\r\nuser-agent: scrap-fetch/0.1\r\n"
      "accept-encoding: gzip, deflate\r\n\r\n";
  for (const Case& c : cases) {
    for (bool chunks : {false, true}) {
      SCOPED_TRACE(std::string(c.coding) + (chunks ? " chunked" : " by length"));
      const std::string body = compress(kPage, c.wrapping);
      ScriptedServer server({{{.send = response(c.coding, body, chunks)}}});
      EXPECT_EQ(fetch_text(client, server.url("/page")), kPage);
      EXPECT_EQ(server.requests(),
                (std::vector<Request>{
                    {0, "GET /page HTTP/1.1\r\nHost: " + server.authority() + head_end}}));
      close_client(client);
    }
  }
}

TEST_F(CompressedFetch, FailsOnACorruptBodyAndOnACodingNeverAskedFor) {
  const std::string page = compress(kPage, Wrapping::gzip);
  std::string corrupt = page;
  corrupt[20] = static_cast<char>(corrupt[20] ^ 0x40);
  struct Case {
    std::string send;
    std::string_view prefix;  // of the message
  };
  const Case cases[] = {
      {response("gzip", "<html>not compressed</html>", false),
       "corrupt gzip body: incorrect header check"},
      {response("gzip", corrupt, true), "corrupt gzip body: "},
      {response("deflate", page.substr(0, page.size() / 2), false),
       "corrupt deflate body: "},
      {response("br", page, false),
       "unsupported Content-Encoding `br`: only gzip or deflate alone is decoded"},
      {response("zstd", page, true),
       "unsupported Content-Encoding `zstd`: only gzip or deflate alone is decoded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    ScriptedServer server({{{.send = c.send}}});
    try {
      const std::string body = fetch_text(client, server.url("/"));
      ADD_FAILURE() << "fetched " << body.size() << " bytes";
    } catch (const support::Failure& failure) {
      EXPECT_EQ(failure.kind(), FailureKind::ProtocolError);
      EXPECT_EQ(failure.message().rfind(c.prefix, 0), 0u) << failure.message();
    }
    close_client(client);
  }
}

TEST_F(CompressedFetch, TheCapTripsOnDecodedBytesWhileTheBodyStillArrives) {
  // 64 MiB of zeros as gzip; the server sends its first 16 KiB, which decode to more than the
  // cap, and then waits with the body unfinished. Reaching the cap from those bytes alone shows
  // that the decoded body never grows past the cap (the time limit would fail otherwise).
  const std::string bomb = compress(std::string(std::size_t{64} << 20, '\0'), Wrapping::gzip);
  const std::string sent = bomb.substr(0, 16 * 1024);
  for (bool chunks : {false, true}) {
    SCOPED_TRACE(chunks ? "chunked" : "by length");
    std::string head = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n";
    head += chunks ? "Transfer-Encoding: chunked\r\n\r\n" + hex(bomb.size()) + "\r\n"
                   : "Content-Length: " + std::to_string(bomb.size()) + "\r\n\r\n";
    ScriptedServer server({{{.send = head + sent, .then = Then::hold}}});
    client.rules.max_body_bytes = 4 << 20;
    expect_failure([&] { fetch_text(client, server.url("/")); }, FailureKind::ProtocolError,
                   "decoded body larger than the size limit of 4194304 bytes");
    close_client(client);
  }
}

// A sink takes the final body as it arrives, decoded and without the rules' cap; the body of a
// redirect followed or of an error status never reaches it; the requests are fetch's own.
TEST_F(CompressedFetch, ASinkTakesOnlyTheFinalBodyDecodedAndUncapped) {
  struct Recorder final : BodySink {
    std::vector<std::string> heads;
    std::string body;
    std::int64_t received = 0;
    void begin(const PageResponse& head) override { heads.push_back(head.status); }
    void take(std::string_view piece, std::int64_t so_far) override {
      body += piece;
      received = so_far;
    }
  };
  const std::string gzipped = compress(kPage, Wrapping::gzip);
  const std::string moved = "HTTP/1.1 301 Moved\r\nLocation: /next\r\nContent-Length: 5\r\n\r\nmoved";
  const test_helpers::ScriptedConnection exchanges = {{.send = moved},
                                                      {.send = response("gzip", gzipped, true)}};
  ScriptedServer server({exchanges, exchanges});
  client.rules.max_body_bytes = 100;
  Recorder sink;
  const FetchResult result = fetch(client, server.url("/page"), sink);
  EXPECT_EQ(result.body, "");
  EXPECT_EQ(result.final_address, server.url("/next"));
  EXPECT_EQ(result.content_type, "text/html");
  EXPECT_EQ(sink.heads, std::vector<std::string>{"200 OK"});
  EXPECT_EQ(sink.body, kPage);
  EXPECT_EQ(sink.received, static_cast<std::int64_t>(gzipped.size()));
  close_client(client);
  client.rules.max_body_bytes = FetchRules::kNoCap;
  EXPECT_EQ(fetch(client, server.url("/page")).body, kPage);
  close_client(client);
  const std::vector<Request> requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(requests[i].connection, 0);
    EXPECT_EQ(requests[i + 2].connection, 1);
    EXPECT_EQ(requests[i].bytes, requests[i + 2].bytes);
  }
  Recorder refused;
  ScriptedServer refusing({{{.send = "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone"}}});
  expect_failure([&] { fetch(client, refusing.url("/"), refused); }, FailureKind::HttpRequestError,
                 "404 Not Found");
  EXPECT_TRUE(refused.heads.empty());
  EXPECT_EQ(refused.body, "");
  close_client(client);
}

// A sink's own cap holds where the body is read, also when the sink sets it only as the body
// arrives or at its end: the framing length fails first, then the decoded bytes, then the bytes
// that arrived.
TEST_F(CompressedFetch, ASinksCapHoldsOnceItIsSet) {
  struct Capped final : BodySink {
    std::int64_t limit;
    std::size_t decide_at;  // the cap holds once this many bytes were taken (or at the end)
    std::size_t taken = 0;
    bool ended = false;
    Capped(std::int64_t limit, std::size_t decide_at) : limit(limit), decide_at(decide_at) {}
    void begin(const PageResponse&) override {}
    void take(std::string_view piece, std::int64_t) override { taken += piece.size(); }
    void end() override { ended = true; }
    std::int64_t cap() const override {
      return ended || taken >= decide_at ? limit : FetchRules::kNoCap;
    }
  };
  const std::string plain = std::string(5000, 'x');
  const std::string length_head = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n";
  const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string name;
    std::string response;
    std::size_t decide_at;
    std::string message;
  };
  const Case cases[] = {
      {"length, cap from the start", length_head + plain, 0,
       "body of 5000 bytes larger than the size limit of 1000 bytes"},
      {"length, cap at the end", length_head + plain, 1 << 20,
       "body of 5000 bytes larger than the size limit of 1000 bytes"},
      {"chunks, cap after the first bytes", chunked_head + chunked(plain, 700), 1400,
       "body larger than the size limit of 1000 bytes"},
      {"decoded bytes", response("gzip", compress(plain, Wrapping::gzip), true), 0,
       "decoded body larger than the size limit of 1000 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({{{.send = c.response}}});
    Capped sink(1000, c.decide_at);
    expect_failure([&] { fetch(client, server.url("/"), sink); }, FailureKind::ProtocolError,
                   c.message);
    EXPECT_LE(sink.taken, std::max<std::size_t>(c.decide_at, 1400));
    close_client(client);
  }
  // Within the cap, the whole body.
  ScriptedServer server({{{.send = length_head + plain}}});
  Capped sink(5000, 0);
  fetch(client, server.url("/"), sink);
  EXPECT_EQ(sink.taken, 5000u);
  EXPECT_TRUE(sink.ended);
}

TEST(UncompressedFetch, ScrapsRulesNeitherAskForNorDecode) {
  FetchClient client =
      open_client(std::string(kDefaultAgent), kDefaultRedirectLimit, nullptr, 10'000, {});
  const std::string body = compress(kPage, Wrapping::gzip);
  ScriptedServer server({{{.send = response("gzip", body, false)}}});
  EXPECT_EQ(fetch_text(client, server.url("/")), body);
  EXPECT_EQ(server.requests(),
            (std::vector<Request>{{0, "GET / HTTP/1.1\r\nHost: " + server.authority() +
                                          "\r\nConnection: Keep-Alive\r\n"
                                          "user-agent: scrap-fetch/0.1\r\n\r\n"}}));
}

}  // namespace
}  // namespace page_retrieval
