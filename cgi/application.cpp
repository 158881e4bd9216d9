// The request cycle: create the web module, dispatch the request, send the
// answer, and turn every error on the way into the right error reply.
#include "cgi/application.h"

#include "cgi/errorpages.h"
#include "platform/runtime/exceptions.h"

TCGIApplication::~TCGIApplication() {
  if (!module_) return;
  try {
    module_->DoDestroy();
  } catch (...) {
    // Too late to tell anyone: the response has been written.
  }
  try {
    module_.reset();
  } catch (...) {
  }
}

void TCGIApplication::BuildModule() {
  std::unique_ptr<TWebModule> module = factory_(host_);
  // A module whose create handler fails is taken apart without its destroy
  // handler, so nothing it half-loaded is written back.
  module->DoCreate();
  module_ = std::move(module);
}

void TCGIApplication::HandleRequest() {
  TCGIRequest request(host_.env, host_.io);
  TCGIResponse response(request, host_.io);
  BuildModule();
  const bool handled = module_->DispatchRequest(request, response);
  if (handled && !response.Sent()) response.SendResponse();
  module_->DetachRequest();
}

void TCGIApplication::Run() {
  try {
    if (!factory_) throw Exception("No web module available");
    HandleRequest();
  } catch (const std::exception& error) {
    if (module_) module_->DetachRequest();
    cgi::WriteServerErrorReply(host_.io, ErrorKind(error), ErrorMessage(error));
  }
}
