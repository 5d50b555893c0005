// The request and answer records shared by both HTTP servers.
#include <cstddef>

#include "ascii_case.h"
#include "http_server.h"

namespace talvor_web {
namespace {

// Gives a pointer into the list itself, so it is valid only while the list stays unchanged. The
// first match wins and null means absent, which lets the Has methods tell a missing entry from one
// with an empty value; Header and Param return an empty string for both.
const std::string* Find(const HeaderList& list, const std::string& name, bool anyCase) {
  for (const auto& entry : list)
    if (anyCase ? talvor_host::EqualsAsciiNoCase(entry.first, name) : entry.first == name) return &entry.second;
  return nullptr;
}

}  // namespace

bool HttpRequest::HasHeader(const std::string& name) const { return Find(headers, name, true) != nullptr; }

std::string HttpRequest::Header(const std::string& name) const {
  const std::string* value = Find(headers, name, true);
  return value ? *value : std::string();
}

// Unlike header names, parameter names must match in case.
bool HttpRequest::HasParam(const std::string& name) const { return Find(params, name, false) != nullptr; }

std::string HttpRequest::Param(const std::string& name) const {
  const std::string* value = Find(params, name, false);
  return value ? *value : std::string();
}

void HttpResponse::SetHeader(const std::string& name, const std::string& value) {
  for (auto& entry : headers)
    if (talvor_host::EqualsAsciiNoCase(entry.first, name)) {
      // Replaces in place, so the list never gains a second spelling: after "Location", setting
      // "location" changes the value and keeps the first name.
      entry.second = value;
      return;
    }
  headers.emplace_back(name, value);
}

void HttpResponse::SetContent(std::string content, const std::string& type) {
  body = std::move(content);
  contentType = type;
}

// Both servers test `stream` before `body`, so a stream set here wins over content set before or
// after it.
void HttpResponse::SetStream(const std::string& type, StreamProducer producer) {
  contentType = type;
  stream = std::move(producer);
}

void HttpResponse::Redirect(const std::string& location, int redirectStatus) {
  status = redirectStatus;
  SetHeader("Location", location);
}

const char* StatusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 303: return "See Other";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    // Never null: an unlisted 206 gives "OK", an unlisted 502 gives "Error".
    default: return status < 400 ? "OK" : "Error";
  }
}

}  // namespace talvor_web
