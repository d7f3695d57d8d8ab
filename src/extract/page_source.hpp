#pragma once
// Whole files and standard input, read byte for byte, each up to a size limit.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace extract {

// Replaces `out` with every byte of the file (of `fd` for the second form); returns 0, the
// errno of the open or read that failed, or EFBIG when the source holds more than `limit`
// bytes (a regular file is refused by its size, before anything is read; any other source once
// it has given `limit` + 1 bytes, so /dev/zero or an endless pipe ends too).
int read_whole_file(const std::string& path, std::string& out, std::size_t limit);
int read_whole_descriptor(int fd, std::string& out, std::size_t limit);

// Makes `path` hold `bytes` whole or not at all: written to PATH.new, renamed over `path`, so
// that a kill meanwhile leaves the old file. Returns 0 or the errno of the step that failed.
int replace_whole_file(const std::string& path, std::string_view bytes);

// The page of a file, or of standard input for "-", of at most `limit` bytes. Raises "OSError":
// the system's text for the error, then the line "Additional info: cannot read " and the path
// (or "standard input"); or "IOError" "larger than --max-size (" + size_text(limit) + ")" with
// the same second line.
std::string read_page(const std::string& path, std::int64_t limit);

// The page of `path` (or standard input for "-") read into `buffer`, whose memory is reused,
// and true; or false, reading nothing, for a regular file of at least `map_from` bytes and at
// most `limit`, which is better mapped. Raises as read_page does.
bool read_page_into(const std::string& path, std::int64_t limit, std::int64_t map_from,
                    std::string& buffer);

// How read_page_or_archive found a source.
enum class ReadPage { buffer, map, archive };

// As read_page_into, but the first web_archive::kProbeLength bytes are read first, and when
// they start a web archive (web_archive::probe_archive) nothing more is read: `buffer` holds
// them and ReadPage::archive is returned, with `descriptor` the file left open for the
// archive reader (the caller closes it; -1 for standard input, which goes on from the bytes
// read). --max-size does not apply to an archive. ReadPage::map: a regular file to be mapped.
ReadPage read_page_or_archive(const std::string& path, std::int64_t limit,
                              std::int64_t map_from, std::string& buffer, int& descriptor);

// The bytes of a page for the parser: mapped from a regular file (no copy, no zero fill), or
// held in a string (standard input, a fetched body). A mapped file that another process
// truncates while it is read would end the process by SIGBUS on the pages past its new end:
// read a mapped page under a ShrinkGuard.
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
  bool is_mapped() const noexcept { return mapped_ != nullptr; }
  const std::string& path() const noexcept { return path_; }  // of a mapped page

 private:
  friend PageText map_page(const std::string& path, std::int64_t limit);
  std::string owned_;
  std::string path_;
  const char* mapped_ = nullptr;
  std::size_t mapped_size_ = 0;
};

// As read_page, but a regular non-empty file is mapped instead of copied; one larger than
// `limit` is refused before it is mapped.
PageText map_page(const std::string& path, std::int64_t limit);

// While it lives, a fault on the mapped range of `page` (the file has shrunk) maps zero pages
// over the rest of the range instead of ending the process, and is noted; any other SIGBUS
// ends the process as before. Up to kMaxShrinkGuards guards may live at once, on any threads
// (--jobs is capped so that every worker has one, and the thread that writes the output one
// more). Nothing to do for a page held in a string.
inline constexpr std::size_t kMaxShrinkGuards = 257;

class ShrinkGuard {
 public:
  explicit ShrinkGuard(const PageText& page);
  ~ShrinkGuard();
  ShrinkGuard(const ShrinkGuard&) = delete;
  ShrinkGuard& operator=(const ShrinkGuard&) = delete;

  // Raises "IOError" "the file shrank while it was read" + the path as additional information
  // when a fault was noted: what was read from the zero pages is not the file.
  void check() const;

 private:
  const PageText& page_;
  int slot_ = -1;  // the guard's slot; -1 when it guards nothing
};

}  // namespace extract
