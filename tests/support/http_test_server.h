// Starts tests/support/http_test_server.py on 127.0.0.1 for one test and
// stops it again; HTTPS servers use a self-signed certificate made once per
// test program with the openssl command, which TALVOR_HTTP_CA_FILE then names.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace talvor::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    }
    return {};
  }
};

struct TestServerOptions {
  std::string mode = "answer";  // answer, status, close, hang, large, redirect
  int status = 0;               // 0: the mode's own
  std::string body = "OK";
  size_t size = 0;              // large: bytes of the answer
  std::string location;         // redirect: where to
  bool tls = false;
};

class TestHttpServer {
 public:
  explicit TestHttpServer(const TestServerOptions& options) {
    char dirTemplate[] = "/tmp/talvor-http-XXXXXX";
    if (!mkdtemp(dirTemplate)) return;
    dir_ = dirTemplate;
    record_ = dir_ + "/requests.jsonl";
    std::vector<std::string> args = {"python3", TALVOR_SOURCE_DIR "/tests/support/http_test_server.py",
                                     "--mode", options.mode, "--body", options.body, "--record", record_};
    if (options.status) args.insert(args.end(), {"--status", std::to_string(options.status)});
    if (options.size) args.insert(args.end(), {"--size", std::to_string(options.size)});
    if (!options.location.empty()) args.insert(args.end(), {"--location", options.location});
    if (options.tls) {
      const std::string& tlsDir = CertificateDir();
      if (tlsDir.empty()) return;
      args.insert(args.end(), {"--cert", tlsDir + "/cert.pem", "--key", tlsDir + "/key.pem"});
    }
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("python3", argv.data());
      _exit(127);
    }
    close(out[1]);
    std::string line;
    pollfd waiting{out[0], POLLIN, 0};
    char c;
    while (poll(&waiting, 1, 20000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    port_ = std::atoi(line.c_str());
    scheme_ = options.tls ? "https" : "http";
  }
  ~TestHttpServer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  bool Running() const { return port_ > 0; }
  int Port() const { return port_; }
  std::string Url(const std::string& path = "/") const {
    return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The requests the server has read so far, in order.
  std::vector<RecordedRequest> Requests() const {
    std::vector<RecordedRequest> requests;
    std::ifstream in(record_);
    std::string line;
    while (std::getline(in, line)) {
      const auto entry = nlohmann::json::parse(line);
      RecordedRequest request;
      request.method = entry["method"];
      request.path = entry["path"];
      for (const auto& header : entry["headers"]) request.headers.emplace_back(header[0], header[1]);
      // The server writes the body as ISO-8859-1 text: back to its bytes.
      for (char32_t ch : Utf8Code(entry["body"].get<std::string>())) request.body += static_cast<char>(ch);
      requests.push_back(std::move(request));
    }
    return requests;
  }

  // The folder with cert.pem and key.pem (made once; empty when openssl
  // failed). TALVOR_HTTP_CA_FILE names the certificate from then on.
  static const std::string& CertificateDir() {
    static const std::string dir = [] {
      char dirTemplate[] = "/tmp/talvor-cert-XXXXXX";
      if (!mkdtemp(dirTemplate)) return std::string();
      const std::string d = dirTemplate;
      const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                                  " -addext subjectAltName=IP:127.0.0.1 -keyout '" + d + "/key.pem' -out '" +
                                  d + "/cert.pem' >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) return std::string();
      setenv("TALVOR_HTTP_CA_FILE", (d + "/cert.pem").c_str(), 1);
      return d;
    }();
    return dir;
  }

 private:
  static std::u32string Utf8Code(const std::string& text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
      const unsigned char c = text[i];
      if (c < 0x80) {
        out += c;
        i += 1;
      } else {
        // Only ISO-8859-1 reaches here: two bytes at most.
        out += static_cast<char32_t>(((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
        i += 2;
      }
    }
    return out;
  }

  pid_t pid_ = -1;
  int port_ = 0;
  std::string scheme_;
  std::string dir_;
  std::string record_;
};

}  // namespace talvor::testing
