#pragma once
// Whole files and standard input, read byte for byte.

#include <string>

namespace extract {

// Replaces `out` with every byte of the file (of `fd` for the second form); returns 0, or the
// errno of the open or read that failed.
int read_whole_file(const std::string& path, std::string& out);
int read_whole_descriptor(int fd, std::string& out);

// The page of a file, or of standard input for "-". Raises "OSError": the system's text for
// the error, then the line "Additional info: cannot read " and the path (or "standard input").
std::string read_page(const std::string& path);

}  // namespace extract
