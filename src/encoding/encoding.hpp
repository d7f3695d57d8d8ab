#pragma once
// The encodings of the Encoding Standard, their names and their labels.
//
// The library turns the bytes of a page into UTF-8 text: sniff.hpp decides the encoding (a
// byte-order mark, the caller's option, the HTTP charset, a meta declaration, else whether the
// bytes are valid UTF-8), decoder.hpp decodes in it. The command's wiring in short:
//
//   encoding::Hints hints;
//   hints.option = encoding::from_label(option_label);                   // --encoding LABEL
//   hints.http = encoding::charset_from_content_type(content_type);      // the HTTP charset
//   const encoding::Sniffed sniffed = encoding::sniff(page, hints);
//   const std::string_view body = page.substr(sniffed.bom_length);
//   std::string decoded;
//   if (encoding::needs_decoding(sniffed.encoding)) decoded = encoding::decode(body,
//   sniffed.encoding);
//   // the html input stream reads `decoded`, or the page itself when it is UTF-8
//
// An unknown --encoding label is the command's to report: from_label gives nullopt for it.

#include <cstddef>
#include <optional>
#include <string_view>

namespace encoding {

// Every encoding, in the order of the standard's encodings.json (tables.inc checks the order).
enum class Encoding {
  utf_8,
  // the legacy single-byte encodings
  ibm866,
  iso_8859_2,
  iso_8859_3,
  iso_8859_4,
  iso_8859_5,
  iso_8859_6,
  iso_8859_7,
  iso_8859_8,
  iso_8859_8_i,
  iso_8859_10,
  iso_8859_13,
  iso_8859_14,
  iso_8859_15,
  iso_8859_16,
  koi8_r,
  koi8_u,
  macintosh,
  windows_874,
  windows_1250,
  windows_1251,
  windows_1252,
  windows_1253,
  windows_1254,
  windows_1255,
  windows_1256,
  windows_1257,
  windows_1258,
  x_mac_cyrillic,
  // the legacy multi-byte encodings
  gbk,
  gb18030,
  big5,
  euc_jp,
  iso_2022_jp,
  shift_jis,
  euc_kr,
  // the rest: replacement decodes any non-empty input as one U+FFFD
  replacement,
  utf_16be,
  utf_16le,
  x_user_defined,
};

inline constexpr std::size_t kEncodingCount =
    static_cast<std::size_t>(Encoding::x_user_defined) + 1;

// The standard's name: "UTF-8", "windows-1252", "Shift_JIS", "ISO-8859-8-I", ...
std::string_view name(Encoding encoding) noexcept;

// The encoding a label stands for, as the standard's table of labels maps it, after removing
// leading and trailing ASCII white space and ignoring ASCII case: "latin1", "ascii" and
// " ISO-8859-1\n" are windows-1252, "sjis" is Shift_JIS, "utf-16" is UTF-16LE. nullopt for a
// label the table does not have (inner white space or a non-ASCII byte never matches).
std::optional<Encoding> from_label(std::string_view label) noexcept;

}  // namespace encoding
