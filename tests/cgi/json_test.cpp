// JSON string literals from bytes: the browser's UTF-8 decoding, the
// escaping, and that any bytes give a valid literal.
#include "cgi/json.h"
#include "platform/runtime/text.h"
#include "tests/support/json_check.h"
#include "tests/support/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

std::string Fffd(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += kFffd;
  return out;
}

using testsupport::ValidUtf8;

std::string Encode(std::uint32_t cp) {
  std::string out;
  testsupport::AppendUtf8(out, cp);
  return out;
}

// Whether some well-formed character starts with `prefix`. Only the second
// byte of a character has a range narrower than 80-BF, so trying each second
// byte and filling the rest with 80 finds one if there is one.
bool StartsACharacter(std::string_view prefix) {
  const auto lead = static_cast<unsigned char>(prefix[0]);
  const std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                           : (lead & 0xF8) == 0xF0 ? 4 : 0;
  if (length == 0 || prefix.size() > length) return false;
  for (int second = 0x80; second <= 0xBF; ++second) {
    std::string whole(prefix);
    if (whole.size() == 1 && length > 1) whole += static_cast<char>(second);
    whole.resize(length, '\x80');
    if (ValidUtf8(whole)) return true;
  }
  return false;
}

// Replacement by maximal subparts as Unicode words it: the longest prefix at
// each place that could still begin a character is one U+FFFD, or a single
// byte when none could.
std::string ReferenceDecode(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t longest = 0;
    for (std::size_t n = 1; n <= 4 && i + n <= bytes.size(); ++n) {
      if (StartsACharacter(bytes.substr(i, n))) longest = n;
    }
    if (longest > 0 && ValidUtf8(bytes.substr(i, longest))) {
      out += bytes.substr(i, longest);
    } else {
      out += kFffd;
      if (longest == 0) longest = 1;
    }
    i += longest;
  }
  return out;
}

// Whether every \u escape of `literal` stands for a character below U+0080:
// the writer escapes only those, and writes every other character as its
// UTF-8 bytes.
bool EscapesOnlyAscii(std::string_view literal) {
  for (std::size_t i = 0; i + 1 < literal.size(); ++i) {
    if (literal[i] != '\\') continue;
    if (literal[++i] == 'u' && literal.substr(i + 1, 2) != "00") return false;
    if (literal[i] == 'u' && platform::HexDigitValue(literal[i + 3]) >= 8) return false;
  }
  return true;
}

struct DecodeCase {
  std::string bytes;
  std::string decoded;
};

TEST(DecodeUtf8Lossy, KnownCasesOfTheBrowserDecoder) {
  const DecodeCase cases[] = {
      {"", ""},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xC3\xA9", "\xC3\xA9"},                  // U+00E9
      {"\xDF\xBF", "\xDF\xBF"},                  // U+07FF
      {"\xE0\xA0\x80", "\xE0\xA0\x80"},          // U+0800, the least three-byte one
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},          // U+20AC
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},          // U+D7FF, just below the surrogates
      {"\xEE\x80\x80", "\xEE\x80\x80"},          // U+E000, just above them
      {"\xEF\xBB\xBF", "\xEF\xBB\xBF"},          // a byte order mark is kept
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // U+1F600
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"\x80", Fffd(1)},
      {"\xBF\x80", Fffd(2)},                     // continuations alone, one each
      {"A\x80" "B", "A" + Fffd(1) + "B"},
      {"\xC0\xAF", Fffd(2)},                     // overlong "/": C0 is no lead
      {"\xC1\xBF", Fffd(2)},
      {"\xC2", Fffd(1)},
      {"\xC2\x41", Fffd(1) + "A"},
      {"\xE0\x80", Fffd(2)},                     // after E0 only A0-BF
      {"\xE0\x80\x80", Fffd(3)},
      {"\xE0\x9F\xBF", Fffd(3)},
      {"\xE0\xA0", Fffd(1)},
      {"\xED\xA0\x80", Fffd(3)},                 // U+D800, a surrogate
      {"\xED\xBF\xBF", Fffd(3)},
      {"\xED\x9F", Fffd(1)},
      {"\xE2\x82", Fffd(1)},                     // cut short at the end
      {"\xE2\x82\x41", Fffd(1) + "A"},
      {"\xE2\xC3\xA9", Fffd(1) + "\xC3\xA9"},    // the breaking byte starts anew
      {"\xE2\x82\xE2\x82\xAC", Fffd(1) + "\xE2\x82\xAC"},
      {"\xF0\x80\x80", Fffd(3)},                 // after F0 only 90-BF
      {"\xF0\x8F\xBF\xBF", Fffd(4)},
      {"\xF0\x90\x80", Fffd(1)},
      {"\xF0\x9F\x98", Fffd(1)},
      {"\xF0\x9F\x98\x41", Fffd(1) + "A"},
      {"\xF4\x90\x80\x80", Fffd(4)},             // above U+10FFFF
      {"\xF5\x80\x80\x80", Fffd(4)},
      {"\xF8\x88\x80\x80\x80", Fffd(5)},         // the old five-byte form
      {"\xFE\xFF", Fffd(2)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cgi::DecodeUtf8Lossy(c.bytes), c.decoded) << testing::PrintToString(c.bytes);
    // The reference reading of the same rule agrees, so the table is no copy.
    EXPECT_EQ(ReferenceDecode(c.bytes), c.decoded) << testing::PrintToString(c.bytes);
  }
}

