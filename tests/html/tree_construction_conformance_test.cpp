// The tree-construction tests of html5lib-tests (tests/data/html5lib-tests/tree-construction):
// every case of every file, documents and fragments, with scripting as the case asks or, when it
// does not say, once with scripting off and once on (each a run). The tree dump is compared with
// the expected tree; parse errors are not compared. Each failing case is printed with its input
// and both trees.
//
// A ratchet while tree construction is being completed: each file must pass at least the
// number of runs in kMinimumPassing, and the total is printed.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "extract/tree_dump.hpp"
#include "support/failure.hpp"

namespace {

const std::filesystem::path kDirectory = HTML5LIB_TESTS_DIR "/tree-construction";

// The least number of passing runs of each file.
const std::map<std::string, int> kMinimumPassing = {
#include "tree_construction_minima.inc"
};

struct Case {
  int line = 0;
  std::string data;
  std::string expected;
  bool fragment = false;
  std::string context;
  std::optional<bool> scripting;  // unset: run both ways
};

// Splits a file into its cases: "#data", "#errors", optional "#new-errors",
// "#document-fragment", "#script-off"/"#script-on", then "#document" up to the blank line
// before the next "#data" (or the end of the file).
std::vector<Case> read_cases(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::vector<Case> cases;
  std::size_t i = 0;
  while (i < lines.size()) {
    if (lines[i] != "#data") {
      ++i;
      continue;
    }
    Case c;
    c.line = static_cast<int>(i + 1);
    ++i;
    std::string data;
    bool first = true;
    for (; i < lines.size() && lines[i] != "#errors"; ++i) {
      if (!first) data += '\n';
      data += lines[i];
      first = false;
    }
    c.data = data;
    std::string section;
    for (; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      if (line == "#document") {
        ++i;
        break;
      }
      if (line == "#errors" || line == "#new-errors") {
        section = line;
      } else if (line == "#document-fragment") {
        c.fragment = true;
        c.context = lines.at(++i);
      } else if (line == "#script-on") {
        c.scripting = true;
      } else if (line == "#script-off") {
        c.scripting = false;
      }
    }
    std::vector<std::string> tree;
    for (; i < lines.size(); ++i) {
      if (lines[i] == "#data" && !tree.empty() && tree.back().empty()) break;
      tree.push_back(lines[i]);
    }
    while (!tree.empty() && tree.back().empty()) tree.pop_back();
    for (const std::string& line : tree) c.expected += line + "\n";
    cases.push_back(std::move(c));
  }
  return cases;
}

// Through the dump of scrap-extract --dump-tree: decoding, the parse and the dump.
std::string produce(const Case& c, bool scripting) {
  extract::ParseSettings options;
  options.scripting = scripting;
  if (c.fragment) {
    options.fragment = extract::read_fragment_name(c.context);
    if (!options.fragment) return "bad fragment context: " + c.context + "\n";
  }
  return extract::dump_tree(c.data, options);
}

TEST(TreeConstructionConformance, EveryFileKeepsItsPassingCases) {
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(kDirectory)) {
    if (entry.path().extension() == ".dat") files.insert(entry.path().filename().string());
  }
  ASSERT_FALSE(files.empty());
  int total = 0;
  int passed = 0;
  std::ostringstream counts;
  for (const std::string& file : files) {
    const std::vector<Case> cases = read_cases(kDirectory / file);
    int file_passed = 0;
    int file_runs = 0;
    for (const Case& c : cases) {
      for (const bool scripting : {false, true}) {
        if (c.scripting.has_value() && *c.scripting != scripting) continue;
        ++file_runs;
        std::string produced;
        try {
          produced = produce(c, scripting);
        } catch (const support::Failure& failure) {
          produced = "failure: " + failure.message() + "\n";
        }
        if (produced == c.expected) {
          ++file_passed;
          continue;
        }
        std::printf("---- %s:%d%s%s, scripting %s\n#data\n%s\n#expected\n%s#produced\n%s",
                    file.c_str(), c.line, c.fragment ? ", fragment in " : "",
                    c.fragment ? c.context.c_str() : "", scripting ? "on" : "off",
                    c.data.c_str(), c.expected.c_str(), produced.c_str());
      }
    }
    total += file_runs;
    passed += file_passed;
    counts << "  {\"" << file << "\", " << file_passed << "},  // of " << file_runs << "\n";
    const auto minimum = kMinimumPassing.find(file);
    if (minimum == kMinimumPassing.end()) {
      ADD_FAILURE() << file << " has no minimum in the table (passes " << file_passed << ")";
    } else {
      EXPECT_GE(file_passed, minimum->second) << file << ": fewer passing runs than before";
    }
  }
  for (const auto& [file, minimum] : kMinimumPassing) {
    EXPECT_TRUE(files.count(file)) << file << " is in the table but not in the data";
  }
  std::printf("tree construction: %d of %d runs pass\nper file:\n%s", passed, total,
              counts.str().c_str());
}

}  // namespace
