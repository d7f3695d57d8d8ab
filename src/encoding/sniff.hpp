#pragma once
// Which encoding a page is in, from its bytes and what the caller knows: the HTML standard's
// encoding sniffing, without the reparse a browser does when the tree builder meets a meta
// declaration that differs (a declaration the prescan does not see is never used).

#include <cstddef>
#include <optional>
#include <string_view>

#include "encoding/encoding.hpp"

namespace encoding {

// The charset of a Content-Type header value as the Fetch standard extracts it: the value is
// split at commas outside quoted strings, each part parsed as a MIME type (parts that do not
// parse, and */*, are skipped); the last MIME type counts, with the charset of an earlier one of
// the same essence when it has none; its charset parameter (quoted or not, the first of several)
// is looked up as a label. nullopt when there is no charset or it is not a label.
std::optional<Encoding> charset_from_content_type(std::string_view header_value);

// The encoding of the first `limit` bytes of a page by the HTML standard's prescan: comments and
// other markup are skipped, attributes are read as the standard's attribute-getting algorithm
// does, and the first <meta> with a charset attribute, or with http-equiv="content-type" and a
// content attribute that names a charset, decides. A UTF-16 declaration gives UTF-8, an
// x-user-defined one windows-1252. A declaration, attribute or comment cut off by the limit
// counts as absent. nullopt when nothing decides.
inline constexpr std::size_t kPrescanLength = 1024;
std::optional<Encoding> prescan(std::string_view bytes, std::size_t limit = kPrescanLength);

// What the caller knows besides the bytes.
struct Hints {
  std::optional<Encoding> option;  // the user's choice (--encoding)
  std::optional<Encoding> http;    // the HTTP charset (charset_from_content_type)
};

enum class Reason {
  bom,       // a byte-order mark: UTF-8, UTF-16LE or UTF-16BE
  option,    // Hints::option
  http,      // Hints::http
  meta,      // prescan()
  utf_8,     // no declaration, and the bytes are valid UTF-8 (a sequence cut off at the end counts)
  default_,  // no declaration, and the bytes are not valid UTF-8: windows-1252
};

// "bom", "option", "http", "meta", "utf-8", "default".
std::string_view reason_name(Reason reason) noexcept;

struct Sniffed {
  Encoding encoding;
  Reason reason;
  std::size_t bom_length;  // the byte-order mark's bytes (3 or 2) to skip before decoding; else 0
};

// In this order: a byte-order mark, the option, the HTTP charset, the prescan, then UTF-8 when
// the bytes are valid UTF-8, else windows-1252.
Sniffed sniff(std::string_view bytes, const Hints& hints = {});

}  // namespace encoding