TEST(DecodeUtf8Lossy, EverySingleByte) {
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    EXPECT_EQ(cgi::DecodeUtf8Lossy(byte), b < 0x80 ? byte : kFffd) << b;
  }
}

TEST(DecodeUtf8Lossy, EveryScalarValueUnchangedAndEverySurrogateReplaced) {
  for (std::uint32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    const std::string encoded = Encode(cp);
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    const std::string expected = surrogate ? Fffd(3) : encoded;
    if (cgi::DecodeUtf8Lossy(encoded) != expected) {
      ADD_FAILURE() << "U+" << std::hex << cp;
      break;
    }
  }
}

TEST(JsonString, EveryControlCharacterAndTheMarks) {
  const std::pair<std::string, std::string> cases[] = {
      {std::string(1, '\0'), "\\u0000"}, {"\x01", "\\u0001"}, {"\x02", "\\u0002"}, {"\x03", "\\u0003"},
      {"\x04", "\\u0004"}, {"\x05", "\\u0005"}, {"\x06", "\\u0006"}, {"\x07", "\\u0007"},
      {"\x08", "\\b"},     {"\x09", "\\t"},     {"\x0A", "\\n"},     {"\x0B", "\\u000b"},
      {"\x0C", "\\f"},     {"\x0D", "\\r"},     {"\x0E", "\\u000e"}, {"\x0F", "\\u000f"},
      {"\x10", "\\u0010"}, {"\x11", "\\u0011"}, {"\x12", "\\u0012"}, {"\x13", "\\u0013"},
      {"\x14", "\\u0014"}, {"\x15", "\\u0015"}, {"\x16", "\\u0016"}, {"\x17", "\\u0017"},
      {"\x18", "\\u0018"}, {"\x19", "\\u0019"}, {"\x1A", "\\u001a"}, {"\x1B", "\\u001b"},
      {"\x1C", "\\u001c"}, {"\x1D", "\\u001d"}, {"\x1E", "\\u001e"}, {"\x1F", "\\u001f"},
      {"\"", "\\\""},      {"\\", "\\\\"},      {"/", "/"},          {"\x7F", "\x7F"},
      {" ", " "},          {"'", "'"},          {"<", "<"},          {"\xC3\xA9", "\xC3\xA9"},
      {"", ""},
      {"say \"hi\"\r\n\\end", "say \\\"hi\\\"\\r\\n\\\\end"},
  };
  for (const auto& [text, escaped] : cases) {
    EXPECT_EQ(cgi::JsonString(text), "\"" + escaped + "\"") << testing::PrintToString(text);
  }
}

TEST(JsonText, ControlAndInvalidBytesTogether) {
  EXPECT_EQ(cgi::JsonText("OK\r\n\x80\x1B\"\xE2\x82"), "\"OK\\r\\n" + kFffd + "\\u001b\\\"" + kFffd + "\"");
}

// Bytes drawn mostly from those that start, break or end sequences, so that
// ill-formed runs of every kind come up often.
std::string RandomBytes(std::mt19937& rng) {
  static constexpr unsigned char kTricky[] = {0x00, 0x0A, 0x1F, '"', '\\', '/', 0x7F, 0x80, 0x8F, 0x90, 0x9F,
                                              0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0,
                                              0xF4, 0xF5, 0xFF};
  std::uniform_int_distribution<int> length(0, 24), any(0, 255), pick(0, sizeof kTricky - 1), coin(0, 2);
  std::string out;
  for (int n = length(rng); n > 0; --n) {
    out += static_cast<char>(coin(rng) == 0 ? any(rng) : kTricky[pick(rng)]);
  }
  return out;
}

