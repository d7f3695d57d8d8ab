#include "url/punycode.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace url::punycode {
namespace {

constexpr std::uint64_t kBase = 36;
constexpr std::uint64_t kTMin = 1;
constexpr std::uint64_t kTMax = 26;
constexpr std::uint64_t kSkew = 38;
constexpr std::uint64_t kDamp = 700;
constexpr std::uint64_t kInitialBias = 72;
constexpr std::uint64_t kInitialN = 0x80;
constexpr std::uint64_t kMaxInt = 0xFFFFFFFF;

std::uint64_t adapt(std::uint64_t delta, std::uint64_t points, bool first_time) {
  delta = first_time ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint64_t k = 0;
  while (delta > (kBase - kTMin) * kTMax / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

std::uint64_t threshold(std::uint64_t k, std::uint64_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

// The value of a digit (a-z or A-Z 0-25, 0-9 26-35), kBase for a character that is none.
std::uint64_t digit_value(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<std::uint64_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint64_t>(c - 'A');
  if (c >= '0' && c <= '9') return static_cast<std::uint64_t>(c - '0' + 26);
  return kBase;
}

char digit_character(std::uint64_t value) {
  return static_cast<char>(value < 26 ? 'a' + value : '0' + (value - 26));
}

// Counts over positions 0 .. size - 1, each 0 or 1: the sum of a prefix, and the position of the
// k-th one, in O(log size).
class Fenwick {
 public:
  // Every position starts at `value`.
  Fenwick(std::size_t size, std::uint32_t value) : tree_(size + 1, 0) {
    if (value == 0) return;
    for (std::size_t node = 1; node <= size; ++node) {
      tree_[node] += value;
      const std::size_t parent = node + (node & (~node + 1));
      if (parent <= size) tree_[parent] += tree_[node];
    }
  }

  void add(std::size_t position, std::int32_t delta) {
    for (std::size_t node = position + 1; node < tree_.size(); node += node & (~node + 1)) {
      tree_[node] += static_cast<std::uint32_t>(delta);
    }
  }

  // The sum over positions [0, end).
  std::uint64_t prefix(std::size_t end) const {
    std::uint64_t sum = 0;
    for (std::size_t node = end; node > 0; node &= node - 1) sum += tree_[node];
    return sum;
  }

  // The position of the one that has `rank` ones before it (it must exist).
  std::size_t find(std::uint64_t rank) const {
    std::size_t node = 0;
    std::size_t step = 1;
    while (step * 2 < tree_.size()) step *= 2;
    for (; step > 0; step /= 2) {
      if (node + step < tree_.size() && tree_[node + step] <= rank) {
        node += step;
        rank -= tree_[node];
      }
    }
    return node;
  }

 private:
  std::vector<std::uint32_t> tree_;
};

// Writes `q` as a generalized variable-length integer; false where the decoder's weight would
// pass kMaxInt.
bool append_number(std::uint64_t q, std::uint64_t bias, std::string& out) {
  std::uint64_t weight = 1;
  for (std::uint64_t k = kBase;; k += kBase) {
    const std::uint64_t t = threshold(k, bias);
    if (q < t) break;
    out += digit_character(t + (q - t) % (kBase - t));
    q = (q - t) / (kBase - t);
    weight *= kBase - t;
    if (weight > kMaxInt) return false;
  }
  out += digit_character(q);
  return true;
}

}  // namespace

std::optional<std::u32string> decode(std::string_view input) {
  const std::size_t delimiter = input.rfind('-');
  const std::size_t basic = delimiter == std::string_view::npos ? 0 : delimiter;
  for (std::size_t at = 0; at < basic; ++at) {
    if (static_cast<unsigned char>(input[at]) >= 0x80) return std::nullopt;
  }

  // Each insertion: the code point, and its position in the label as it stood then.
  struct Insertion {
    std::uint64_t position;
    char32_t code_point;
  };
  std::vector<Insertion> insertions;
  std::uint64_t n = kInitialN;
  std::uint64_t i = 0;
  std::uint64_t bias = kInitialBias;
  std::uint64_t length = basic;
  // The basic code points end at the last delimiter; with none before it, it is no delimiter.
  std::size_t at = basic > 0 ? basic + 1 : 0;
  while (at < input.size()) {
    const std::uint64_t old_i = i;
    std::uint64_t weight = 1;
    for (std::uint64_t k = kBase;; k += kBase) {
      if (at == input.size()) return std::nullopt;
      const std::uint64_t digit = digit_value(input[at++]);
      if (digit >= kBase) return std::nullopt;
      i += digit * weight;
      if (i > kMaxInt) return std::nullopt;
      const std::uint64_t t = threshold(k, bias);
      if (digit < t) break;
      weight *= kBase - t;
      if (weight > kMaxInt) return std::nullopt;
    }
    ++length;
    bias = adapt(i - old_i, length, old_i == 0);
    n += i / length;
    i %= length;
    if (n > 0x10FFFF) return std::nullopt;
    insertions.push_back({i, static_cast<char32_t>(n)});
    ++i;
  }

  // Undo the insertions from the last: each took the free place of its rank among those the
  // later ones leave free; the basic code points keep the places left over, in order.
  std::u32string out(length, 0);
  std::vector<bool> inserted(length, false);
  Fenwick free_places(length, 1);
  for (auto insertion = insertions.rbegin(); insertion != insertions.rend(); ++insertion) {
    const std::size_t place = free_places.find(insertion->position);
    out[place] = insertion->code_point;
    inserted[place] = true;
    free_places.add(place, -1);
  }
  std::size_t next_basic = 0;
  for (std::size_t place = 0; place < length; ++place) {
    if (!inserted[place]) out[place] = static_cast<unsigned char>(input[next_basic++]);
  }
  return out;
}

bool encode(std::u32string_view input, std::string& out) {
  if (input.size() > kMaxInt) return false;
  // The places of the code points the decoder has inserted so far, the basic ones first.
  Fenwick present(input.size(), 0);
  std::vector<std::uint64_t> pending;  // code point << 32 | position, for the non-basic ones
  std::uint64_t basic = 0;
  for (std::size_t position = 0; position < input.size(); ++position) {
    const char32_t code_point = input[position];
    if (code_point < kInitialN) {
      out += static_cast<char>(code_point);
      present.add(position, 1);
      ++basic;
    } else {
      pending.push_back(static_cast<std::uint64_t>(code_point) << 32 | position);
    }
  }
  if (basic > 0) out += '-';
  std::sort(pending.begin(), pending.end());

  std::uint64_t n = kInitialN;
  std::uint64_t delta = 0;
  std::uint64_t bias = kInitialBias;
  std::uint64_t handled = basic;
  std::uint64_t decoder_i = 0;  // the decoder's i after its last insertion
  std::size_t next = 0;
  while (next < pending.size()) {
    // One pass of RFC 3492's encoder over the code point m: a scan of the input that counts
    // the code points below m and writes the count at each m. The counts come from `present`.
    const std::uint64_t m = pending[next] >> 32;
    delta += (m - n) * (handled + 1);
    n = m;
    std::size_t scan_from = 0;
    for (; next < pending.size() && pending[next] >> 32 == m; ++next) {
      const std::size_t position = pending[next] & 0xFFFFFFFF;
      delta += present.prefix(position) - present.prefix(scan_from);
      if (decoder_i + delta > kMaxInt) return false;
      if (!append_number(delta, bias, out)) return false;
      bias = adapt(delta, handled + 1, handled == basic);
      decoder_i = present.prefix(position) + 1;
      present.add(position, 1);
      delta = 0;
      ++handled;
      scan_from = position + 1;
    }
    delta += present.prefix(input.size()) - present.prefix(scan_from) + 1;
    ++n;
  }
  return true;
}

}  // namespace url::punycode
