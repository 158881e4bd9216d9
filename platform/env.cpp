/*
 * Looks variables up in the process or in a map; a missing one reads as empty text.
 */
#include "platform/env.h"

#include <cstdlib>

namespace platform {

std::string ProcessEnvironment::Get(const std::string& name) const {
  const char* value = std::getenv(name.c_str());
  // getenv gives null for an unset name, which std::string must not be built from.
  return value ? std::string(value) : std::string();
}

std::string MemoryEnvironment::Get(const std::string& name) const {
  auto it = vars.find(name);
  return it == vars.end() ? std::string() : it->second;
}

}  // namespace platform
