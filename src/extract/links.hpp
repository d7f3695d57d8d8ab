#pragma once
// --absolute: the values of URL-valued attributes resolved against the page's base, the way a
// browser resolves them: the URL Standard's parser (url/url.hpp), the query encoded in the
// page's encoding.
//
// The attributes, by name on any element (ASCII case ignored): href, src, action, formaction,
// cite, data, poster, background, longdesc, usemap, codebase, manifest and icon hold one URL;
// srcset and imagesrcset hold a list of image candidates, "URL [descriptor], ...", each URL of
// which is resolved while the descriptors, commas and white space stay as written. A URL that
// does not resolve is kept as it is.

#include <optional>
#include <string>
#include <string_view>

#include "dom/node.hpp"
#include "encoding/encoding.hpp"
#include "url/url.hpp"

namespace extract {

enum class UrlAttribute { none, single, candidates };

UrlAttribute url_attribute(std::string_view name) noexcept;

// `value` of the attribute `name` with its URLs resolved against `base` (none: only absolute
// URLs resolve), queries encoded in `encoding`; unchanged for an attribute that holds none.
std::string absolute_value(std::string_view name, std::string_view value, const url::Url* base,
                           encoding::Encoding encoding);

// The base the links of a page are resolved against, as browsers choose it with one addition:
// `option_base` (the command's --base) wins when given; otherwise the page's first <base href>
// value parsed against `document_address` when it parses; otherwise `document_address` (the
// final address of the fetch after redirects, or the address a file page stands for; empty
// when there is none). Nothing when the chosen text does not parse.
std::optional<url::Url> choose_base(std::string_view document_address,
                                    std::optional<std::string_view> base_href,
                                    std::optional<std::string_view> option_base,
                                    encoding::Encoding encoding);

// The href of the first HTML `base` element with one below `scope`, in tree order (the HTML
// standard's frozen base URL); nothing when there is none. Template contents are not searched.
std::optional<std::string_view> first_base_href(const dom::Node& scope);

// The file:// address of a file source: its absolute path, each byte other than an ASCII
// letter, digit or one of -._~/!$&'()*+,;=:@ percent-encoded.
std::string file_address(const std::string& path);

}  // namespace extract