TEST(JsonText, RandomBytesGiveAValidLiteralOfTheDecodedText) {
  std::mt19937 rng(20261215);
  for (int round = 0; round < 4000; ++round) {
    const std::string bytes = RandomBytes(rng);
    const std::string decoded = cgi::DecodeUtf8Lossy(bytes);
    ASSERT_EQ(decoded, ReferenceDecode(bytes)) << testing::PrintToString(bytes);
    ASSERT_TRUE(ValidUtf8(decoded)) << testing::PrintToString(bytes);
    if (ValidUtf8(bytes)) {
      ASSERT_EQ(decoded, bytes);
    }
    const std::string literal = cgi::JsonText(bytes);
    const auto read = testsupport::ReadJsonString(literal);
    ASSERT_TRUE(read.has_value()) << testing::PrintToString(bytes);
    ASSERT_TRUE(EscapesOnlyAscii(literal)) << literal;
    ASSERT_EQ(*read, decoded) << testing::PrintToString(bytes);
  }
}


// The program's own texts: a Linux path or message is UTF-8 already; the
// messages it inherited are Shift-JIS, and a settings file may give a port
// name in either.
TEST(JsonSystemText, Utf8StaysShiftJisIsDecoded) {
  const std::pair<std::string, std::string> cases[] = {
      {"cannot open /dev/ttyUSB0: No such file or directory",
       "\"cannot open /dev/ttyUSB0: No such file or directory\""},
      {"/dev/serial/by-id/usb-Ger\xC3\xA4t", "\"/dev/serial/by-id/usb-Ger\xC3\xA4t\""},
      {"/x/corvane.txt \x82\xF0\x93\xC7\x82\xDD\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1 (\"\t\")",
       "\"/x/corvane.txt を読み込めません (\\\"\\t\\\")\""},
      {"\xFF\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& [text, literal] : cases) {
    EXPECT_EQ(cgi::JsonSystemText(text), literal) << text;
    EXPECT_TRUE(testsupport::ValidUtf8(cgi::JsonSystemText(text))) << text;
  }
}

// The port is a path: shown as UTF-8, each byte that is not UTF-8 made one
// U+FFFD, never the whole name read as Shift-JIS for one stray byte. The
// reason beside it may hold the program's own Shift-JIS messages, and keeps
// that reading.
// A path is shown as UTF-8, a stray byte as U+FFFD: in the port, and in the
// reason of a line failure, which names the path. Only the program's own
// failure may speak its Japanese messages, in Shift-JIS.
TEST(JsonAnswer, PathsAreShownAsUtf8) {
  struct Case {
    const char* what;
    std::string path, shown;
  };
  const Case cases[] = {
      {"valid UTF-8", "/dev/serial/by-id/usb-Ger\xC3\xA4t-if00", "/dev/serial/by-id/usb-Ger\xC3\xA4t-if00"},
      {"one stray byte", "/dev/Ger\xC3\xA4t\xFF", "/dev/Ger\xC3\xA4t" + kFffd},
      {"a character cut short", "/dev/ok\xE7\xB8", "/dev/ok" + kFffd},
      {"Shift-JIS bytes", "/dev/\x83\x56\x83\x8A\x83\x41\x83\x8B", "/dev/" + Fffd(1) + "V" + Fffd(3) + "A" + Fffd(2)},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    cgi::Outcome outcome;
    outcome.kind = cgi::OutcomeKind::kServerError;
    outcome.reason = "/x/corvane.txt \x82\xF0\x93\xC7\x82\xDD\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1";
    outcome.port = c.path + " 9600 8N1";
    EXPECT_EQ(cgi::JsonAnswer(outcome), "{\"ok\":false,\"status\":\"COM Port Error\",\"reason\":\"/x/corvane.txt "
                                        "を読み込めません\",\"port\":\"" + c.shown +
                                        " 9600 8N1\",\"sent\":\"\",\"answer\":\"\",\"answer_text\":\"\"}")
        << c.what;
    outcome.kind = cgi::OutcomeKind::kLineFailed;
    outcome.reason = "cannot open " + c.path + ": No such file or directory";
    EXPECT_EQ(cgi::JsonAnswer(outcome), "{\"ok\":false,\"status\":\"COM Port Error\",\"reason\":\"cannot open " +
                                        c.shown + ": No such file or directory\",\"port\":\"" + c.shown +
                                        " 9600 8N1\",\"sent\":\"\",\"answer\":\"\",\"answer_text\":\"\"}")
        << c.what;
  }
}

}  // namespace
