// The names of stop bits and parities, in their home spellings, mapped to
// the device state's codes.
#include "rs232c/linecodes.h"

#include "platform/serial/comm.h"

namespace rs232c {
namespace {

struct Spelling {
  std::uint8_t value;
  const char* bytes;
};

// In testing order. There is no Latin spelling for no parity: "NONE" is not
// a name here.
constexpr Spelling kParities[] = {
    {platform::NOPARITY, "\x96\xB3\x82\xB5"},                          // 無し
    {platform::NOPARITY, "\x82\xC8\x82\xB5"},                          // なし
    {platform::ODDPARITY, "\x8A\xEF\x90\x94"},                         // 奇数
    {platform::ODDPARITY, "\x82\xAB\x82\xB7\x82\xA4"},                 // きすう
    {platform::ODDPARITY, "ODD"},
    {platform::ODDPARITY, "odd"},
    {platform::ODDPARITY, "\x82\x6E\x82\x63\x82\x63"},                 // ＯＤＤ
    {platform::ODDPARITY, "\x82\x8F\x82\x84\x82\x84"},                 // ｏｄｄ
    {platform::EVENPARITY, "\x8B\xF4\x90\x94"},                        // 偶数
    {platform::EVENPARITY, "\x82\xAE\x82\xA4\x82\xB7\x82\xA4"},        // ぐうすう
    {platform::EVENPARITY, "EVEN"},
    {platform::EVENPARITY, "even"},
    {platform::EVENPARITY, "\x82\x64\x82\x75\x82\x64\x82\x6D"},        // ＥＶＥＮ
    {platform::EVENPARITY, "\x82\x85\x82\x96\x82\x85\x82\x8E"},        // ｅｖｅｎ
    {platform::MARKPARITY, "\x83\x7D\x81\x5B\x83\x4E"},                // マーク
    {platform::MARKPARITY, "\x82\xDC\x81\x5B\x82\xAD"},                // まーく
    {platform::MARKPARITY, "MARK"},
    {platform::MARKPARITY, "mark"},
    {platform::MARKPARITY, "\x82\x6C\x82\x60\x82\x71\x82\x6A"},        // ＭＡＲＫ
    {platform::MARKPARITY, "\x82\x8D\x82\x81\x82\x92\x82\x8B"},        // ｍａｒｋ
    {platform::SPACEPARITY, "\x83\x58\x83\x79\x81\x5B\x83\x58"},       // スペース
    {platform::SPACEPARITY, "\x82\xB7\x82\xD8\x81\x5B\x82\xB7"},       // すぺーす
    {platform::SPACEPARITY, "SPACE"},
    {platform::SPACEPARITY, "space"},
    {platform::SPACEPARITY, "\x82\x72\x82\x6F\x82\x60\x82\x62\x82\x64"},  // ＳＰＡＣＥ
    {platform::SPACEPARITY, "\x82\x93\x82\x90\x82\x81\x82\x83\x82\x85"},  // ｓｐａｃｅ
};

constexpr Spelling kStopBits[] = {
    {platform::ONESTOPBIT, "1"},
    {platform::ONE5STOPBITS, "1.5"},
    {platform::TWOSTOPBITS, "2"},
};

template <std::size_t N>
std::optional<std::uint8_t> Lookup(const Spelling (&table)[N], const std::string& name) {
  for (const Spelling& s : table) {
    if (name == s.bytes) return s.value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint8_t> ParityFromName(const std::string& name) { return Lookup(kParities, name); }

std::optional<std::uint8_t> StopBitsFromName(const std::string& name) { return Lookup(kStopBits, name); }

std::string LineSummary(std::int32_t bps, std::int32_t charbit, const std::string& paritymode,
                        const std::string& stopbit) {
  static constexpr char kParityLetters[] = "NOEMS";  // in the order of the DCB's values
  const std::optional<std::uint8_t> parity = ParityFromName(paritymode);
  const char letter = parity && *parity < 5 ? kParityLetters[*parity] : '?';
  return std::to_string(bps) + ' ' + std::to_string(charbit) + letter + (StopBitsFromName(stopbit) ? stopbit : "?");
}

}  // namespace rs232c
