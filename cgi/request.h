// The request half of the CGI exchange: CGI variables from the environment,
// the body from standard input, and the query and body field lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cgi/fields.h"
#include "cgi/jsonform.h"
#include "platform/host/env.h"
#include "platform/host/rawio.h"

enum class TMethodType { mtAny, mtGet, mtPut, mtPost, mtHead };

class TCGIRequest {
 public:
  // Reads the method type, the content length and the body, trying once
  // more when fewer bytes than announced came; a preflight's body is never
  // read. Raises EOutOfMemory when a
  // buffer of the announced length cannot be had, and EReadError when the
  // body stays shorter than announced.
  TCGIRequest(const platform::Environment& env, platform::RawIo& io);
  // The field lists point into the texts the request holds.
  TCGIRequest(const TCGIRequest&) = delete;
  TCGIRequest& operator=(const TCGIRequest&) = delete;

  // The CGI-variable lookup with a fallback, under the name the original
  // frame gave it; it reads no form field (FormFields does). The variable
  // `name`, or, when that is empty, the same name with "HTTP_" added in front
  // (or taken off). Right where either spelling will do (REQUEST_METHOD,
  // PATH_INFO, the content length); wrong for a request header whose absence
  // means something, as HTTP_HOST would fall back to the server's own HOST:
  // those go through HeaderVariable.
  std::string GetFieldByName(const std::string& name) const;

  // A CGI variable exactly as the server set it: a request header's
  // HTTP_ name never falls back to the server's own variable of the bare
  // name.
  std::string HeaderVariable(const std::string& name) const { return env_.Get(name); }

  std::string Method() const { return GetFieldByName("REQUEST_METHOD"); }
  TMethodType MethodType() const { return method_type_; }
  // A browser asking whether a page of another origin may send (IsPreflight).
  bool Preflight() const { return preflight_; }
  std::string PathInfo() const { return GetFieldByName("PATH_INFO"); }
  std::string ProtocolVersion() const { return GetFieldByName("SERVER_PROTOCOL"); }
  std::int32_t ContentLength() const;
  const std::string& Content() const { return body_; }

  // Built at first use, then kept. Raise EConvertError on a malformed escape.
  // The query fields come from QUERY_STRING alone, never from a header.
  const cgi::FieldList& QueryFields();
  const cgi::FieldList& ContentFields();
  // The fields a form sends: the query string's for "GET", the body's for
  // every other method. Raises as the list it reads.
  const cgi::FieldList& FormFields() { return Method() == "GET" ? QueryFields() : ContentFields(); }
  // The text those fields come from, as it came: the query string for
  // "GET", the body otherwise (empty without a content length), or the
  // form a JSON body stands for (cgi/jsonform.h).
  std::string FormText() const;
  // Why a body sent as JSON is not one object of string values; nothing
  // when it is, and for any other body. Reading such a body's fields
  // raises EConvertError with this reason.
  std::optional<std::string> BodyFault() const;

 private:
  // One more try for bytes of the body that had not come yet; raises
  // EReadError when it stays short.
  void ReadLateBody(platform::RawIo& io);

  const platform::Environment& env_;
  TMethodType method_type_;
  bool preflight_;
  std::string body_;
  // The query string as the list was built from it, and the body with bytes
  // that arrived late (empty when none did): the lists' long entries are
  // read from these texts.
  std::string query_text_, late_body_;
  // A body sent as JSON, read as the form it stands for.
  std::optional<cgi::JsonForm> json_;
  std::optional<cgi::FieldList> query_fields_, content_fields_;
};

// The method name compared with GET, PUT, POST and HEAD regardless of ASCII
// letter case; anything else is mtAny.
TMethodType MethodTypeFromText(const std::string& method);

// True for a CORS preflight: OPTIONS (letter case aside) with a non-empty
// Access-Control-Request-Method header (HTTP_ACCESS_CONTROL_REQUEST_METHOD).
// A plain OPTIONS is an ordinary request.
bool IsPreflight(const std::string& method, const std::string& request_method);

// Reads up to `count` bytes from standard input, straight from the handle,
// until they are all there or a read delivers nothing. Raises EOutOfMemory
// when room for `count` bytes cannot be had.
std::string ReadBody(platform::RawIo& io, std::int32_t count);
