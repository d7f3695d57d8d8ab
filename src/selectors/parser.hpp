#pragma once
// The compiler of selector text into a Program: a recursive descent over the tokens, one level
// of recursion per nested selector list, capped at kMaxNesting levels; a chain of compounds,
// counted through its nested lists, is capped at kMaxChain, so that matching (which recurses
// along a chain) stays within a bounded stack.

#include <memory>
#include <string_view>

#include "selectors/program.hpp"
#include "selectors/selector.hpp"

namespace selectors::detail {

inline constexpr int kMaxNesting = 64;
inline constexpr std::size_t kMaxChain = 512;

// The program of `text`, or nullptr with `error` set.
std::shared_ptr<Program> compile_program(std::string_view text, SyntaxError& error);

}  // namespace selectors::detail
