// Port names to device paths.
#include <gtest/gtest.h>

#include "platform/serial/comm.h"

namespace {

// Runs a table of names through CommDevicePath: COM1 becomes /dev/ttyS0, one number lower and in
// any case, while COM0, COM01 and COM1x only get /dev/ in front, and a name with a slash stays
// unchanged.
TEST(CommDevicePath, MapsPortNamesToDevices) {
  const struct {
    const char* name;
    const char* path;
  } cases[] = {
      {"COM1", "/dev/ttyS0"},        {"COM10", "/dev/ttyS9"},   {"com3", "/dev/ttyS2"},
      {"COM0", "/dev/COM0"},         {"COM01", "/dev/COM01"},   {"COM", "/dev/COM"},
      {"COM1x", "/dev/COM1x"},       {"ttyUSB0", "/dev/ttyUSB0"}, {"/dev/pts/3", "/dev/pts/3"},
      {"serial/by-id/x", "serial/by-id/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::CommDevicePath(c.name), c.path) << c.name;
}

}  // namespace
