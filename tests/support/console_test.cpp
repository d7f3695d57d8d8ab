#include "support/console.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string written_by(void (*write)(std::FILE*)) {
  char* bytes = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&bytes, &size);
  write(stream);
  std::fclose(stream);
  std::string result(bytes, size);
  std::free(bytes);
  return result;
}

TEST(ConsoleLine, WritesPiecesBackToBackThenOneLineFeed) {
  EXPECT_EQ(written_by([](std::FILE* s) { support::write_line(s, {"given url is: ", "x"}); }),
            "given url is: x\n");
  EXPECT_EQ(written_by([](std::FILE* s) { support::write_line(s, {"", "a", "", "b"}); }),
            "ab\n");
  EXPECT_EQ(written_by([](std::FILE* s) { support::write_line(s, {}); }), "\n");
}

TEST(ConsoleLine, PassesNulAndHighBytesUnchanged) {
  EXPECT_EQ(written_by([](std::FILE* s) {
              support::write_line(s, {std::string_view("a\0b", 3), "caf\xC3\xA9\xFF", "\r"});
            }),
            std::string("a\0bcaf\xC3\xA9\xFF\r\n", 11));
}

// A sequenced-packet socket keeps the bounds of every write, so the reader sees how many writes
// a line took. The stream's buffer is far smaller than the line.
TEST(ConsoleLine, ReachesTheFileInOneWrite) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
  std::FILE* stream = fdopen(ends[0], "w");
  ASSERT_NE(stream, nullptr);
  char buffer[16];
  std::setvbuf(stream, buffer, _IOFBF, sizeof buffer);
  const std::string big(200, 'x');
  std::fputs("before ", stream);  // buffered output that the line must not overtake
  support::write_line(stream, {"a", big, "b"});
  std::string packets[3];
  for (std::string& packet : packets) {
    packet.resize(65536);
    const ssize_t got = recv(ends[1], packet.data(), packet.size(), MSG_DONTWAIT);
    packet.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  EXPECT_EQ(packets[0], "before ");
  EXPECT_EQ(packets[1], "a" + big + "b\n");
  EXPECT_EQ(packets[2], "");
  std::fclose(stream);
  close(ends[1]);
}

}  // namespace
