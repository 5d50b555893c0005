// A small HTTP/1.1 server on plain sockets, for the build where the system
// has no HTTP library (Windows). It answers one request per connection
// ("Connection: close"), reads bodies by Content-Length only, bounds every
// read by size and time, and handles each connection on a thread of its own,
// at most `connections` at once.
#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "http_server.h"

namespace talvor_web {
namespace {

#if defined(_WIN32)
using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
void CloseSocket(Socket s) { closesocket(s); }
#else
using Socket = int;
const Socket kNoSocket = -1;
void CloseSocket(Socket s) { close(s); }
#endif

const size_t kMaxHeaderBytes = 64 * 1024;
const int kReadTimeoutSeconds = 10;

// Bounds each single recv or send, not the whole request. Windows takes the time as milliseconds
// in a DWORD, the other systems as a timeval.
void SetTimeouts(Socket s) {
#if defined(_WIN32)
  DWORD ms = kReadTimeoutSeconds * 1000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof(ms));
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof(ms));
#else
  timeval tv{kReadTimeoutSeconds, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
#endif
}

// send may take only part of the data, so this goes on from where it stopped. False means an
// error, a timeout or a closed connection; part of the data may have gone out by then.
bool SendAll(Socket s, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
#if defined(_WIN32)
    const int n = send(s, data.data() + sent, static_cast<int>(data.size() - sent), 0);
#else
    // Without MSG_NOSIGNAL, writing to a connection the client has closed would raise SIGPIPE and
    // end the whole process.
    const ssize_t n = send(s, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
#endif
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Ends the answer, then reads what the client still sends (a refused body)
// for a moment before closing: closing with unread data would reset the
// connection and could drop the answer before the client read it.
void FinishAndClose(Socket s) {
#if defined(_WIN32)
  shutdown(s, SD_SEND);
  DWORD ms = 1000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof(ms));
#else
  shutdown(s, SHUT_WR);
  timeval tv{1, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
#endif
  char buffer[4096];
  // Draining stops at about 1 MiB, at the client's close or after a second of silence, so a client
  // that keeps sending cannot hold the thread for good.
  size_t drained = 0;
  int n;
  while (drained < (1u << 20) && (n = recv(s, buffer, sizeof(buffer), 0)) > 0) drained += static_cast<size_t>(n);
  CloseSocket(s);
}

// The value 0 to 15, or -1, by which Decode recognises a malformed escape.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes decoded; in a query '+' is a space too.
std::string Decode(const std::string& text, bool query) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // An incomplete or malformed escape is kept as it stands: "%41" becomes "A", while "%4" and
    // "%zz" stay unchanged. Each escape is decoded once, so "%2541" gives "%41".
    if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else if (query && c == '+') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Empty parts are skipped and a name without '=' gets an empty value: "a=1&&b" gives (a, "1") and
// (b, "").
HeaderList ParseQuery(const std::string& query) {
  HeaderList params;
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string part = query.substr(start, end - start);
    if (!part.empty()) {
      // Splitting comes before decoding, so an escaped "%26" or "%3D" stays part of a name or
      // value. Only the first '=' separates: "a=b=c" gives the value "b=c".
      const size_t equals = part.find('=');
      if (equals == std::string::npos)
        params.emplace_back(Decode(part, true), std::string());
      else
        params.emplace_back(Decode(part.substr(0, equals), true), Decode(part.substr(equals + 1), true));
    }
    start = end + 1;
  }
  return params;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Parses the request line and headers of `head` (without the blank line);
// 0 when they are sound, else the status to refuse them with.
int ParseHead(const std::string& head, HttpRequest* request) {
  size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  const size_t space1 = requestLine.find(' ');
  // The first and last spaces bound the target. With just one space both searches find the same
  // place, and the line is refused as having no version.
  const size_t space2 = requestLine.rfind(' ');
  if (space1 == std::string::npos || space2 == space1) return 400;
  request->method = requestLine.substr(0, space1);
  const std::string target = requestLine.substr(space1 + 1, space2 - space1 - 1);
  const std::string version = requestLine.substr(space2 + 1);
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return version.compare(0, 5, "HTTP/") == 0 ? 505 : 400;
  if (request->method.empty() || target.empty() || target[0] != '/') return 400;
  // The query is cut off before decoding, so "%3F" in a path becomes a '?' of the path and starts
  // no query.
  const size_t question = target.find('?');
  request->path = Decode(target.substr(0, question), false);
  if (question != std::string::npos) request->params = ParseQuery(target.substr(question + 1));
  // `lineEnd` is the end of the line before; npos means that line was the last, so a head with no
  // headers skips the loop.
  while (lineEnd != std::string::npos) {
    const size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    if (line.empty()) continue;
    const size_t colon = line.find(':');
    // A line that starts with a space or tab would continue the previous header; such folded lines
    // are refused, as are lines without a name.
    if (colon == std::string::npos || colon == 0 || line[0] == ' ' || line[0] == '\t') return 400;
    request->headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
  }
  return 0;
}

// Listen accepts connections and gives each a detached thread, which runs ReadRequest, the guard,
// the route and SendAnswer. These threads read the routes, guard, error handler and default
// headers without a lock, so all of them must be set before Listen. `mutex_` guards `active_`
// alone.
class SocketServer : public HttpServer {
 public:
  explicit SocketServer(const HttpServerLimits& limits) : limits_(limits) {
#if defined(_WIN32)
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
#endif
  }
  ~SocketServer() override {
    // The connection threads are detached and use this object, so the destructor stops the server
    // and waits for them before the members go.
    Stop();
    WaitForConnections();
#if defined(_WIN32)
    if (started_) WSACleanup();
#endif
  }

  // Routes match the decoded path exactly; registering the same method and path again replaces the
  // handler.
  void Get(const std::string& path, HttpHandler handler) override { routes_[{"GET", path}] = std::move(handler); }
  void Post(const std::string& path, HttpHandler handler) override { routes_[{"POST", path}] = std::move(handler); }
  void SetGuard(HttpGuard guard) override { guard_ = std::move(guard); }
  void SetErrorHandler(HttpHandler handler) override { errorHandler_ = std::move(handler); }
  void SetDefaultHeaders(HeaderList headers) override { defaultHeaders_ = std::move(headers); }

  int BindLoopback(int port) override {
    Socket s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == kNoSocket) return -1;
#if defined(_WIN32)
    // No other program may bind the same port beside this server.
    BOOL yes = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof(yes));
#else
    int yes = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
#endif
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(s, 64) != 0) {
      CloseSocket(s);
      return -1;
    }
    socklen_t length = sizeof(address);
    // With port 0 the system picks the port, so the real number is read back from the socket.
    if (getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      CloseSocket(s);
      return -1;
    }
    listener_ = s;
    return ntohs(address.sin_port);
  }

