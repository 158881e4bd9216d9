// The web module frame: an ordered action table, the module's create and
// destroy events, and the dispatch of the one request of the process.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cgi/outcome.h"
#include "cgi/request.h"
#include "cgi/response.h"
#include "platform/runtime/component.h"

using THTTPMethodEvent =
    std::function<void(TObject* Sender, TCGIRequest* Request, TCGIResponse* Response, bool& Handled)>;

class TWebModule;

class TWebActionItem : public TObject {
 public:
  TWebActionItem(TWebModule& module, std::string name) : Name(std::move(name)), module_(module) {}

  std::string Name;
  bool Enabled = true;
  TMethodType MethodType = TMethodType::mtAny;
  std::string PathInfo;
  THTTPMethodEvent OnAction;

  bool Default() const { return default_; }
  // At most one action of a module is the default: setting it clears the others.
  void SetDefault(bool value);

  // Whether this action takes the request in the first pass.
  bool Matches(TCGIRequest& request) const;

 private:
  friend class TWebModule;
  TWebModule& module_;
  bool default_ = false;
};

class TWebModule : public TComponent {
 public:
  explicit TWebModule(TComponent* AOwner) : TComponent(AOwner) {}

  TWebActionItem& AddAction(const std::string& name);
  const std::vector<std::unique_ptr<TWebActionItem>>& Actions() const { return actions_; }

  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;

  // The objects of the request in progress; null outside a request.
  TCGIRequest* Request() const { return request_; }
  TCGIResponse* Response() const { return response_; }

  // Runs the action table over the request: first pass, then the default
  // action. An error raised by an action becomes the application error
  // page, or the JSON error answer when the request asks for JSON.
  // Returns whether an action handled the request.
  bool DispatchRequest(TCGIRequest& request, TCGIResponse& response);
  // The request and response are about to be released.
  void DetachRequest() { request_ = nullptr; response_ = nullptr; }

  // The headers that let the page which sent `request` read the answer
  // from another origin (cgi/cors.h): none unless the module trusts it.
  virtual THeaderList CorsHeaders(const TCGIRequest&) const { return {}; }

  void DoCreate() { if (OnCreate) OnCreate(this); }
  void DoDestroy() { if (OnDestroy) OnDestroy(this); }
  // Whether the destroy handler, which runs once the answer is out, may
  // have something to say in the error log. Without, the error log is let
  // go with the answer: a server that waits for it too (Apache's mod_cgi)
  // then has the answer complete at once. A module with a destroy handler
  // says so unless it knows better.
  virtual bool EndNeedsLog() { return static_cast<bool>(OnDestroy); }
  // The action's answer has been written whole: what the module does once
  // the client has it (its record of the request).
  virtual void Answered() {}

 private:
  friend class TWebActionItem;
  bool DispatchAction(TCGIRequest& request, TCGIResponse& response);
  bool RunAction(TWebActionItem& action, TCGIRequest& request, TCGIResponse& response);
  void HandleException(const std::exception& error);

  std::vector<std::unique_ptr<TWebActionItem>> actions_;
  TCGIRequest* request_ = nullptr;
  TCGIResponse* response_ = nullptr;
};

// The kind name and message of an error, as the error replies show them.
std::string ErrorKind(const std::exception& error);
std::string ErrorMessage(const std::exception& error);
// An error that escaped the request's handling as an outcome: a form that
// cannot be read, or a body cut short, is the request's fault (400);
// anything else the program's (500). The message is the reason.
cgi::Outcome ErrorOutcome(const std::exception& error);
