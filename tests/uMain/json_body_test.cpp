// A body sent as JSON: one object of string values sends as the form it
// stands for; any other JSON is refused with 400 before the port is
// touched, whichever answer was asked for.
#include "cgi/jsonform.h"
#include "tests/support/json_check.h"
#include "tests/uMain/gateway.h"
#include "uMain/page.h"

namespace {

using namespace testsupport;

class JsonBody : public Gateway {
 protected:
  std::string PostJson(const std::string& body, const std::string& type = "application/json") {
    headers_["CONTENT_TYPE"] = type;
    Fresh();
    Request("POST", "", body);
    return io_.Output();
  }
  // A member of the JSON answer's object; fails the test when there is none.
  static std::string Member(const std::string& output, const std::string& name) {
    const auto members = ParseFlatJsonObject(output.substr(output.find("\r\n\r\n") + 4));
    if (!members) return "(no JSON object)";
    for (const auto& [key, value] : *members) {
      if (key == name) return value.text;
    }
    return "(no " + name + ")";
  }
  std::string Sent() const {
    std::string all;
    for (const auto& write : comm_->Writes()) all.append(write.begin(), write.end());
    return all;
  }
};

TEST_F(JsonBody, AnObjectOfStringsSendsAsTheFormWould) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"zentakcommtext":"PWR?"})", "PWR?"},
      {R"({"hf_on":"1","hex_head":"02","hex_foot":"03","zentakcommtext":"PON"})", "\x02PON\x03"},
      {R"({"zentakcommtext":"a&zentakcommtext=b"})", "a&zentakcommtext=b"},
  };
  for (const auto& [body, sent] : cases) {
    const std::string output = PostJson(body);
    EXPECT_EQ(output.rfind("Status: 200 OK\r\n", 0), 0u) << body;
    EXPECT_NE(output.find(std::string(page::kSuccess)), std::string::npos) << body;
    EXPECT_EQ(Sent(), sent) << body;
  }
  // The format field asks for JSON as a form's does.
  const std::string output = PostJson(R"({"zentakcommtext":"PWR?","format":"json"})", "Application/JSON; charset=UTF-8");
  EXPECT_EQ(output.rfind("Status: 200 OK\r\n", 0), 0u);
  EXPECT_EQ(Member(output, "ok"), "true");
  EXPECT_EQ(Sent(), "PWR?");
}

TEST_F(JsonBody, AnyOtherJsonIsRefusedWith400AndSendsNothing) {
  for (const std::string body : {"zentakcommtext=PWR%3F", R"({"zentakcommtext":1})", R"(["PWR?"])", ""}) {
    for (const bool json : {false, true}) {
      if (json) headers_["HTTP_ACCEPT"] = "application/json";
      const std::string output = PostJson(body);
      headers_.erase("HTTP_ACCEPT");
      const std::string why = cgi::FormFromJson(body).fault;
      EXPECT_EQ(output.rfind("Status: 400 Bad Request\r\n", 0), 0u) << body << " | " << json;
      if (json) {
        EXPECT_EQ(Member(output, "reason"), why);
      } else {
        EXPECT_TRUE(output.ends_with(page::kBadBody)) << output;
      }
      EXPECT_TRUE(comm_->Calls().empty()) << body;
      ASSERT_EQ(log_.beeps.size(), 1u) << body;
      EXPECT_EQ(log_.beeps[0].what, why);
    }
  }
}

TEST_F(JsonBody, OnlyAJsonTypeMakesABodyJsonAndAGetReadsItsQuery) {
  // A form body under its own type, or none, is read as a form.
  for (const char* type : {"application/x-www-form-urlencoded", "text/plain", ""}) {
    PostJson("zentakcommtext=A", type);
    EXPECT_EQ(Sent(), "A") << type;
  }
  headers_["CONTENT_TYPE"] = "application/json";
  Fresh();
  Request("GET", "zentakcommtext=Q", "{}");
  EXPECT_EQ(Sent(), "Q");
}

TEST_F(JsonBody, ACrossSitePostIsRefusedAsAnyOther) {
  headers_["HTTP_SEC_FETCH_SITE"] = "cross-site";
  headers_["HTTP_ORIGIN"] = "https://evil.example";
  const std::string output = PostJson(R"({"zentakcommtext":"PWR?"})");
  EXPECT_EQ(output.rfind("Status: 403 Forbidden\r\n", 0), 0u);
  EXPECT_TRUE(comm_->Calls().empty());
}

}  // namespace
