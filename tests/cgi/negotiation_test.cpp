// The Accept ranking over real clients' headers, q-values, specificity and
// malformed elements.
#include "cgi/negotiation.h"

#include <gtest/gtest.h>

namespace {

using cgi::PrefersJson;

TEST(PrefersJson, AcceptHeaders) {
  struct Case {
    const char* accept;
    bool json;
  };
  const Case cases[] = {
      // Nothing asked for, or anything: the page.
      {"", false},
      {"   ", false},
      {"*/*", false},  // fetch()'s default, curl's default
      {"image/png", false},
      // Browsers' navigations.
      {"text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8,"
       "application/signed-exchange;v=b3;q=0.7",
       false},  // Chromium
      {"text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8", false},  // Firefox, Safari
      // Scripts.
      {"application/json", true},  // curl -H 'Accept: application/json'
      {"APPLICATION/JSON", true},
      {"Application/Json;Q=0.5", true},
      {"application/json, */*;q=0.1", true},
      {"application/json, text/plain, */*", false},  // axios: */* gives HTML 1 too, a tie
      {"application/json;q=0", false},
      {"text/html,application/json;q=0.9", false},
      {"application/json;q=1, text/html;q=1", false},  // a tie goes to the page
      {"application/json;q=0.5, */*;q=0.6", false},
      {"application/*", true},  // text/html matched by nothing
      {"text/*;q=0.5, application/json", true},
      // q-values.
      {"application/json;q=0.001", true},
      {"application/json;q=0.001, text/html;q=0", true},
      {"application/json;q=0.001, text/html;q=0.001", false},
      {"application/json;q=1.000, text/html;q=0.999", true},
      {"application/json;q=1., text/html;q=0.", true},
      {"application/json;q=0.5, text/html;q=0.4", true},
      {"application/json;q=0.4, text/html;q=0.5", false},
      {"text/html;q=0.1, application/json;q=0.10", false},  // the same weight, written longer
      {"  application/json  ;  q  =  0.9  ,  text/html ; q = 0.8 ", true},
      {"application/json\t;\tq=0.9,\ttext/html;q=0.8", true},
      // Specificity: the exact range wins over a wildcard, in either order.
      {"*/*;q=0.1, application/json", true},
      {"application/json, */*;q=0.1", true},
      {"text/html;q=0.1, */*", true},
      {"*/*, text/html;q=0.1", true},
      {"application/*;q=0.2, application/json;q=0.9, text/*;q=0.5", true},
      {"application/json;q=0.2, application/*;q=0.9, text/*;q=0.5", false},
      {"text/*;q=0.1, */*;q=0.9, application/json;q=0.5", true},
      {"text/html;q=0.1, text/*;q=0.9, application/json;q=0.5", true},
      {"text/html, text/html;q=0", false},  // equally specific: the first counts
      {"application/json;q=0, application/json", false},
      // A range with other parameters names something narrower, but for
      // the JSON answer's own charset, which names it exactly.
      {"application/json;charset=utf-8", true},
      {"application/json; charset=\"UTF-8\"", true},
      {"application/json;charset=utf-8;q=0.4, text/html;q=0.5", false},
      {"application/json;charset=utf-8;q=0, application/json", false},  // the exact one counts
      {"application/json;charset=iso-8859-1", false},
      {"application/json;charset=utf-8;charset=utf-8", false},
      {"text/html;charset=utf-8, application/json;q=0.5", true},
      {"text/html;level=1, application/json;q=0.5", true},
      {"application/json;v=2;q=1, text/html;q=0.5", false},
      {"text/html;q=0.5;x=1, application/json;q=0.4", true},
      {"text/html;x=\"a,b\";q=1, application/json;q=0.5", true},  // the quoted comma ends nothing
      {"text/html;x=\"a\\\",b\", application/json", true},
      // Malformed elements are skipped; the rest still counts.
      {"application/json;q=2", false},
      {"application/json;q=abc", false},
      {"application/json;q=0.1234", false},
      {"application/json;q=1.0001", false},
      {"application/json;q=.5", false},
      {"application/json;q=", false},
      {"application/json;q=-0", false},
      {"application/json;q=1.5", false},
      {"application/json;q=01", false},
      {"application/json;q=0.5;q=0.5", false},
      {"application/json;level", false},
      {"text/html;q=2, application/json;q=0.1", true},
      {"text/html;q=0.5x, application/json;q=0.1", true},
      {"texthtml, application/json", true},
      {"*/html, application/json;q=0.1", true},  // no such wildcard
      {"text, application/json", true},
      {",,application/json,,", true},
      {";q=1, application/json", true},
      {"application/json;;q=0.5, text/html;q=0.4", true},  // an empty parameter is no parameter
      {"text/html\"unclosed, application/json", false},  // the rest is in quotes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PrefersJson(c.accept), c.json) << c.accept;
  }
}

}  // namespace
