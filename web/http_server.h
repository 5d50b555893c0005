// The HTTP server under talvor serve, as the page's handlers see it: routes
// by method and path, one guard every request passes first, default headers
// for every answer, and answers that are either whole or an endless stream
// (the server-sent progress events). Two implementations serve it: the
// cpp-httplib library where the system provides it (the Linux build), and a
// small server on plain sockets (the Windows build, where there is none).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace talvor_web {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string path;    // decoded, without the query
  HeaderList headers;
  HeaderList params;   // the decoded query parameters, in their order
  std::string body;

  // Header names compare without regard to case; the first one counts.
  bool HasHeader(const std::string& name) const;
  std::string Header(const std::string& name) const;
  bool HasParam(const std::string& name) const;
  std::string Param(const std::string& name) const;
};

// Writes a piece of a streamed answer; false once the client has gone.
using StreamWriter = std::function<bool(const std::string& piece)>;
// Produces the next pieces of a streamed answer through the writer; false
// ends the stream.
using StreamProducer = std::function<bool(const StreamWriter& write)>;

struct HttpResponse {
  int status = 200;
  HeaderList headers;
  std::string contentType;
  std::string body;
  StreamProducer stream;  // set: the answer is streamed instead of `body`

  void SetHeader(const std::string& name, const std::string& value);
  void SetContent(std::string content, const std::string& type);
  void SetStream(const std::string& type, StreamProducer producer);
  void Redirect(const std::string& location, int redirectStatus);
};

using HttpHandler = std::function<void(const HttpRequest&, HttpResponse&)>;
// Runs before routing; true when it has answered the request itself.
using HttpGuard = std::function<bool(const HttpRequest&, HttpResponse&)>;

struct HttpServerLimits {
  size_t maxBodyBytes = 1u << 20;  // larger bodies are refused with 413
  int connections = 32;            // answered at once; each open page holds one
};

class HttpServer {
 public:
  virtual ~HttpServer() = default;
  virtual void Get(const std::string& path, HttpHandler handler) = 0;
  virtual void Post(const std::string& path, HttpHandler handler) = 0;
  virtual void SetGuard(HttpGuard guard) = 0;
  // Fills in the body of an answer with a status of 400 or more and none of
  // its own (no route: 404).
  virtual void SetErrorHandler(HttpHandler handler) = 0;
  virtual void SetDefaultHeaders(HeaderList headers) = 0;
  // Binds 127.0.0.1 only, at `port` or a free port when 0; the port bound,
  // or -1 when it cannot be bound (in use).
  virtual int BindLoopback(int port) = 0;
  // Serves until Stop; false when serving failed.
  virtual bool Listen() = 0;
  // Ends Listen; callable from any thread.
  virtual void Stop() = 0;
};

// The server of this build; null, with the reason in `error`, when it cannot
// be made (the Linux build loads it from a module beside the program).
std::unique_ptr<HttpServer> MakeHttpServer(const HttpServerLimits& limits, std::string* error);
// The server on plain sockets (the one of the Windows build), in every build.
std::unique_ptr<HttpServer> MakeSocketHttpServer(const HttpServerLimits& limits);

// The reason phrase of a status code ("Not Found").
const char* StatusText(int status);

}  // namespace talvor_web
