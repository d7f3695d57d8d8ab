// Content codings: which Content-Encoding values are decoded, gzip and deflate bodies decoded
// whole and piece by piece, corrupt and cut streams, the cap on the decoded size, and a
// compressed response read through the response reader with its bytes cut at every point.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "helpers/compression.hpp"
#include "helpers/expect_failure.hpp"
#include "helpers/for_each_split.hpp"
#include "page_retrieval/body_decoding.hpp"
#include "page_retrieval/fetch_rules.hpp"
#include "page_retrieval/response_reader.hpp"

namespace page_retrieval {
namespace {

using support::FailureKind;
using test_helpers::CannedSource;
using test_helpers::expect_failure;
using test_helpers::for_each_split;
using test_helpers::compression::compress;
using test_helpers::compression::Wrapping;

const std::string kPage = [] {
  std::string page = "<html><body>";
  for (int i = 0; i < 300; ++i) page += "<p>row " + std::to_string(i * 7919 % 1000) + "</p>";
  return page + "</body></html>";
}();

TEST(ContentCoding, NamesOnlyGzipOrDeflateAlone) {
  using Elements = std::vector<std::string>;
  EXPECT_EQ(content_coding({}), ContentCoding::identity);
  EXPECT_EQ(content_coding(Elements{"Identity"}), ContentCoding::identity);
  EXPECT_EQ(content_coding(Elements{"GZIP"}), ContentCoding::gzip);
  EXPECT_EQ(content_coding(Elements{"x-gzip"}), ContentCoding::gzip);
  EXPECT_EQ(content_coding(Elements{"identity", "deflate"}), ContentCoding::deflate);
  const std::pair<Elements, std::string_view> refused[] = {
      {{"br"}, "br"}, {{"zstd"}, "zstd"}, {{"gzip", "deflate"}, "gzip, deflate"},
      {{"gzip", "gzip"}, "gzip, gzip"}};
  for (const auto& [elements, joined] : refused) {
    expect_failure([&] { content_coding(elements); }, FailureKind::ProtocolError,
                   "unsupported Content-Encoding `" + std::string(joined) +
                       "`: only gzip or deflate alone is decoded");
  }
}

TEST(BodyDecoder, DecodesWholeAndPieceByPiece) {
  const std::string gzipped = compress(kPage, Wrapping::gzip);
  struct Case {
    std::string_view name;
    ContentCoding coding;
    std::string body;
    std::string decoded;
  };
  const Case cases[] = {
      {"gzip", ContentCoding::gzip, gzipped, kPage},
      {"gzip members", ContentCoding::gzip, gzipped + compress("tail", Wrapping::gzip) + gzipped,
       kPage + "tail" + kPage},
      {"gzip and bytes after it", ContentCoding::gzip, gzipped + "\x1f" "x\0\0", kPage},
      {"deflate in zlib wrapping", ContentCoding::deflate, compress(kPage, Wrapping::zlib), kPage},
      {"raw deflate", ContentCoding::deflate, compress(kPage, Wrapping::raw), kPage},
      {"raw deflate of nothing", ContentCoding::deflate, compress("", Wrapping::raw), ""},
      {"deflate and bytes after it", ContentCoding::deflate,
       compress("a", Wrapping::zlib) + "junk", "a"},
      {"empty gzip body", ContentCoding::gzip, "", ""},
      {"empty deflate body", ContentCoding::deflate, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_body(c.coding, c.body, FetchRules::kNoCap), c.decoded);
    for (std::size_t piece : {1, 2, 3, 1000}) {
      BodyDecoder decoder(c.coding, FetchRules::kNoCap);
      std::string out;
      for (std::size_t at = 0; at < c.body.size(); at += piece) {
        decoder.feed(std::string_view(c.body).substr(at, piece), out);
      }
      decoder.finish();
      EXPECT_EQ(out, c.decoded) << "pieces of " << piece;
    }
  }
}

TEST(BodyDecoder, FailsOnCorruptAndCutStreams) {
  const std::string gzipped = compress(kPage, Wrapping::gzip);
  std::string flipped = gzipped;
  flipped[gzipped.size() / 2] = static_cast<char>(flipped[gzipped.size() / 2] ^ 0x55);
  std::string bad_check = gzipped;
  bad_check[gzipped.size() - 6] = static_cast<char>(bad_check[gzipped.size() - 6] ^ 1);
  struct Case {
    ContentCoding coding;
    std::string body;
    std::string_view message;
  };
  const Case cases[] = {
      {ContentCoding::gzip, "<html>plain</html>", "corrupt gzip body: incorrect header check"},
      {ContentCoding::gzip, gzipped.substr(0, gzipped.size() - 1),
       "corrupt gzip body: cut before the end of the stream"},
      {ContentCoding::gzip, gzipped.substr(0, 1),
       "corrupt gzip body: cut before the end of the stream"},
      {ContentCoding::gzip, bad_check, "corrupt gzip body: incorrect data check"},
      {ContentCoding::deflate, "\xff\xff\xff", "corrupt deflate body: invalid block type"},
      {ContentCoding::deflate, "x", "corrupt deflate body: cut before the end of the stream"},
      {ContentCoding::deflate, compress(kPage, Wrapping::zlib).substr(0, 40),
       "corrupt deflate body: cut before the end of the stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    expect_failure([&] { decode_body(c.coding, c.body, FetchRules::kNoCap); },
                   FailureKind::ProtocolError, c.message);
  }
  // A flipped byte fails as some corruption, never as a wrong text.
  try {
    const std::string decoded = decode_body(ContentCoding::gzip, flipped, FetchRules::kNoCap);
    ADD_FAILURE() << "decoded " << decoded.size() << " bytes";
  } catch (const support::Failure& failure) {
    EXPECT_EQ(failure.message().rfind("corrupt gzip body: ", 0), 0u) << failure.message();
  }
}

TEST(BodyDecoder, StopsAtTheCapOfDecodedBytes) {
  // 64 MiB of zeros is about 64 KiB of gzip: the decoder fails at the 1 MiB cap with at most
  // the cap decoded, after a small part of the input.
  constexpr std::int64_t kCap = 1 << 20;
  const std::string bomb = compress(std::string(64 << 20, '\0'), Wrapping::gzip);
  ASSERT_LT(bomb.size(), 100'000u);
  BodyDecoder decoder(ContentCoding::gzip, kCap);
  std::string out;
  std::size_t fed = 0;
  expect_failure(
      [&] {
        for (; fed < bomb.size(); fed += 512) decoder.feed(std::string_view(bomb).substr(fed, 512), out);
      },
      FailureKind::ProtocolError, "decoded body larger than the size limit of 1048576 bytes");
  EXPECT_LE(out.size(), static_cast<std::size_t>(kCap));
  EXPECT_LT(fed, bomb.size() / 8);
  // Exactly the cap is still accepted.
  EXPECT_EQ(decode_body(ContentCoding::deflate, compress(std::string(kCap, 'a'), Wrapping::raw), kCap),
            std::string(kCap, 'a'));
}

TEST(ResponseReader, DecodesACompressedChunkedBodyCutAnywhere) {
  const std::string gzipped = compress("<p>hello, compressed world</p>", Wrapping::gzip);
  const std::string half = gzipped.substr(0, 10);
  const std::string rest = gzipped.substr(10);
  auto hex = [](std::size_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "%zx", n);
    return std::string(text);
  };
  const std::string response =
      "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
      hex(half.size()) + "\r\n" + half + "\r\n" + hex(rest.size()) + "\r\n" + rest + "\r\n0\r\n\r\n";
  for (bool strict : {false, true}) {
    FetchRules rules;
    rules.exact_framing = strict;
    rules.accept_compressed = true;
    for_each_split(response, [&](CannedSource& source) {
      detail::ResponseStream stream{source, [] {}};
      EXPECT_EQ(detail::read_response(stream, rules).body, "<p>hello, compressed world</p>");
    });
    // Without the flag the body stays as it came.
    rules.accept_compressed = false;
    CannedSource source(response);
    detail::ResponseStream stream{source, [] {}};
    EXPECT_EQ(detail::read_response(stream, rules).body, gzipped);
  }
}

}  // namespace
}  // namespace page_retrieval
