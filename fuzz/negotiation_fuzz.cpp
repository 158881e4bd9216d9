// The Accept ranking over any header text: it never fails, and what other
// elements cannot change does not change: an exact range listed first
// decides its type, a later wildcard or a later zero weight for JSON never
// turns the answer to JSON, and letter case does not matter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cgi/negotiation.h"

namespace {

struct Weight {
  const char* text;
  int thousandths;
};

// Ways of writing a weight, the same ones more than once.
constexpr Weight kWeights[] = {{"0", 0}, {"0.001", 1}, {"0.5", 500}, {"0.500", 500}, {"1", 1000}, {"1.000", 1000}};
constexpr std::size_t kWeightCount = sizeof kWeights / sizeof kWeights[0];

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string accept(reinterpret_cast<const char*>(data), size);
  const bool json = cgi::PrefersJson(accept);

  Require(cgi::PrefersJson(Upper(accept)) == json);
  if (!json) Require(!cgi::PrefersJson(accept + ",application/json;q=0"));

  // JSON weighs 0 unless a range can match it.
  const std::string upper = Upper(accept);
  if (upper.find('*') == std::string::npos && upper.find("JSON") == std::string::npos) Require(!json);

  // Both named exactly: a wildcard after them changes nothing.
  const Weight& html_weight = kWeights[size % kWeightCount];
  const Weight& json_weight = kWeights[size / kWeightCount % kWeightCount];
  const std::string named = accept + ",text/html;q=" + html_weight.text + ",application/json;q=" + json_weight.text;
  Require(cgi::PrefersJson(named + ", */*;q=0.5") == cgi::PrefersJson(named));

  // Both named as exactly as they can be, first: nothing after them counts.
  // (JSON is named with the charset of the JSON answer, which a later range
  // could name too.)
  Require(!cgi::PrefersJson("text/html," + accept));
  const std::string first = std::string("application/json;charset=utf-8;q=") + json_weight.text +
                            ", text/html;q=" + html_weight.text + "," + accept;
  Require(cgi::PrefersJson(first) == (json_weight.thousandths > html_weight.thousandths));
  return 0;
}
