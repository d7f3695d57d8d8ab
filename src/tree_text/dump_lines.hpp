#pragma once
// The lines of the tree-construction tests' dump format that both trees write: "| " and two
// spaces a level of depth, then the node.

#include <cstddef>
#include <string>
#include <string_view>

namespace tree_text {

inline void begin_dump_line(std::size_t depth, std::string& out) {
  out += "| ";
  out.append(2 * depth, ' ');
}

// An attribute line: name="value".
inline void append_dump_attribute(std::size_t depth, std::string_view name,
                                  std::string_view value, std::string& out) {
  begin_dump_line(depth, out);
  out += name;
  out += "=\"";
  out += value;
  out += "\"\n";
}

// The rest of a text line and of a comment line, after begin_dump_line.
inline void append_dump_text(std::string_view text, std::string& out) {
  out += '"';
  out += text;
  out += "\"\n";
}
inline void append_dump_comment(std::string_view text, std::string& out) {
  out += "<!-- ";
  out += text;
  out += " -->\n";
}

}  // namespace tree_text
