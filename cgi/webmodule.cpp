// The web module and its actions: picks the action for a request and runs
// the module's lifecycle handlers.
#include "cgi/webmodule.h"

#include <new>

#include "cgi/answer.h"
#include "cgi/errorpages.h"
#include "cgi/negotiation.h"
#include "platform/runtime/exceptions.h"

// Runs a request through an ordered list of actions and turns an escaped std::exception into an
// answer. DispatchRequest keeps the request and response, then DispatchAction tries matching
// actions in the order they were added and falls back to the default one. An exception ends that
// pass, and HandleException sends its outcome as a page or as JSON.
std::string ErrorKind(const std::exception& error) {
  if (auto* e = dynamic_cast<const Exception*>(&error)) return e->ClassName();
  if (dynamic_cast<const std::bad_alloc*>(&error)) return "EOutOfMemory";
  return "Exception";
}

std::string ErrorMessage(const std::exception& error) {
  if (auto* e = dynamic_cast<const Exception*>(&error)) return e->Message();
  if (dynamic_cast<const std::bad_alloc*>(&error)) return "Out of memory";
  return error.what();
}

cgi::Outcome ErrorOutcome(const std::exception& error) {
  cgi::Outcome outcome;
  // The casts match derived classes too; a std::bad_alloc fails both and becomes kServerError.
  const bool bad_request = dynamic_cast<const EConvertError*>(&error) || dynamic_cast<const EReadError*>(&error);
  outcome.kind = bad_request ? cgi::OutcomeKind::kBadRequest : cgi::OutcomeKind::kServerError;
  outcome.reason = ErrorMessage(error);
  return outcome;
}

void TWebActionItem::SetDefault(bool value) {
  if (value) {
    // The loop clears this action as well, so the assignment below has to follow it.
    for (auto& other : module_.actions_) other->default_ = false;
  }
  default_ = value;
}

bool TWebActionItem::Matches(TCGIRequest& request) const {
  if (!Enabled) return false;
  if (MethodType != TMethodType::mtAny && MethodType != request.MethodType()) return false;
  const std::string path = request.PathInfo();
  // A pattern ending in "*" takes every path that starts with the rest.
  if (!PathInfo.empty() && PathInfo.back() == '*') {
    // For "/send*" five characters are compared, so "/send" and "/sender" both match; a lone "*"
    // takes every path.
    return path.compare(0, PathInfo.size() - 1, PathInfo, 0, PathInfo.size() - 1) == 0;
  }
  return path == PathInfo;
}

TWebActionItem& TWebModule::AddAction(const std::string& name) {
  actions_.push_back(std::make_unique<TWebActionItem>(*this, name));
  return *actions_.back();
}

bool TWebModule::DispatchRequest(TCGIRequest& request, TCGIResponse& response) {
  request_ = &request;
  response_ = &response;
  try {
    return DispatchAction(request, response);
  } catch (const std::exception& error) {
    HandleException(error);
    return true;
  }
}

bool TWebModule::RunAction(TWebActionItem& action, TCGIRequest& request, TCGIResponse& response) {
  if (!action.OnAction) return false;
  // Starts true, so a handler that leaves the flag alone ends the search; setting it false passes
  // the request on.
  bool handled = true;
  action.OnAction(&action, &request, &response, handled);
  return handled;
}

bool TWebModule::DispatchAction(TCGIRequest& request, TCGIResponse& response) {
  TWebActionItem* fallback = nullptr;
  bool handled = false;
  for (auto& action : actions_) {
    if (handled) break;
    if (action->Default()) fallback = action.get();
    if (action->Matches(request)) handled = RunAction(*action, request, response);
  }
  // Matches is not asked here, so a default action that matched above but declined runs a second
  // time.
  if (!handled && fallback) handled = RunAction(*fallback, request, response);
  return handled;
}

void TWebModule::HandleException(const std::exception& error) {
  // A second answer would land behind the one already written, so the error goes no further.
  if (response_->Sent()) return;
  const cgi::Format format = cgi::AsksForJson(*request_) ? cgi::Format::kJson : cgi::Format::kPage;
  // A trusted dashboard reads why, as it reads any other answer.
  cgi::Put(cgi::MakeAnswer(cgi::Stage::kRaised, format, ErrorOutcome(error),
                           cgi::ApplicationErrorPage(ErrorMessage(error), request_->PathInfo()), false,
                           CorsHeaders(*request_)),
           *response_);
  response_->SendResponse();
}
