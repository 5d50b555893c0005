// The socket HTTP server of the Windows build, run natively against raw
// client sockets: parsing, routing, limits, streams and stopping.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "http_server.h"

namespace {

using namespace talvor_web;

// Returns -1 when nothing accepts on the port, which the stop test uses to see that the server is
// gone. On success the caller owns the socket and must close it.
int Connect(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<unsigned short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Sends `request` in pieces of `piece` bytes and reads the answer until the
// server closes the connection.
std::string Exchange(int port, const std::string& request, size_t piece = 0) {
  const int s = Connect(port);
  if (s < 0) return "no connection";
  // A piece size of 0 sends the whole request in one call.
  const size_t step = piece ? piece : request.size();
  for (size_t sent = 0; sent < request.size(); sent += step) {
    // The server may refuse a request and close before everything is sent. MSG_NOSIGNAL turns that
    // into a failed send, where a SIGPIPE would end the test program.
    send(s, request.data() + sent, std::min(step, request.size() - sent), MSG_NOSIGNAL);
    // The pause makes it likely that the server sees the pieces in separate reads.
    if (piece) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The loop ends when recv returns 0 or fails, so it depends on the server closing the connection
  // after its answer.
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = recv(s, buffer, sizeof(buffer), 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
  close(s);
  return answer;
}

std::string StatusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
std::string Body(const std::string& answer) {
  const size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

class SocketServerTest : public ::testing::Test {
 protected:
  void Start(HttpServerLimits limits = HttpServerLimits{}) {
    server = MakeSocketHttpServer(limits);
    server->SetDefaultHeaders({{"X-Frame-Options", "DENY"}});
    server->SetErrorHandler([](const HttpRequest&, HttpResponse& res) {
      res.SetContent("{\"error\":" + std::to_string(res.status) + "}", "application/json");
    });
    // Returning true means the guard has answered and the route is not run. The refusal test
    // expects its "refused" text to reach the client, so the error handler must not replace a body
    // that is already there.
    server->SetGuard([](const HttpRequest& req, HttpResponse& res) {
      if (req.Header("x-refuse") != "yes") return false;
      res.status = 403;
      res.SetContent("refused", "text/plain");
      return true;
    });
    // Joins everything the handler sees with bars, so one comparison covers path, parameters and
    // headers. The header is asked for in capitals to show that its name is matched without regard
    // to case.
    server->Get("/echo", [](const HttpRequest& req, HttpResponse& res) {
      res.SetHeader("X-Frame-Options", "SAMEORIGIN");
      res.SetContent(req.path + "|" + req.Param("a") + "|" + req.Param("b") + "|" +
                         (req.HasParam("flag") ? "flag" : "") + "|" + req.Header("USER-AGENT"),
                     "text/plain");
    });
    server->Post("/body", [](const HttpRequest& req, HttpResponse& res) {
      res.SetContent(std::to_string(req.body.size()) + ":" + req.body.substr(0, 8), "text/plain");
    });
    server->Get("/stream", [this](const HttpRequest&, HttpResponse& res) {
      // The stream callback runs again for each event after the handler has returned, so the
      // counter has to be shared and cannot be a local variable of the handler.
      auto count = std::make_shared<int>(0);
      res.SetStream("text/event-stream", [this, count](const StreamWriter& write) {
        // After events 0, 1 and 2 the callback blocks until the test sets stopStreams. Returning
        // false then ends the stream.
        if (*count == 3) {
          // Waits like the progress stream until the server stops.
          while (!stopStreams) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          return false;
        }
        return write("event " + std::to_string((*count)++) + "\n");
      });
    });
    // Port 0 lets the system pick a free port, and BindLoopback returns the one it got.
    port = server->BindLoopback(0);
    ASSERT_GT(port, 0);
    listener = std::thread([this] { listened = server->Listen(); });
  }
  // The flag is set before Stop, because a stream callback still waiting for it would hold its
  // connection open. Some tests have already stopped the server and joined the listener, hence the
  // joinable check and the need for Stop to bear a second call.
  void TearDown() override {
    stopStreams = true;
    if (server) server->Stop();
    if (listener.joinable()) listener.join();
  }

  std::unique_ptr<HttpServer> server;
  std::thread listener;
  // Written by the test thread while server threads poll it, so it must be atomic.
  std::atomic<bool> stopStreams{false};
  // Written by the listener thread without a lock, so it may be read only after that thread has
  // been joined.
  bool listened = false;
  int port = 0;
};

// The path is decoded before routing, so /ec%68o finds /echo. In the query both %20 and + become a
// space, and "flag" counts as present without a value.
TEST_F(SocketServerTest, RoutesWithDecodedPathQueryAndHeaders) {
  Start();
  const std::string answer =
      Exchange(port, "GET /ec%68o?a=x%20y+z&b=%E4%B8%AD&flag HTTP/1.1\r\nHost: h\r\nuser-agent: t 1\r\n\r\n");
  EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
  EXPECT_EQ(Body(answer), "/echo|x y z|\xE4\xB8\xAD|flag|t 1");
  // The handler's header replaces the default one of the same name.
  EXPECT_NE(answer.find("X-Frame-Options: SAMEORIGIN\r\n"), std::string::npos);
  EXPECT_EQ(answer.find("X-Frame-Options: DENY"), std::string::npos);
  EXPECT_NE(answer.find("Content-Length: " + std::to_string(Body(answer).size()) + "\r\n"), std::string::npos);
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
}

TEST_F(SocketServerTest, RefusalsGetTheirStatusAndTheErrorBody) {
  // Bodies are limited to 16 bytes here, so the 17-byte one gets 413. The second number limits the
  // connections.
  Start(HttpServerLimits{16, 32});
  struct Case {
    std::string request;
    std::string status;
    std::string body;
  } cases[] = {
      {"GET /nowhere HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 404 Not Found", "{\"error\":404}"},
      {"GET /echo HTTP/1.1\r\nX-Refuse: yes\r\n\r\n", "HTTP/1.1 403 Forbidden", "refused"},
      {"POST /echo HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 404 Not Found", "{\"error\":404}"},
      {"POST /body HTTP/1.1\r\nContent-Length: 17\r\n\r\n01234567890123456", "HTTP/1.1 413 Payload Too Large",
       "{\"error\":413}"},
      {"POST /body HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400 Bad Request", "{\"error\":400}"},
      {"POST /body HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 411 Length Required",
       "{\"error\":411}"},
      {"GET /echo\r\n\r\n", "HTTP/1.1 400 Bad Request", "{\"error\":400}"},
      {"GET echo HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "{\"error\":400}"},
      {"GET /echo HTTP/2.0\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported", "{\"error\":505}"},
      {"GET /echo HTTP/1.1\r\nno colon here\r\n\r\n", "HTTP/1.1 400 Bad Request", "{\"error\":400}"},
      {"GET /echo HTTP/1.1\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", "{\"error\":431}"},
  };
  for (const Case& c : cases) {
    const std::string answer = Exchange(port, c.request);
    EXPECT_EQ(StatusLine(answer), c.status) << c.request.substr(0, 60);
    EXPECT_EQ(Body(answer), c.body) << c.request.substr(0, 60);
  }
}

// The request is 45 bytes of header, 5000 of body and 5 extra, sent in eight pieces of up to 700.
// The first piece holds the whole header and the start of the body, and "extra" must not be
// counted.
TEST_F(SocketServerTest, ReadsABodySentInPiecesUpToItsLength) {
  Start();
  const std::string body(5000, 'b');
  const std::string answer =
      Exchange(port, "POST /body HTTP/1.1\r\nContent-Length: 5000\r\n\r\n" + body + "extra", 700);
  EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
  EXPECT_EQ(Body(answer), "5000:bbbbbbbb");
}

TEST_F(SocketServerTest, StreamsUntilTheServerStops) {
  Start();
  std::string answer;
  std::thread client([&] { answer = Exchange(port, "GET /stream HTTP/1.1\r\n\r\n"); });
  // Gives the stream time to send its three events and reach the wait before it is stopped.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  stopStreams = true;
  server->Stop();
  client.join();
  listener.join();
  EXPECT_TRUE(listened);
  EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK");
  EXPECT_NE(answer.find("Content-Type: text/event-stream\r\n"), std::string::npos);
  // The length of a stream is not known in advance, so the closing of the connection marks its
  // end.
  EXPECT_EQ(answer.find("Content-Length"), std::string::npos);
  EXPECT_EQ(Body(answer), "event 0\nevent 1\nevent 2\n");
  // Nothing listens any more.
  EXPECT_EQ(Connect(port), -1);
}

// The first server still holds the port, so the second must get -1 and not share it.
TEST_F(SocketServerTest, ABusyPortCannotBeBoundTwice) {
  Start();
  auto second = MakeSocketHttpServer(HttpServerLimits{});
  EXPECT_EQ(second->BindLoopback(port), -1);
}

TEST_F(SocketServerTest, ConnectionsPastTheLimitAreToldTheServerIsBusy) {
  // Only one connection is allowed at a time, and the stream below occupies it.
  Start(HttpServerLimits{1u << 20, 1});
  std::string first;
  std::thread holder([&] { first = Exchange(port, "GET /stream HTTP/1.1\r\n\r\n"); });
  // The stream must have taken the only place before the second request arrives, or the wrong one
  // would be refused.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string second = Exchange(port, "GET /echo HTTP/1.1\r\n\r\n");
  EXPECT_EQ(StatusLine(second), "HTTP/1.1 503 Service Unavailable");
  stopStreams = true;
  server->Stop();
  holder.join();
  // Turning the second client away must not disturb the stream that is already running.
  EXPECT_EQ(Body(first), "event 0\nevent 1\nevent 2\n");
}

}  // namespace
