#pragma once
// The An+B notation of CSS Syntax (`odd`, `even`, `3`, `+5`, `-n+3`, `2n - 1`, `0n+0` ...), read
// from tokens as the tokenizer splits it: `3n-2` is one dimension, `-n-2` one identifier, and
// `- n` (a sign apart from its n) is not An+B.

#include <cstddef>
#include <optional>
#include <vector>

#include "selectors/program.hpp"
#include "selectors/tokenizer.hpp"

namespace selectors::detail {

// Reads An+B from tokens[at], which is not white space; on success `at` is past it. On a fault
// returns nullopt with `at` on the token that does not fit.
std::optional<AnPlusB> read_an_plus_b(const std::vector<Token>& tokens, std::size_t& at);

}  // namespace selectors::detail
