// The process environment, where the web server puts the CGI variables.
#pragma once

#include <initializer_list>
#include <map>
#include <string>

namespace platform {

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value; unset and empty both give the empty text.
  virtual std::string Get(const std::string& name) const = 0;
};

// The real environment of this process.
class ProcessEnvironment final : public Environment {
 public:
  std::string Get(const std::string& name) const override;
};


}  // namespace platform
