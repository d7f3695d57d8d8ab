#pragma once
// A page's bytes as the UTF-8 text the standard parser reads: its encoding sniffed (a
// byte-order mark, --encoding, the HTTP charset, a meta declaration, UTF-8 when the bytes are
// valid UTF-8, else windows-1252) and the bytes decoded from it. The record modes and the
// lenient parser keep the bytes as they are and never come here.

#include <optional>
#include <string>
#include <string_view>

#include "encoding/encoding.hpp"
#include "encoding/sniff.hpp"

namespace extract {

// The text of `page` in UTF-8 and what decided its encoding. A UTF-8 page is its own text
// after the byte-order mark (the html input stream replaces its invalid sequences); any other
// is decoded into `buffer`, whose memory is reused from page to page. The text lives as long
// as both the page and the buffer do.
struct Utf8Page {
  std::string_view text;
  encoding::Sniffed sniffed;
};
Utf8Page utf8_text(std::string_view page, const encoding::Hints& hints, std::string& buffer);

// The hints of a page: the --encoding option, and the charset of its Content-Type (empty for a
// file or standard input).
encoding::Hints page_hints(std::optional<encoding::Encoding> option,
                           std::string_view content_type);

// What --detect-encoding prints after the source: "windows-1252 (meta)".
std::string detected_text(const encoding::Sniffed& sniffed);

}  // namespace extract
