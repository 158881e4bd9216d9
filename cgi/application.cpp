// The request cycle: create the web module, dispatch the request, send the
// answer, and turn every error on the way into the right error reply.
#include "cgi/application.h"

#include <optional>

#include "cgi/errorpages.h"
#include "cgi/negotiation.h"
#include "platform/runtime/exceptions.h"

TCGIApplication::~TCGIApplication() {
  if (!module_) return;
  try {
    module_->DoDestroy();
  } catch (const std::exception& error) {
    // The answer is out: the error log is the one place left to say it.
    host_.log.MessageBeep(platform::MB_ICONERROR, "the end of the request failed: " + ErrorMessage(error));
  } catch (...) {
    // Nothing here raises anything else, but a failed end is never silent.
    host_.log.MessageBeep(platform::MB_ICONERROR, "the end of the request failed: an error of unknown kind");
  }
  // A destructor that raised would end the process before any handler here
  // could see it: there is nothing to catch.
  module_.reset();
}

void TCGIApplication::BuildModule() {
  std::unique_ptr<TWebModule> module = factory_(host_);
  // A module whose create handler fails is taken apart without its destroy
  // handler, so nothing it half-loaded is written back.
  module->DoCreate();
  module_ = std::move(module);
}

void TCGIApplication::HandleRequest(TCGIRequest& request) {
  TCGIResponse response(request, host_.io);
  BuildModule();
  const bool handled = module_->DispatchRequest(request, response);
  if (handled && !response.Sent()) response.SendResponse();
  if (handled) module_->Answered();
  module_->DetachRequest();
}

void TCGIApplication::Run() {
  std::optional<TCGIRequest> request;
  try {
    if (!factory_) throw Exception("No web module available");
    request.emplace(host_.env, host_.io);
    HandleRequest(*request);
  } catch (const std::exception& error) {
    if (module_) module_->DetachRequest();
    // A program that asked for JSON gets it for this failure too, as far as
    // the request tells: a body that never came whole leaves only Accept.
    const bool json = request ? cgi::AsksForJson(*request)
                              : cgi::PrefersJson(host_.env.Get("HTTP_ACCEPT"));
    cgi::WriteDirect(host_.io, cgi::MakeAnswer(cgi::Stage::kUnhandled, json ? cgi::Format::kJson : cgi::Format::kPage,
                                               ErrorOutcome(error),
                                               cgi::ServerErrorPage(ErrorKind(error), ErrorMessage(error))));
  }
  // The answer is whole: the server need not wait for the module's end
  // (the settings' write-back), however long that takes; nor, where that
  // end has nothing to say, for the error log.
  host_.io.EndExchange(module_ && module_->EndNeedsLog());
}
