#pragma once
// Small text helpers shared inside the framework.

#include <string_view>
#include <vector>

namespace qfw {

// "a.b..c" gives {"a", "b", "", "c"}; an empty text gives one empty part.
inline std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? s.npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

}  // namespace qfw
