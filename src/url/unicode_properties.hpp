#pragma once
// The Unicode 17.0.0 properties that domain to ASCII reads, looked up in the tables that
// tools/generate_idna_tables.py writes (idna_tables.inc): the UTS #46 status and mapping, what
// NFC needs, Bidi_Class, Joining_Type, and whether a code point is a mark. Each lookup is a
// binary search over sorted ranges. Code points above U+10FFFF are not looked up.

#include <cstdint>
#include <string>
#include <string_view>

namespace url::unicode {

// The status of a code point in the IDNA mapping table. A deviation is kept as it stands:
// domain to ASCII uses nontransitional processing.
enum class IdnaStatus : std::uint8_t { valid, deviation, ignored, mapped, disallowed };

IdnaStatus idna_status(char32_t code_point) noexcept;

// Appends what the mapping step makes of `code_point` to `out`: its mapping when mapped,
// nothing when ignored, the code point itself otherwise (a disallowed one too: the validity
// checks reject it after normalization). Returns its status.
IdnaStatus append_idna_mapping(char32_t code_point, std::u32string& out);

std::uint8_t canonical_combining_class(char32_t code_point) noexcept;

// The full canonical decomposition of `code_point`, empty when it has none. Hangul syllables
// are left to the normalizer's arithmetic and give empty here.
std::u32string_view canonical_decomposition(char32_t code_point) noexcept;

// The primary composite of `first` followed by `second`, 0 when they do not compose (Hangul
// syllables aside, which the normalizer composes by arithmetic).
char32_t primary_composite(char32_t first, char32_t second) noexcept;

// Bidi_Class, in the generator's order.
enum class BidiClass : std::uint8_t {
  L, R, AL, EN, ES, ET, AN, CS, NSM, BN, B, S, WS, ON, LRE, LRO, RLE, RLO, PDF, LRI, RLI, FSI, PDI
};

BidiClass bidi_class(char32_t code_point) noexcept;

// Joining_Type (U: non-joining, C: join-causing, D: dual, L: left, R: right, T: transparent).
enum class JoiningType : std::uint8_t { U, C, D, L, R, T };

JoiningType joining_type(char32_t code_point) noexcept;

// General_Category Mn, Mc or Me.
bool is_mark(char32_t code_point) noexcept;

}  // namespace url::unicode