  bool Listen() override {
    if (listener_ == kNoSocket) return false;
    while (!stopping_) {
      Socket client = accept(listener_, nullptr, nullptr);
      if (client == kNoSocket) {
        // Stop closes the listener, which makes accept fail; that is the normal way out. After
        // other failures the short sleep keeps the loop from spinning.
        if (stopping_) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      SetTimeouts(client);
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (active_ >= limits_.connections) {
          // The answer is sent without the lock, because finishing connections need it to lower
          // `active_`.
          lock.unlock();
          HttpResponse busy;
          busy.status = 503;
          Finish(HttpRequest(), busy);
          SendAnswer(client, busy);
          FinishAndClose(client);
          continue;
        }
        // Counted under the same lock as the check and before the thread starts, so
        // WaitForConnections cannot miss a connection that was just accepted.
        ++active_;
      }
      std::thread([this, client] {
        Serve(client);
        FinishAndClose(client);
        // The count drops only after the socket is closed. Notifying with the lock held keeps a
        // waiter from going on before notify_all has returned.
        std::lock_guard<std::mutex> lock(mutex_);
        --active_;
        idle_.notify_all();
      }).detach();
    }
    WaitForConnections();
    return true;
  }

  void Stop() override {
    // The exchange lets only the first call close the listener; the destructor's call after an
    // earlier Stop does nothing. The flag is never reset, so a stopped server cannot listen again.
    if (stopping_.exchange(true)) return;
    Socket s = listener_;
    if (s != kNoSocket) {
#if defined(_WIN32)
      closesocket(s);
#else
      // Wakes the accept that waits on it; the socket is closed after.
      shutdown(s, SHUT_RDWR);
      close(s);
#endif
    }
  }

 private:
  void WaitForConnections() {
    // Streams notice the stop at their next event (at most a few seconds).
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait_for(lock, std::chrono::seconds(20), [this] { return active_ == 0; });
  }

