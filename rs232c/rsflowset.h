// The set view of the device-control flag word: one member for each of its
// bits 0 to 14, in bit order.
#pragma once

#include <cstdint>
#include <initializer_list>

enum rsflow {
  dfBinary,
  dfParity,
  dfOutxCtsFlow,
  dfOutxDsrFlow,
  dfDtrControl_b0,
  dfDtrControl_b1,
  dfDsrSensitivity,
  dfTXContinueOnXoff,
  dfOutX,
  dfInX,
  dfErrorChar,
  dfNull,
  dfRtsControl_b0,
  dfRtsControl_b1,
  dfAbortOnError,
};

class rsflowset {
 public:
  constexpr rsflowset() = default;
  constexpr rsflowset(std::initializer_list<rsflow> members) {
    for (rsflow m : members) include(m);
  }

  // The members whose bit is set in `flagword`; bits 15 to 31 have none.
  static constexpr rsflowset FromFlagWord(std::int32_t flagword) {
    rsflowset set;
    set.bits_ = static_cast<std::uint16_t>(static_cast<std::uint32_t>(flagword) & 0x7FFFu);
    return set;
  }
  // The flag word that holds exactly the members' bits.
  constexpr std::int32_t FlagWord() const { return bits_; }

  constexpr bool contains(rsflow m) const { return bits_ & Bit(m); }
  constexpr rsflowset& include(rsflow m) {
    bits_ = static_cast<std::uint16_t>(bits_ | Bit(m));
    return *this;
  }
  constexpr rsflowset& exclude(rsflow m) {
    bits_ = static_cast<std::uint16_t>(bits_ & ~Bit(m));
    return *this;
  }
  constexpr bool operator==(const rsflowset&) const = default;

 private:
  static constexpr std::uint16_t Bit(rsflow m) { return static_cast<std::uint16_t>(1u << m); }
  std::uint16_t bits_ = 0;
};
