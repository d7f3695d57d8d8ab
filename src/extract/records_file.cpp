/*
 * Parses the JSON text of a records file into Descriptors, stopping at the first fault.
 * RecordsReader walks the array and its objects over one JsonCursor, matching member names against
 * kDescriptorFields, and faults travel as InputError exceptions. parse_records_file catches them
 * and turns the byte position into a line and column.
 */
#include "extract/records_file.hpp"

#include <utility>

#include "extract/input_error.hpp"
#include "extract/json_reader.hpp"

namespace extract {
namespace {

using records::Descriptor;
using records::kDescriptorFields;

constexpr std::size_t kFieldCount = kDescriptorFields.size();

// Reads the array of records; the first fault ends the read. Values are read only where a
// record field expects them, so a value of another kind is reported where it starts.
class RecordsReader {
 public:
  explicit RecordsReader(std::string_view text) : json_(text) {}

  std::vector<Descriptor> read() {
    json_.skip_space();
    if (!json_.take('[')) json_.fail("expected \"[\": the file holds an array of records");
    std::vector<Descriptor> records;
    json_.skip_space();
    // Tested once, before the loop: after a comma a record is required, so `[{},]` is a fault too.
    if (json_.next_is(']')) json_.fail("the array holds no record");
    while (true) {
      json_.skip_space();
      // Numbers the record from 1 in the messages of faults inside it; the prefix is cleared after
      // the record so that faults of the array itself do not carry it.
      json_.set_prefix("record " + std::to_string(records.size() + 1) + ": ");
      records.push_back(read_record());
      json_.set_prefix({});
      json_.skip_space();
      if (json_.take(',')) continue;
      if (json_.take(']')) break;
      json_.fail("expected \",\" or \"]\" after a record");
    }
    json_.skip_space();
    if (!json_.at_end()) json_.fail("unexpected text after the array");
    return records;
  }

 private:
  Descriptor read_record() {
    if (!json_.take('{')) {
      json_.fail(json_.starts_value() ? "a record must be an object"
                                      : "expected a record (an object)");
    }
    Descriptor d;
    // Tracks names apart from the values, since an empty string is a valid value and could not
    // show that a field was already given.
    bool seen[kFieldCount] = {};
    json_.skip_space();
    // `{}` is accepted and gives a record with its fields left empty.
    if (json_.take('}')) return d;
    while (true) {
      json_.skip_space();
      // Reading the name moves the cursor past it, so its start is kept for the faults that
      // concern the name.
      const std::size_t name_at = json_.index();
      if (!json_.next_is('"')) json_.fail("expected a field name in double quotes");
      const std::string name = json_.read_string();
      std::size_t field = 0;
      while (field < kFieldCount && kDescriptorFields[field].name != name) ++field;
      if (field == kFieldCount) json_.fail_at(name_at, "unknown field \"" + name + "\"");
      if (seen[field]) json_.fail_at(name_at, "field \"" + name + "\" given twice");
      seen[field] = true;
      json_.skip_space();
      if (!json_.take(':')) json_.fail("expected \":\" after the field name");
      json_.skip_space();
      if (!json_.next_is('"')) {
        json_.fail(json_.starts_value() ? "field \"" + name + "\" must be a string"
                                        : "expected a value");
      }
      // The table entry holds a pointer to member, so a field added to kDescriptorFields is read
      // here without further code.
      d.*(kDescriptorFields[field].member) = json_.read_string();
      json_.skip_space();
      if (json_.take(',')) continue;
      if (json_.take('}')) return d;
      json_.fail("expected \",\" or \"}\" after a field");
    }
  }

  JsonCursor json_;
};

}  // namespace

RecordsFile parse_records_file(std::string_view text) {
  RecordsFile result;
  try {
    result.records = RecordsReader(text).read();
  } catch (InputError& error) {
    // The position is an offset into the text the reader was given, so the same text must be used
    // to find the place.
    const TextPlace place = place_of(text, error.position);
    result.records.clear();
    result.error = RecordsFileError{place.line, place.column, std::move(error.message)};
  }
  return result;
}

}  // namespace extract
