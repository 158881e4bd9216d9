// How the whole-cycle fuzzers cut one input into the parts of a request.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// Splits the input at zero bytes into `count` pieces; the last piece takes
// the rest, zero bytes included. Missing pieces are empty.
inline std::vector<std::string> FuzzPieces(std::string_view input, std::size_t count) {
  std::vector<std::string> out;
  while (out.size() + 1 < count) {
    const std::size_t cut = input.find('\0');
    if (cut == std::string_view::npos) break;
    out.emplace_back(input.substr(0, cut));
    input.remove_prefix(cut + 1);
  }
  out.emplace_back(input);
  out.resize(count);
  return out;
}

}  // namespace testsupport
