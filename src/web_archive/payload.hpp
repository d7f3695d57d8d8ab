#pragma once
// What a record's block holds: whether it is an HTML page, and its body as the parser takes it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "web_archive/archive_reader.hpp"

namespace web_archive {

// The MIME Sniffing standard's HTML patterns: after leading white space (09 0A 0C 0D 20), one
// of <!DOCTYPE HTML, <HTML, <HEAD, <SCRIPT, <IFRAME, <H1, <DIV, <FONT, <TABLE, <A, <STYLE,
// <TITLE, <B, <BODY, <BR, <P or <!-- in any letter case, followed by a space or ">". Only the
// first 1445 bytes are looked at, as the standard's resource header holds.
bool sniffs_as_html(std::string_view bytes) noexcept;

// Whether a Content-Type value names HTML (true), another type (false), or no type to go by
// (nullopt: empty, unknown/unknown, application/unknown, */*). The last of comma-separated
// types counts.
std::optional<bool> html_type(std::string_view content_type) noexcept;

// The body of a chunked payload when its chunk framing (sizes, data, CRLF, the last chunk,
// trailer lines) parses to the end of `payload`; nullopt otherwise.
std::optional<std::string> dechunk(std::string_view payload);

struct Classified {
  std::optional<SkipReason> skip;  // set: not a page
  std::string content_type;
  std::string body;
};

// A response record's block: an HTTP status line, header lines, an empty line, the body. A
// page when the status is 2xx and it is HTML; `max_decoded` caps a decoded body.
Classified classify_response(std::string_view block, std::uint64_t max_decoded);

// A resource record's block, with the record's Content-Type.
Classified classify_resource(std::string_view block, std::string_view content_type);

}  // namespace web_archive
