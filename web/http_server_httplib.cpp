// The HTTP server of the Linux build: cpp-httplib, as the system provides it,
// built into the module talvor-serve.so that talvor serve loads.
#include <sys/socket.h>

#include <httplib.h>

#include "http_server_module.h"

namespace talvor_web {
namespace {

// Copies the request, repeated headers and parameters included, so the handlers see no library
// type and the lookups in HttpRequest work on plain lists.
HttpRequest RequestOf(const httplib::Request& req) {
  HttpRequest request;
  request.method = req.method;
  request.path = req.path;
  for (const auto& header : req.headers) request.headers.emplace_back(header.first, header.second);
  for (const auto& param : req.params) request.params.emplace_back(param.first, param.second);
  request.body = req.body;
  return request;
}

void Answer(const HttpResponse& response, httplib::Response& res) {
  res.status = response.status;
  for (const auto& header : response.headers) res.set_header(header.first, header.second);
  if (response.stream) {
    // The library calls the provider after the handler has returned and `response` is gone, so the
    // lambda holds its own copy of the producer.
    StreamProducer producer = response.stream;
    res.set_chunked_content_provider(response.contentType, [producer](size_t, httplib::DataSink& sink) {
      const StreamWriter write = [&sink](const std::string& piece) {
        return sink.is_writable() && sink.write(piece.data(), piece.size());
      };
      // Returning true without done() makes the library ask again for the next pieces. When the
      // producer ends or the client has gone, done() closes the chunked answer in order; returning
      // false would count as an aborted one.
      if (producer(write) && sink.is_writable()) return true;
      sink.done();
      return true;
    });
  } else if (!response.body.empty() || !response.contentType.empty()) {
    res.set_content(response.body, response.contentType);
  }
}

// Wraps a handler in the library's signature. It is captured by value because the route outlives
// this call.
httplib::Server::Handler Adapt(HttpHandler handler) {
  return [handler](const httplib::Request& req, httplib::Response& res) {
    HttpResponse response;
    handler(RequestOf(req), response);
    Answer(response, res);
  };
}

class LibraryServer : public HttpServer {
 public:
  explicit LibraryServer(const HttpServerLimits& limits) {
    const size_t connections = static_cast<size_t>(limits.connections);
    // The library takes ownership of the pool. A streamed answer occupies its thread until it
    // ends, so `connections` also bounds the open streams.
    server_.new_task_queue = [connections] { return new httplib::ThreadPool(connections); };
    server_.set_payload_max_length(limits.maxBodyBytes);
    // The port is this server's alone: the library's default would also set
    // SO_REUSEPORT, letting a second server on the same port take a share of
    // the connections.
    server_.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&yes), sizeof(yes));
    });
  }

  void Get(const std::string& path, HttpHandler handler) override { server_.Get(path, Adapt(std::move(handler))); }
  void Post(const std::string& path, HttpHandler handler) override {
    server_.Post(path, Adapt(std::move(handler)));
  }
  void SetGuard(HttpGuard guard) override {
    server_.set_pre_routing_handler([guard](const httplib::Request& req, httplib::Response& res) {
      HttpResponse response;
      // What the guard wrote into `response` is dropped when it returns false; routing then starts
      // with an untouched answer.
      if (!guard(RequestOf(req), response)) return httplib::Server::HandlerResponse::Unhandled;
      Answer(response, res);
      return httplib::Server::HandlerResponse::Handled;
    });
  }
  void SetErrorHandler(HttpHandler handler) override {
    server_.set_error_handler([handler](const httplib::Request& req, httplib::Response& res) {
      // A handler that wrote its own error text keeps it; the error handler only fills empty
      // answers, starting from the status already set.
      if (!res.body.empty()) return;
      HttpResponse response;
      response.status = res.status;
      handler(RequestOf(req), response);
      Answer(response, res);
    });
  }
  void SetDefaultHeaders(HeaderList headers) override {
    httplib::Headers list;
    for (auto& header : headers) list.emplace(header.first, header.second);
    server_.set_default_headers(list);
  }
  int BindLoopback(int port) override {
    if (port == 0) return server_.bind_to_any_port("127.0.0.1");
    // bind_to_port only tells success, so the port is passed back here; bind_to_any_port already
    // returns the chosen port or -1.
    return server_.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  // Needs a successful BindLoopback first.
  bool Listen() override { return server_.listen_after_bind(); }
  void Stop() override { server_.stop(); }

 private:
  httplib::Server server_;
};

HttpServer* NewLibraryServer(const HttpServerLimits& limits) { return new LibraryServer(limits); }

// The sizes are taken as this module was compiled. The loader compares them with its own, so a
// module whose records have another size is refused before any of them crosses the boundary.
const HttpServerModule kModule = {
    kHttpServerModuleVersion, sizeof(HttpServerLimits), sizeof(HttpRequest), sizeof(HttpResponse), &NewLibraryServer,
};

}  // namespace

}  // namespace talvor_web

// C linkage keeps the name unmangled and default visibility exports it, so that dlsym finds it
// under kHttpServerModuleEntry. The record is static and is valid while the module stays loaded.
extern "C" __attribute__((visibility("default"))) const talvor_web::HttpServerModule* TalvorHttpServerModule() {
  return &talvor_web::kModule;
}
