// The CGI request from a memory environment and standard input.
#include "cgi/request.h"

#include <gtest/gtest.h>

#include "tests/support/host_doubles.h"

#include "platform/runtime/exceptions.h"

namespace {

using testsupport::MemoryEnvironment;
using testsupport::MemoryIo;

// The tests create a TCGIRequest from an in-memory environment and a scripted standard input, then
// check what it took from each. Creating the request already reads the body, so the length
// variable and the input must be in place first, and a body that stays short makes the constructor
// throw EReadError. Lookups treat an empty variable as not set and try the name with or without
// HTTP_, except for the query string. Field lists are built once and read from texts the request
// holds itself.
TEST(MethodType, ComparedWithoutLetterCaseInFixedOrder) {
  // The whole text has to match: "GETS" and " GET" are not cut or trimmed to GET. What matches no
  // listed method, such as DELETE or the empty text, becomes mtAny.
  const std::pair<const char*, TMethodType> cases[] = {
      {"GET", TMethodType::mtGet},   {"get", TMethodType::mtGet},    {"Put", TMethodType::mtPut},
      {"POST", TMethodType::mtPost}, {"head", TMethodType::mtHead},  {"DELETE", TMethodType::mtAny},
      {"", TMethodType::mtAny},      {"GETS", TMethodType::mtAny},   {" GET", TMethodType::mtAny},
  };
  for (const auto& [text, type] : cases) EXPECT_EQ(MethodTypeFromText(text), type) << text;
}

TEST(TCGIRequest, VariablesFallBackToTheOtherName) {
  // The empty REQUEST_METHOD lets HTTP_REQUEST_METHOD supply POST, while a filled PATH_INFO wins
  // over its HTTP_ twin. HOST shows the fallback working the other way: asking for HTTP_HOST finds
  // it.
  MemoryEnvironment env({{"REQUEST_METHOD", ""},
                         {"HTTP_REQUEST_METHOD", "POST"},
                         {"PATH_INFO", "/x"},
                         {"HTTP_PATH_INFO", "/y"},
                         {"CONTENT_LENGTH", "5"},
                         {"HTTP_CONTENT_LENGTH", "3"},
                         {"HOST", "h"}});
  MemoryIo io("abcdef");
  TCGIRequest request(env, io);
  EXPECT_EQ(request.Method(), "POST");
  EXPECT_EQ(request.MethodType(), TMethodType::mtPost);
  EXPECT_EQ(request.PathInfo(), "/x");
  EXPECT_EQ(request.GetFieldByName("HTTP_HOST"), "h");
  EXPECT_EQ(request.ContentLength(), 3);  // HTTP_CONTENT_LENGTH is asked first
  EXPECT_EQ(request.Content(), "abc");
  EXPECT_EQ(request.ProtocolVersion(), "");
}

TEST(TCGIRequest, BodyIsReadToTheAnnouncedLengthAndNoFurther) {
  struct Case {
    std::string length, input;
    // Zero sets no limit on one read. With 2, the five bytes arrive as 2, 2 and 1, hence three
    // reads.
    std::size_t max_chunk;
    std::string body;
    int reads;
  };
  // "$10" is hexadecimal, so 16 bytes are read. A negative length, one with a trailing space and
  // an empty one all count as no body.
  const Case cases[] = {
      {"5", "abcdefgh", 0, "abcde", 1},
      {"5", "abcdefgh", 2, "abcde", 3},     // short reads are continued
      {"$10", std::string(20, 'z'), 0, std::string(16, 'z'), 1},
      {"0", "abc", 0, "", 0},               // standard input not touched
      {"-5", "abc", 0, "", 0},
      {"12 ", "abc", 0, "", 0},
      {"", "abc", 0, "", 0},
  };
  for (const auto& c : cases) {
    MemoryEnvironment env({{"CONTENT_LENGTH", c.length}});
    MemoryIo io(c.input);
    io.max_chunk = c.max_chunk;
    TCGIRequest request(env, io);
    EXPECT_EQ(request.Content(), c.body) << c.length;
    EXPECT_EQ(io.reads, c.reads) << c.length;
  }
}

TEST(TCGIRequest, AFailedReadIsABodyCutShort) {
  MemoryEnvironment env({{"CONTENT_LENGTH", "5"}});
  MemoryIo io("abcde");
  io.fail_reads = true;
  EXPECT_THROW(TCGIRequest(env, io), EReadError);
}

// Standard input that delivers its bytes in rounds: a read that finds the
// current round empty returns 0, and the next round starts.
class LateIo : public platform::RawIo {
 public:
  explicit LateIo(std::vector<std::string> rounds) : rounds_(std::move(rounds)) {}
  // One call returns bytes of one round at most, even when more are asked for. With rounds "a=1&"
  // and "b=2" the calls return 4, then 0, then 3.
  long Read(char* buffer, std::size_t size) override {
    if (rounds_.empty()) return 0;
    std::string& round = rounds_.front();
    if (round.empty()) {
      // This ends the life of the reference above, so the method must return without touching it
      // again.
      rounds_.erase(rounds_.begin());
      return 0;
    }
    const std::size_t n = std::min(size, round.size());
    round.copy(buffer, n);
    round.erase(0, n);
    return static_cast<long>(n);
  }
  void Write(std::string_view) override {}
  void EndExchange(bool) override {}

