#pragma once
// Text with some characters replaced by character references, in runs between them: the one
// escaping of the lenient tree's text form and of the standard tree's serialization, each
// with the set of characters it replaces.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tree_text {

// Which characters a form replaces: any of & < > " ' and U+00A0 (C2 A0 in UTF-8).
class Escapes {
 public:
  // `characters`: those of & < > " ' to replace; `nbsp`: U+00A0 too.
  constexpr Escapes(std::string_view characters, bool nbsp) : codes_{} {
    for (char c : characters) codes_[static_cast<unsigned char>(c)] = code_of(c);
    if (nbsp) codes_[0xC2] = kNbsp;
  }

  // Appends `text` to `out`, each character of the set replaced.
  void append(std::string& out, std::string_view text) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t run = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const std::uint8_t code = codes_[bytes[i]];
      if (code == 0) continue;
      std::size_t taken = 1;
      if (code == kNbsp) {
        if (i + 1 == size || bytes[i + 1] != 0xA0) continue;  // another character from C2
        taken = 2;
      }
      out.append(text, run, i - run);
      out += kReplacements[code];
      i += taken - 1;
      run = i + 1;
    }
    out.append(text, run, size - run);
  }

 private:
  // A byte's code: 0 keeps it, any other indexes kReplacements.
  static constexpr std::array<std::string_view, 7> kReplacements = {
      "", "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&nbsp;"};
  static constexpr std::uint8_t kNbsp = 6;
  static constexpr std::uint8_t code_of(char c) {
    switch (c) {
      case '&': return 1;
      case '<': return 2;
      case '>': return 3;
      case '"': return 4;
      case '\'': return 5;
      default: return 0;
    }
  }
  std::array<std::uint8_t, 256> codes_;
};

}  // namespace tree_text
