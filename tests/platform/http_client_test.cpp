// The HTTP client against servers the test starts on 127.0.0.1.
#include <gtest/gtest.h>

#include "platform/http.h"
#include "platform/http_request_checks.h"
#include "tests/support/http_test_server.h"

namespace talvor::platform {
namespace {

using talvor::testing::TestHttpServer;
using talvor::testing::TestServerOptions;

HttpRequest Post(const std::string& url, const std::string& body) {
  HttpRequest request;
  request.url = url;
  request.method = "POST";
  request.headers = "Accept: */*\r\nContent-Type: application/x-www-form-urlencoded\r\n";
  request.body = body;
  request.timeoutSeconds = 5;
  return request;
}

TEST(HttpClient, PostsBodyAndHeadersOverHttpAndHttps) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "https" : "http");
    TestServerOptions options;
    options.tls = tls;
    options.body = "thanks";
    TestHttpServer server(options);
    ASSERT_TRUE(server.Running());
    const std::string body = std::string("a=1&b=\x01\xff+/=", 12);
    const HttpAnswer answer = HttpExchange(Post(server.Url("/report.php"), body));
    EXPECT_TRUE(answer.answered) << answer.error;
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "thanks");
    EXPECT_FALSE(answer.cut);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/report.php");
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].Header("Accept"), "*/*");
  }
}

TEST(HttpClient, GetSendsNoBody) {
  TestHttpServer server(TestServerOptions{});
  ASSERT_TRUE(server.Running());
  HttpRequest request;
  request.url = server.Url("/q?x=1");
  const HttpAnswer answer = HttpExchange(request);
  EXPECT_TRUE(answer.answered) << answer.error;
  EXPECT_EQ(answer.body, "OK");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/q?x=1");
  EXPECT_EQ(requests[0].body, "");
}

TEST(HttpClient, HttpsRefusesACertificateNobodyTrusts) {
  TestServerOptions options;
  options.tls = true;
  TestHttpServer server(options);
  ASSERT_TRUE(server.Running());
  const std::string trusted = std::getenv("TALVOR_HTTP_CA_FILE");
  unsetenv("TALVOR_HTTP_CA_FILE");
  const HttpAnswer answer = HttpExchange(Post(server.Url("/"), "x=1"));
  setenv("TALVOR_HTTP_CA_FILE", trusted.c_str(), 1);
  EXPECT_FALSE(answer.answered);
  EXPECT_FALSE(answer.error.empty());
  EXPECT_TRUE(server.Requests().empty()) << "the body must not travel before the peer is verified";
}

TEST(HttpClient, ServerFaultsAndLimits) {
  struct Case {
    const char* name;
    TestServerOptions server;
    size_t limit;
    bool answered;
    int status;
    bool cut;
    size_t bodySize;
  };
  TestServerOptions status500;
  status500.mode = "status";
  status500.status = 500;
  TestServerOptions closeEarly;
  closeEarly.mode = "close";
  TestServerOptions hang;
  hang.mode = "hang";
  TestServerOptions large;
  large.mode = "large";
  large.size = 100000;
  TestServerOptions redirect;
  redirect.mode = "redirect";
  redirect.location = "/elsewhere";
  const Case cases[] = {
      {"500", status500, 1 << 20, true, 500, false, 0},
      {"closes early", closeEarly, 1 << 20, false, 0, false, 0},
      {"never answers", hang, 1 << 20, false, 0, false, 0},
      {"larger than the limit", large, 1000, true, 200, true, 1000},
      {"exactly the limit", large, 100000, true, 200, false, 100000},
      {"redirect is not followed", redirect, 1 << 20, true, 302, false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server(c.server);
    ASSERT_TRUE(server.Running());
    HttpRequest request = Post(server.Url("/report.php"), "x=1");
    request.timeoutSeconds = 2;
    request.maxAnswerBytes = c.limit;
    const HttpAnswer answer = HttpExchange(request);
    EXPECT_EQ(answer.answered, c.answered) << answer.error;
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.cut, c.cut);
    EXPECT_EQ(answer.body.size(), c.bodySize);
    if (!c.answered) EXPECT_FALSE(answer.error.empty());
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

TEST(HttpClient, RefusesWhatIsNoWebAddress) {
  for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "127.0.0.1/report.php", ""}) {
    SCOPED_TRACE(url);
    const HttpAnswer answer = HttpExchange(Post(url, "x=1"));
    EXPECT_FALSE(answer.answered);
    EXPECT_FALSE(answer.error.empty());
  }
}

// The splitting both clients use (WinINet connects to the parts; libcurl is
// handed the address only when it splits).
TEST(HttpAddressSplit, SchemeHostPortAndPath) {
  const struct {
    const char* url;
    bool ok;
    bool secure;
    const char* host;
    unsigned port;
    const char* path;
  } cases[] = {
      {"http://r.example/report.php", true, false, "r.example", 80, "/report.php"},
      {"HTTPS://r.example/a/b?x=1", true, true, "r.example", 443, "/a/b?x=1"},
      {"https://r.example", true, true, "r.example", 443, ""},
      {"http://127.0.0.1:8080/", true, false, "127.0.0.1", 8080, "/"},
      {"https://r.example:65535/x", true, true, "r.example", 65535, "/x"},
      {"http://r.example:65536/", false, false, "", 0, ""},
      {"http://r.example:0/", false, false, "", 0, ""},
      {"http://r.example:/", false, false, "", 0, ""},
      {"http://r.example:8o/", false, false, "", 0, ""},
      {"http://user:secret@r.example/", false, false, "", 0, ""},
      {"http:///report.php", false, false, "", 0, ""},
      {"http:/r.example/", false, false, "", 0, ""},
      {"r.example/report.php", false, false, "", 0, ""},  // no scheme: the caller chooses one
      {"ftp://r.example/", false, false, "", 0, ""},
      {"", false, false, "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    http_checks::HttpAddress address;
    ASSERT_EQ(http_checks::SplitHttpAddress(c.url, &address), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(address.secure, c.secure);
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
    EXPECT_EQ(address.path, c.path);
  }
  EXPECT_EQ(http_checks::HeaderLines("Accept: */*\r\n\r\nX-A: 1"), (std::vector<std::string>{"Accept: */*", "X-A: 1"}));
}

TEST(HttpClient, RefusesAnAddressItCannotSplit) {
  // Sent nowhere: the port is out of range.
  const HttpAnswer answer = HttpExchange(Post("http://127.0.0.1:99999/report.php", "x=1"));
  EXPECT_FALSE(answer.answered);
  EXPECT_NE(answer.error.find("not an http:// or https:// address"), std::string::npos) << answer.error;
}

TEST(HttpClient, NobodyListening) {
  // A port of a server that has just stopped: the connection is refused.
  int port;
  {
    TestHttpServer server(TestServerOptions{});
    ASSERT_TRUE(server.Running());
    port = server.Port();
  }
  const HttpAnswer answer = HttpExchange(Post("http://127.0.0.1:" + std::to_string(port) + "/", "x=1"));
  EXPECT_FALSE(answer.answered);
  EXPECT_FALSE(answer.error.empty());
}

}  // namespace
}  // namespace talvor::platform
