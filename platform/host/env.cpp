// The process environment, read with getenv.
#include "platform/host/env.h"

#include <cstdlib>

namespace platform {

std::string ProcessEnvironment::Get(const std::string& name) const {
  const char* value = std::getenv(name.c_str());
  return value ? std::string(value) : std::string();
}

}  // namespace platform
