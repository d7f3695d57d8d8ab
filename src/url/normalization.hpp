#pragma once
// Unicode Normalization Form C over code points: the full canonical decomposition (Hangul
// syllables by arithmetic), the canonical ordering of each run of non-starters, then canonical
// composition with the primary composites. Linear in the text, but for the ordering: a stable
// sort of each run of non-starters, O(n log n) on a run of n.

#include <string>
#include <string_view>

namespace url {

// Replaces `text` by its NFC form.
void normalize_nfc(std::u32string& text);

bool is_nfc(std::u32string_view text);

}  // namespace url
