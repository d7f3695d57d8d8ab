#pragma once
// A node and its subtree written back as markup the way HTML fragment serialization writes it
// (what `outerHTML` and `innerHTML` give):
// - attribute values are escaped like text and also have `"` escaped: `&` `&amp;`, U+00A0
//   `&nbsp;`, `<` `&lt;`, `>` `&gt;` in both (the escaping of `<` and `>` in attribute values
//   is the 2025 rule, which current browsers follow);
// - the text children of HTML style, script, xmp, iframe, noembed, noframes and plaintext
//   elements, and of noscript when scripting is enabled, are written as they are;
// - void elements (area, base, br, col, embed, hr, img, input, link, meta, source, track, wbr,
//   and basefont, bgsound, frame, keygen, param) get no end tag and their children are not
//   written;
// - a template's content is written as its children;
// - SVG and MathML elements with their local names as stored; attributes in the xml, xmlns and
//   xlink namespaces with their prefixes (xml:lang, xmlns, xmlns:xlink, xlink:href);
// - no newline is added after the start tag of pre, textarea or listing (current rule).
// Iterative: a page nested a million deep is written with constant stack.

#include <cstdint>
#include <string>

#include "dom/node.hpp"
#include "dom/text_sink.hpp"

namespace dom {

enum class Scripting : std::uint8_t { disabled, enabled };

// The node itself and its subtree. For a text node the raw-text rule looks at its parent; for
// the document or a fragment this is their inner form. The sink pauses after each tag and each
// node without children, but for the node's own end tag; the walk ends where one says so.
void write_outer_html(const Node& node, TextSink& sink,
                      Scripting scripting = Scripting::disabled);
void append_outer_html(const Node& node, std::string& out,
                       Scripting scripting = Scripting::disabled);
std::string outer_html(const Node& node, Scripting scripting = Scripting::disabled);

// The children of the node (of a template: of its content); empty for a void element and for
// nodes without children.
void append_inner_html(const Node& node, std::string& out,
                       Scripting scripting = Scripting::disabled);
std::string inner_html(const Node& node, Scripting scripting = Scripting::disabled);

}  // namespace dom
