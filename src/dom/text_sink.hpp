#pragma once
// Where a walk over the tree writes its text, for outputs that can be far larger than the tree
// (a dump's indentation grows with the depth, so nested elements give an output quadratic in
// it): the walk appends to text() and calls pause() between two nodes, where a sink that
// streams takes the text once it holds its chunk, and where a sink may also end the walk. The
// text between two pauses is one node's part, which the tree holds anyway.

#include <cstddef>
#include <limits>
#include <string>

namespace dom {

class TextSink {
 public:
  // Keeps everything written in `text`.
  explicit TextSink(std::string& text) noexcept : text_(text) {}
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;
  virtual ~TextSink() = default;

  std::string& text() noexcept { return text_; }

  // A point between two nodes; false when the walk is to end there.
  [[nodiscard]] bool pause() { return text_.size() < chunk_ || take(); }

 protected:
  // take() is called at each pause where the text holds `chunk` bytes or more.
  TextSink(std::string& text, std::size_t chunk) noexcept : text_(text), chunk_(chunk) {}
  // Takes what the text holds, and empties it (or keeps what it leaves); false ends the walk.
  virtual bool take() { return true; }

 private:
  std::string& text_;
  std::size_t chunk_ = std::numeric_limits<std::size_t>::max();
};

}  // namespace dom
