#pragma once
// Canned bytes as a ByteSource, cut into reads wherever a test wants; for_each_split runs a test
// once per way of cutting that matters to a line or count reader.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "page_retrieval/byte_source.hpp"

namespace test_helpers {

class CannedSource final : public page_retrieval::ByteSource {
 public:
  enum class Ending {
    end_of_stream,  // a fill returns 0
    peer_gone,      // a fill fails, and the failure only says that the peer has gone
    read_failure,   // a fill fails with "OSError" "Input/output error"
  };

  // Each fill ends at the next cut (increasing positions) and hands out at most 4000 bytes;
  // after the last byte every fill ends the stream as `ending` says.
  explicit CannedSource(std::string bytes, std::vector<std::size_t> cuts = {},
                        Ending ending = Ending::end_of_stream);

  // Bytes handed out by fills so far (read by the caller or waiting in the buffer).
  std::size_t delivered() const noexcept { return position_; }

 protected:
  ssize_t fill(char* buffer, std::size_t capacity) override;
  void report_read_failure() override;

 private:
  std::string bytes_;
  std::vector<std::size_t> cuts_;
  std::size_t next_cut_ = 0;
  std::size_t position_ = 0;
  Ending ending_;
};

// Runs `test` on `bytes` read in 4000-byte fills, one byte per fill, and split into two reads at
// every position in between; SCOPED_TRACE names the cut of a failing run.
void for_each_split(std::string_view bytes, const std::function<void(CannedSource&)>& test,
                    CannedSource::Ending ending = CannedSource::Ending::end_of_stream);

}  // namespace test_helpers
