#pragma once
// The selector mode's work on one page parsed for matching (page_parse.hpp): what is written
// for the elements a selector matches (texts, serializations, attribute values, objects
// of fields), as text or JSON.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dom/node.hpp"
#include "dom/serialization.hpp"
#include "encoding/encoding.hpp"
#include "extract/fields.hpp"
#include "extract/output.hpp"
#include "extract/page_parse.hpp"
#include "selectors/selector.hpp"

namespace extract {

// The element's text: the data of its descendant text nodes in tree order, leaving out the
// contents of script, style and template elements, with each run of ASCII white space (space,
// tab, LF, FF, CR) written as one space and none at either end. <br> and the start and end of
// an HTML block, list item or table part count as white space, so that no words are glued.
void append_element_text(const dom::Node& element, std::string& out);
std::string element_text(const dom::Node& element);

// The element's text as a browser's innerText gives it with the default style sheet and no
// page styles: what is not rendered left out (script, style, template, head's elements,
// elements with the hidden attribute), white space collapsed except in pre, textarea and
// their kind, a line break at <br>, one around each block and list item, two around a p
// (a run of them keeps its largest, none at either end), a TAB between the cells of a row and
// a line break between rows.
void append_inner_text(const dom::Node& element, std::string& out);
std::string inner_text(const dom::Node& element);

// What is written for each plain match.
// text_nodes (SELECTOR::text): each text node that is a child of a match, one value a node;
// all_text_nodes ("SELECTOR *::text"): each text node below a match, its own included.
enum class MatchOutput { text, raw, html, attribute, text_nodes, all_text_nodes };

// The attribute's value: the attribute whose qualified name is `name`, or for an HTML element
// the one named as `name` in ASCII lower case.
const dom::Attribute* find_named_attribute(const dom::Node& element, std::string_view name);

struct SelectorOptions {
  std::optional<selectors::SelectorList> selector;  // plain matches
  MatchOutput output = MatchOutput::text;
  bool inner_text = false;  // --text-mode inner: text (and fields' text) as innerText gives it
  std::optional<values::Chain> transforms;  // the main selector's, after " |> "
  std::string attribute;  // MatchOutput::attribute
  bool objects = false;   // fields given: objects instead of plain matches
  std::optional<selectors::SelectorList> each;  // unset: one object per source
  std::vector<FieldDefinition> fields;
  // --absolute: URL-valued attributes (links.hpp) resolved against the page's base, which is
  // `base` (--base) when given.
  bool absolute = false;
  std::optional<std::string> base;
};

// What one page gives.
struct PageOutput {
  std::string bytes;        // the results in the run's form (output.hpp's PageForm)
  std::uint64_t values = 0; // matches, objects or counts written
  bool matched = false;     // something matched
  // --html output that went past what page_output was to hold: the page's matches and the
  // first of them whose HTML is not in `bytes`, which write_rest writes while the tree lives.
  std::vector<const dom::Node*> matches;
  std::size_t next_match = 0;

  bool has_rest() const noexcept { return next_match < matches.size(); }
};

// Takes a page's output while it is written: writes `bytes` and empties them, or raises.
using OutputHandOn = std::function<void(std::string& bytes)>;

// A page of a web archive: its record's WARC-Record-ID and WARC-Date, which JSON outputs
// carry after "source" as "record" and "date".
struct RecordKeys {
  std::string_view record;
  std::string_view date;
};

// A page of a crawl (--follow): its depth (0 for a start page) and the source of the page
// whose link it was (none for a start page), which JSON outputs carry after "source" as
// "depth" and "referrer" (null for a start page).
struct CrawlKeys {
  std::uint64_t depth = 0;
  std::optional<std::string_view> referrer;
};

// What --absolute needs of a page: its own address, which links resolve against when neither
// --base nor a <base> decides (the final address of a fetch, a file's file:// address, empty
// for standard input), and its encoding, which the queries of its links are encoded in. With
// `raw_values` the attribute values are the page's bytes (the lenient parser's): one that is
// not UTF-8 is decoded from that encoding before it is parsed.
struct DocumentAddress {
  std::string_view address;
  encoding::Encoding encoding = encoding::Encoding::utf_8;
  bool raw_values = false;
};

// The output for one page. `source` is written in front of each result when `with_source`
// (in JSON, as "source", followed by "record" and "date" when `record` is given, then "depth"
// and "referrer" when `crawl` is). More than `max_results` results raise "ValueError" (for
// --html, before anything is written). The HTML of --html matches can be far larger than the
// page (a match repeats its nested matches): once it holds `hold` bytes or more at a point
// between two nodes (in JSON, once a piece of a value, up to `hold` or kOutputChunk bytes, was
// escaped), the output stops before the match being written, and PageOutput::matches keeps
// what is left.
PageOutput page_output(const SelectorOptions& options, OutputForm form, const PageTree& page,
                       std::string_view source, bool with_source, std::uint64_t max_results,
                       const DocumentAddress& document = {}, const RecordKeys* record = nullptr,
                       const CrawlKeys* crawl = nullptr,
                       std::size_t hold = std::numeric_limits<std::size_t>::max());

// The rest of a page's --html output (PageOutput::matches from next_match on), written as it
// is produced: appended to `output.bytes`, which go to `hand_on` at each point between two
// nodes where they hold kOutputChunk bytes or more; the last part is left in them. The tree,
// source, keys and forms are those that page_output was given: the bytes are those it would
// have written.
void write_rest(OutputForm form, const PageTree& page, std::string_view source,
                bool with_source, const RecordKeys* record, const CrawlKeys* crawl,
                PageOutput& output, const OutputHandOn& hand_on);

}  // namespace extract
