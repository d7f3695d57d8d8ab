#pragma once
// A fault in what scrap-extract reads (its arguments, a record, a records file): what is wrong
// and where. Each reader throws it at the first fault it finds; its entry point catches it and
// reports it in the terms of that input, so it never leaves the library.

#include <cstddef>
#include <string>
#include <utility>

namespace extract {

struct InputError {
  // 1-based byte position in the text read, its length + 1 at its end; 0 for a fault of the
  // command line as a whole.
  std::size_t position;
  std::string message;

  bool operator==(const InputError&) const = default;
};

[[noreturn]] inline void raise_input_error(std::size_t position, std::string message) {
  throw InputError{position, std::move(message)};
}

}  // namespace extract
