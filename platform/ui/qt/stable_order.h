#pragma once
// The ordering the controls' sorts share: a stable merge in which A goes after B exactly when
// after(A, B) is true. Sound for any comparison, consistent or not.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace nbx::ui::detail {

template <class T, class After>
void stableOrder(std::vector<T>& v, After after) {
  std::vector<T> tmp(v.size());
  for (size_t width = 1; width < v.size(); width *= 2) {
    for (size_t lo = 0; lo < v.size(); lo += 2 * width) {
      size_t mid = std::min(lo + width, v.size()), hi = std::min(lo + 2 * width, v.size());
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) tmp[k++] = after(v[i], v[j]) ? v[j++] : v[i++];
      while (i < mid) tmp[k++] = v[i++];
      while (j < hi) tmp[k++] = v[j++];
    }
    v.swap(tmp);
  }
}

}  // namespace nbx::ui::detail
