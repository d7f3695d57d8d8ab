#include "support/console.hpp"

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

}  // namespace
