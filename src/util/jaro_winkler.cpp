/*
 * Scores byte-string similarity from 0 to 1: jaro pairs equal bytes lying within a window of each
 * other and counts the pairs met out of order, and jaro_winkler lifts that score by a shared
 * prefix of up to four bytes.
 */
#include "util/jaro_winkler.hpp"

#include <algorithm>
#include <vector>

namespace vyr {

namespace {

double jaro(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // Characters match when equal and no further apart than this window.
  std::size_t window = std::max(a.size(), b.size()) / 2;
  // Lengths 6 and 8 give 8 / 2 - 1 = 3; when the longer string has one or two bytes the window is
  // 0.
  window = window > 0 ? window - 1 : 0;

  std::vector<bool> a_matched(a.size(), false);
  std::vector<bool> b_matched(b.size(), false);
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::size_t lo = i > window ? i - window : 0;
    std::size_t hi = std::min(i + window + 1, b.size());
    for (std::size_t j = lo; j < hi; ++j) {
      if (b_matched[j] || a[i] != b[j]) continue;
      a_matched[i] = true;
      b_matched[j] = true;
      ++matches;
      break;
    }
  }
  if (matches == 0) return 0.0;

  // Matched characters that appear in a different order, counted in halves.
  std::size_t out_of_order = 0;
  std::size_t j = 0;
  // Both strings hold the same number of matched bytes, so j never passes b's end.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[j]) ++j;
    if (a[i] != b[j]) ++out_of_order;
    ++j;
  }
  double m = static_cast<double>(matches);
  double t = static_cast<double>(out_of_order) / 2.0;
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) + (m - t) / m) / 3.0;
}

}  // namespace

double jaro_winkler(std::string_view a, std::string_view b) {
  double sim = jaro(a, b);
  std::size_t prefix = 0;
  std::size_t limit = std::min({a.size(), b.size(), std::size_t{4}});
  while (prefix < limit && a[prefix] == b[prefix]) ++prefix;
  // At most 0.4 of the gap to 1 is added, so the result stays within 1.
  return sim + static_cast<double>(prefix) * 0.1 * (1.0 - sim);
}

}  // namespace vyr
