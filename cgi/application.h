// The CGI application: one request per process. It reads the request,
// builds the web module, dispatches, writes the response, and holds the
// module until the application itself is released at the end of the process.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cgi/webmodule.h"
#include "platform/host/host.h"

class TCGIApplication {
 public:
  using ModuleFactory = std::function<std::unique_ptr<TWebModule>(platform::Host&)>;

  explicit TCGIApplication(platform::Host& host) : host_(host) {}
  // Destroys the held module (its destroy handler first). The response is
  // already out: an error raised by the destroy handler leaves one line in
  // the error log (the host's error beep), and nothing more.
  ~TCGIApplication();

  void Initialize() {}
  std::string Title;

  // Records the module class; the instance is built by Run.
  template <class Module>
  void CreateForm() {
    factory_ = [](platform::Host& host) { return std::make_unique<Module>(nullptr, host); };
  }
  void RegisterModule(ModuleFactory factory) { factory_ = std::move(factory); }

  // The request cycle, once. Every error that escapes it becomes the server
  // error reply. Standard output is closed at its end, once the answer is
  // out, before the module's destroy handler can run.
  void Run();

  TWebModule* Module() const { return module_.get(); }

 private:
  void HandleRequest(TCGIRequest& request);
  void BuildModule();

  platform::Host& host_;
  ModuleFactory factory_;
  std::unique_ptr<TWebModule> module_;
};
