#pragma once
// Bulk scans of byte text, shared by both parsers' tokenizers, the input stream and the
// decoders: each finds the first byte of a class in [from, end), 16 bytes at a time with SSE2
// where available, and returns `end` when there is none.

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace scan {

// The first byte equal to one of `Needles`.
template <char... Needles>
inline const char* find_any(const char* from, const char* end) noexcept {
#if defined(__SSE2__)
  while (end - from >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    __m128i hits = _mm_setzero_si128();
    ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8(Needles)))), ...);
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return from + __builtin_ctz(static_cast<unsigned>(mask));
    from += 16;
  }
#endif
  for (; from < end; ++from) {
    const char byte = *from;
    if (((byte == Needles) || ...)) return from;
  }
  return end;
}

// The first byte from 0x80 up, or CR.
inline const char* find_high_or_cr(const char* from, const char* end) noexcept {
#if defined(__SSE2__)
  while (end - from >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i hits = _mm_or_si128(block, _mm_cmpeq_epi8(block, _mm_set1_epi8('\r')));
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return from + __builtin_ctz(static_cast<unsigned>(mask));
    from += 16;
  }
#endif
  for (; from < end; ++from) {
    const auto byte = static_cast<unsigned char>(*from);
    if (byte >= 0x80 || byte == '\r') return from;
  }
  return end;
}

// The first byte up to 0x20 (white space, U+0000 and other controls), an ASCII upper-case
// letter, or one of `Needles`: the end of a run that a name state copies unchanged.
template <char... Needles>
inline const char* find_name_stop(const char* from, const char* end) noexcept {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i upper_a = _mm_set1_epi8('A');
  const __m128i letters = _mm_set1_epi8(25);
  while (end - from >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    __m128i hits = _mm_cmpeq_epi8(_mm_min_epu8(block, space), block);
    const __m128i offset = _mm_sub_epi8(block, upper_a);
    hits = _mm_or_si128(hits, _mm_cmpeq_epi8(_mm_min_epu8(offset, letters), offset));
    ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8(Needles)))), ...);
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return from + __builtin_ctz(static_cast<unsigned>(mask));
    from += 16;
  }
#endif
  for (; from < end; ++from) {
    const auto byte = static_cast<unsigned char>(*from);
    if (byte <= 0x20 || (byte >= 'A' && byte <= 'Z') || ((*from == Needles) || ...)) return from;
  }
  return end;
}

// The first byte up to 0x20 or one of `Needles`.
template <char... Needles>
inline const char* find_control_or(const char* from, const char* end) noexcept {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - from >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    __m128i hits = _mm_cmpeq_epi8(_mm_min_epu8(block, space), block);
    ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8(Needles)))), ...);
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return from + __builtin_ctz(static_cast<unsigned>(mask));
    from += 16;
  }
#endif
  for (; from < end; ++from) {
    const auto byte = static_cast<unsigned char>(*from);
    if (byte <= 0x20 || ((*from == Needles) || ...)) return from;
  }
  return end;
}

// The first byte from 0x80 up in [p, end), or end: 64 bytes at a time with SSE2, then 16, then
// one.
inline const unsigned char* skip_ascii(const unsigned char* p, const unsigned char* end) noexcept {
#if defined(__SSE2__)
  while (end - p >= 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) break;
    p += 64;
  }
  while (end - p >= 16) {
    const int mask = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && *p < 0x80) ++p;
  return p;
}

}  // namespace scan