 private:
  std::vector<std::string> rounds_;
};

TEST(TCGIRequest, BodyFieldsTryOnceMoreForMissingBytes) {
  MemoryEnvironment env({{"CONTENT_LENGTH", "7"}, {"REQUEST_METHOD", "POST"}});
  // The first try stops at the 0 after 4 of 7 bytes; the second brings the missing 3, and with the
  // count full "never" stays unread.
  LateIo io({"a=1&", "b=2", "never"});
  TCGIRequest request(env, io);
  EXPECT_EQ(request.Content(), "a=1&");
  EXPECT_EQ(request.ContentFields().Entries(), (std::vector<std::string_view>{"a=1", "b=2"}));
  EXPECT_EQ(request.Content(), "a=1&");  // the body read at creation stays as it was
}

TEST(TCGIRequest, FieldListsAreBuiltOnceFromTheirSource) {
  MemoryEnvironment env({{"QUERY_STRING", "q=1"}, {"CONTENT_LENGTH", "3"}});
  MemoryIo io("b=2");
  TCGIRequest request(env, io);
  const auto* first = &request.QueryFields();
  env.vars["QUERY_STRING"] = "q=changed";
  EXPECT_EQ(&request.QueryFields(), first);
  EXPECT_EQ(request.QueryFields().Entries(), (std::vector<std::string_view>{"q=1"}));
  EXPECT_EQ(request.ContentFields().Entries(), (std::vector<std::string_view>{"b=2"}));
}

TEST(TCGIRequest, LongEntriesAreReadFromTheTextsTheRequestHolds) {
  // Forty characters do not fit the inline buffer of the common std::string implementations, so an
  // entry viewing a string that is gone would point to released memory. The announced 46 bytes are
  // 4 for "a=1&" and 42 for the b field.
  const std::string long_value(40, 'v');
  MemoryEnvironment env({{"QUERY_STRING", "q=" + long_value}, {"CONTENT_LENGTH", "46"}});
  LateIo io({"a=1&", "b=" + long_value, "never"});
  TCGIRequest request(env, io);
  EXPECT_EQ(request.QueryFields().Value("q"), long_value);
  env.vars["QUERY_STRING"] = "q=" + std::string(40, 'x');
  EXPECT_EQ(request.QueryFields().Value("q"), long_value);
  EXPECT_EQ(request.ContentFields().Value("b"), long_value);
  EXPECT_EQ(request.Content(), "a=1&");
}

TEST(TCGIRequest, ABodyCutShortIsRefusedWhole) {
  // Read in one go, in short reads, or in two rounds: fewer bytes than
  // announced is no body to take fields from, whatever came.
  struct Case {
    std::string length;
    std::vector<std::string> rounds;
  };
  // In the second case the two rounds add up to 5 of 10 bytes, so the second try does not save it;
  // the third delivers nothing at all.
  const Case cases[] = {
      {"60", {"zentakcommtext=SET+TEMP+2"}},
      {"10", {"abc", "de"}},
      {"1", {}},
  };
  for (const auto& c : cases) {
    MemoryEnvironment env({{"CONTENT_LENGTH", c.length}, {"REQUEST_METHOD", "POST"}});
    LateIo io(c.rounds);
    EXPECT_THROW(TCGIRequest(env, io), EReadError) << c.length;
  }
  MemoryEnvironment env({{"CONTENT_LENGTH", "60"}});
  LateIo io({"zentakcommtext=SET+TEMP+2"});
  try {
    TCGIRequest request(env, io);
    FAIL() << "a cut body was taken";
  } catch (const EReadError& error) {
    EXPECT_EQ(error.Message(), "The request body ended after 25 of 60 bytes");
  }
}

TEST(TCGIRequest, QueryFieldsNeverComeFromAHeader) {
  // "Query-String: ..." reaches the program as HTTP_QUERY_STRING; the other
  // variables keep their fallback.
  MemoryEnvironment env({{"QUERY_STRING", ""},
                         {"HTTP_QUERY_STRING", "zentakcommtext=HIDDEN"},
                         {"HTTP_PATH_INFO", "/p"}});
  MemoryIo io("");
  TCGIRequest request(env, io);
  // By the usual fallback the empty QUERY_STRING would lead to the HTTP_ value; here the list has
  // to stay empty.
  EXPECT_TRUE(request.QueryFields().empty());
  EXPECT_EQ(request.PathInfo(), "/p");
}

TEST(TCGIRequest, NoLengthMeansNoBodyFields) {
  MemoryEnvironment env({{"CONTENT_LENGTH", "abc"}});
  MemoryIo io("a=1");
  TCGIRequest request(env, io);
  EXPECT_TRUE(request.ContentFields().empty());
  EXPECT_EQ(io.reads, 0);
}

}  // namespace
