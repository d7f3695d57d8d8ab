#include "extract/tree_dump.hpp"

#include <utility>

#include "dom/tree_dump.hpp"
#include "extract/output.hpp"
#include "lenient/tree_dump.hpp"

namespace extract {
namespace {

// Standard output in chunks through `buffer`, the guard checked before each.
class ChunkedOutput final : public dom::TextSink {
 public:
  ChunkedOutput(std::string& buffer, const ShrinkGuard& guard)
      : TextSink(buffer, kOutputChunk), guard_(guard) {}
  void finish() { take(); }

 private:
  bool take() override {
    guard_.check();
    write_output(text());
    text().clear();
    return true;
  }

  const ShrinkGuard& guard_;
};

}  // namespace

void dump_tree(std::string_view page_bytes, const ParseSettings& settings, dom::TextSink& sink) {
  ParseExtras extras;
  extras.lenient_only = true;
  const PageTree tree(page_bytes, settings, extras);
  if (tree.lenient_root() != nullptr) {
    std::string dump = lenient::tree_dump(*tree.lenient_root());
    if (sink.text().empty()) {
      sink.text() = std::move(dump);
    } else {
      sink.text() += dump;
    }
    return;
  }
  dom::write_tree_dump(tree.scope(), sink);
}

std::string dump_tree(std::string_view page_bytes, const ParseSettings& settings) {
  std::string out;
  dom::TextSink sink(out);
  dump_tree(page_bytes, settings, sink);
  return out;
}

void write_tree_dump(std::string_view page_bytes, const ParseSettings& settings,
                     const ShrinkGuard& guard) {
  std::string buffer;
  buffer.reserve(2 * kOutputChunk);
  ChunkedOutput out(buffer, guard);
  dump_tree(page_bytes, settings, out);
  out.finish();
}

}  // namespace extract
