#include "extract/page_encoding.hpp"

#include "encoding/decoder.hpp"

namespace extract {

Utf8Page utf8_text(std::string_view page, const encoding::Hints& hints, std::string& buffer) {
  const encoding::Sniffed sniffed = encoding::sniff(page, hints);
  const std::string_view body = page.substr(sniffed.bom_length);
  if (!encoding::needs_decoding(sniffed.encoding)) return {body, sniffed};
  buffer.clear();
  encoding::Decoder decoder(sniffed.encoding);
  decoder.decode(body, buffer);
  decoder.finish(buffer);
  return {buffer, sniffed};
}

encoding::Hints page_hints(std::optional<encoding::Encoding> option,
                           std::string_view content_type) {
  encoding::Hints hints;
  hints.option = option;
  if (!content_type.empty()) hints.http = encoding::charset_from_content_type(content_type);
  return hints;
}

std::string detected_text(const encoding::Sniffed& sniffed) {
  std::string text(encoding::name(sniffed.encoding));
  text += " (";
  text += encoding::reason_name(sniffed.reason);
  text += ')';
  return text;
}

}  // namespace extract
