#include "extract/output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "scan/utf8.hpp"
#include "support/failure.hpp"

namespace extract {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void append_escape(std::string& out, std::string_view prefix, unsigned char byte) {
  out += prefix;
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0x0F];
}

void append_field(std::string& out, std::string_view name, std::string_view value) {
  out += '"';
  out += name;
  out += "\": ";
  append_json_string(out, value);
  out += ", ";
}

// The escaped form of `bytes`, without quotes.
void append_json_escaped(std::string& out, std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of plain printable ASCII go in one append.
    std::size_t run = i;
    while (run < bytes.size()) {
      const unsigned char c = static_cast<unsigned char>(bytes[run]);
      if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') break;
      ++run;
    }
    out.append(bytes.substr(i, run - i));
    i = run;
    if (i == bytes.size()) break;
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x80) {
          append_escape(out, "\\u00", c);
        } else if (std::size_t length = scan::well_formed_length(bytes, i); length != 0) {
          out.append(bytes.substr(i, length));
          i += length;
          continue;
        } else {
          append_escape(out, "\\udc", c);
        }
    }
    ++i;
  }
}

}  // namespace

namespace {
std::string output_name = "standard output";  // set once, before any output
}  // namespace

void set_output_name(std::string path) { output_name = std::move(path); }

void write_output(std::string_view bytes) {
  if (bytes.empty()) return;
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
      std::fflush(stdout) == 0) {
    return;
  }
  support::raise(support::FailureKind::OSError, std::strerror(errno),
                 "cannot write " + output_name);
}

void append_json_string(std::string& out, std::string_view bytes) {
  out += '"';
  append_json_escaped(out, bytes);
  out += '"';
}

std::size_t append_json_piece(std::string& out, std::string_view bytes, bool last) {
  std::size_t taken = bytes.size();
  if (!last) {
    // A sequence that may go on in the next piece starts at a lead byte among the last three
    // and has fewer bytes than its lead asks for; the bytes before that lead cannot be part of
    // its sequence, so their escaping does not depend on what follows.
    const std::size_t from = bytes.size() < 3 ? 0 : bytes.size() - 3;
    for (std::size_t at = bytes.size(); at > from; --at) {
      const auto byte = static_cast<unsigned char>(bytes[at - 1]);
      if ((byte & 0xC0) == 0x80) continue;
      const std::size_t asked = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      if (bytes.size() - (at - 1) < asked) taken = at - 1;
      break;
    }
  }
  append_json_escaped(out, bytes.substr(0, taken));
  return taken;
}

std::string json_form(const records::Entry& entry) {
  std::string out;
  JsonArray array;
  for (const records::Descriptor& d : entry.desc) {
    array.next(out);
    out += '{';
    for (const records::DescriptorField& field : records::kDescriptorFields) {
      append_field(out, field.name, d.*field.member);
    }
    out += '"';
    out += records::kContentField;
    out += "\": [";
    for (std::size_t i = 0; i < d.content.size(); ++i) {
      if (i > 0) out += ", ";
      append_json_string(out, d.content[i]);
    }
    out += "]}";
  }
  array.close(out);
  return out;
}

std::string lines_form(const records::Entry& entry) {
  const Totals all = totals(entry);
  std::string out;
  out.reserve(all.bytes + all.results);
  for (const records::Descriptor& d : entry.desc) {
    for (const std::string& text : d.content) {
      out += text;
      out += '\n';
    }
  }
  return out;
}

Totals totals(const records::Entry& entry) {
  Totals all;
  for (const records::Descriptor& d : entry.desc) {
    all.results += d.content.size();
    for (const std::string& text : d.content) all.bytes += text.size();
  }
  return all;
}

std::string count_form(const Totals& totals) {
  std::string out = std::to_string(totals.results);
  out += totals.results == 1 ? " result, " : " results, ";
  out += std::to_string(totals.bytes);
  out += totals.bytes == 1 ? " byte\n" : " bytes\n";
  return out;
}

}  // namespace extract