  // Reads one request: 0 with the request read, else the status to refuse it
  // with (-1: the client went away, nothing to answer).
  int ReadRequest(Socket s, HttpRequest* request) {
    std::string data;
    char buffer[8192];
    size_t headEnd = std::string::npos;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
      if (data.size() > kMaxHeaderBytes) return 431;
      const int n = recv(s, buffer, sizeof(buffer), 0);
      // Nothing received at all means there is no request to answer; a head that breaks off or
      // times out halfway gets 408.
      if (n <= 0) return data.empty() ? -1 : 408;
      data.append(buffer, static_cast<size_t>(n));
    }
    // The check in the loop runs before each read, so the last piece can complete a head that is
    // already over the limit.
    if (headEnd > kMaxHeaderBytes) return 431;
    const int refused = ParseHead(data.substr(0, headEnd), request);
    if (refused) return refused;
    // Only bodies with a Content-Length are read, so a chunked one is refused instead of being
    // taken as empty.
    if (request->HasHeader("Transfer-Encoding")) return 411;
    size_t length = 0;
    if (request->HasHeader("Content-Length")) {
      const std::string text = request->Header("Content-Length");
      // The digit check refuses signs and spaces, which stoull would accept, and twelve digits
      // cannot overflow it, so it does not throw here.
      if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) return 400;
      length = static_cast<size_t>(std::stoull(text));
      // Refused before the rest of the body is read; FinishAndClose then drains some of what the
      // client still sends.
      if (length > limits_.maxBodyBytes) return 413;
    }
    // The reads for the head may already have brought the start of the body; it begins after the
    // four bytes of the blank line.
    request->body = data.substr(headEnd + 4);
    while (request->body.size() < length) {
      const int n = recv(s, buffer, sizeof(buffer), 0);
      if (n <= 0) return 408;
      request->body.append(buffer, static_cast<size_t>(n));
    }
    // Bytes past the stated length are dropped, since a connection carries one request. Without a
    // Content-Length the body becomes empty.
    if (request->body.size() > length) request->body.resize(length);
    return 0;
  }

  void Serve(Socket s) {
    HttpRequest request;
    HttpResponse response;
    const int refused = ReadRequest(s, &request);
    if (refused < 0) return;
    if (refused > 0) {
      // A refused request reaches neither the guard nor a route, and `request` may be only partly
      // filled when the error handler sees it.
      response.status = refused;
    } else if (!guard_ || !guard_(request, response)) {
      // HEAD runs the GET handler for the same path, so its status and headers come out the same
      // way.
      auto route = routes_.find({request.method == "HEAD" ? "GET" : request.method, request.path});
      if (route != routes_.end())
        route->second(request, response);
      else
        response.status = 404;
    }
    Finish(request, response);
    // Comes after Finish, so that a body from the error handler is removed too.
    if (request.method == "HEAD") {
      response.body.clear();
      response.stream = nullptr;
    }
    SendAnswer(s, response);
  }

  // Leaves alone an answer that brings its own body or stream. Listen also uses it for the 503,
  // with an empty request.
  void Finish(const HttpRequest& request, HttpResponse& response) {
    if (response.status >= 400 && response.body.empty() && !response.stream && errorHandler_)
      errorHandler_(request, response);
  }

  void SendAnswer(Socket s, const HttpResponse& response) {
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + StatusText(response.status) + "\r\n";
    // Starts from a copy of the defaults; a header of the answer with the same name replaces the
    // default, and others are added.
    HeaderList headers = defaultHeaders_;
    for (const auto& header : response.headers) {
      bool replaced = false;
      for (auto& entry : headers)
        if (entry.first == header.first) {
          entry.second = header.second;
          replaced = true;
        }
      if (!replaced) headers.push_back(header);
    }
    for (const auto& header : headers) head += header.first + ": " + header.second + "\r\n";
    if (!response.contentType.empty()) head += "Content-Type: " + response.contentType + "\r\n";
    head += "Connection: close\r\n";
    if (!response.stream) {
      head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n\r\n";
      SendAll(s, head + response.body);
      return;
    }
    // A stream has no length: it ends when the connection closes.
    if (!SendAll(s, head + "\r\n")) return;
    const StreamWriter write = [s](const std::string& piece) { return SendAll(s, piece); };
    // Each call lets the producer write its next pieces. The loop ends when it returns false or
    // the server stops; a failed write reaches the producer only as the writer's false, so it must
    // pass that on.
    while (!stopping_ && response.stream(write)) {
    }
  }

  HttpServerLimits limits_;
  std::map<std::pair<std::string, std::string>, HttpHandler> routes_;
  HttpGuard guard_;
  HttpHandler errorHandler_;
  HeaderList defaultHeaders_;
  Socket listener_ = kNoSocket;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable idle_;
  // Connections being served, at most limits_.connections; read and changed under `mutex_`.
  int active_ = 0;
#if defined(_WIN32)
  bool started_ = false;
#endif
};

}  // namespace

#if defined(_WIN32)
std::unique_ptr<HttpServer> MakeHttpServer(const HttpServerLimits& limits, std::string*) {
  return std::make_unique<SocketServer>(limits);
}
#endif

// The socket server by name, so that the Linux tests can run it too.
std::unique_ptr<HttpServer> MakeSocketHttpServer(const HttpServerLimits& limits) {
  return std::make_unique<SocketServer>(limits);
}

}  // namespace talvor_web
