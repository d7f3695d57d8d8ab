#pragma once
// The console line: every print of the system. The pieces are written in order with nothing
// between them, then one line feed, then the stream is flushed; the stream's lock is held for
// the whole line. Write and flush errors are ignored: the run goes on.

#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace support {

void write_line(std::FILE* stream, std::initializer_list<std::string_view> pieces) noexcept;

}  // namespace support
