#pragma once
// Whole files and standard input, read byte for byte.

#include <cstddef>
#include <string>
#include <string_view>

namespace extract {

// Replaces `out` with every byte of the file (of `fd` for the second form); returns 0, or the
// errno of the open or read that failed.
int read_whole_file(const std::string& path, std::string& out);
int read_whole_descriptor(int fd, std::string& out);

// The page of a file, or of standard input for "-". Raises "OSError": the system's text for
// the error, then the line "Additional info: cannot read " and the path (or "standard input").
std::string read_page(const std::string& path);

// The bytes of a page for the parser: mapped from a regular file (no copy, no zero fill), or
// held in a string (standard input, a fetched body). A mapped file that another process
// truncates while it is read ends the process by SIGBUS; the page is read once, at once.
class PageText {
 public:
  PageText() = default;
  explicit PageText(std::string bytes) noexcept : owned_(std::move(bytes)) {}
  ~PageText();
  PageText(PageText&& other) noexcept;
  PageText& operator=(PageText&& other) noexcept;
  PageText(const PageText&) = delete;
  PageText& operator=(const PageText&) = delete;

  std::string_view view() const noexcept {
    return mapped_ != nullptr ? std::string_view(mapped_, mapped_size_) : std::string_view(owned_);
  }

 private:
  friend PageText map_page(const std::string& path);
  std::string owned_;
  const char* mapped_ = nullptr;
  std::size_t mapped_size_ = 0;
};

// As read_page, but a regular non-empty file is mapped instead of copied.
PageText map_page(const std::string& path);

}  // namespace extract
