/*
 * Serves the page and its JSON endpoints over a loopback HTTP server and hands the engine work to
 * one EngineWorker. RunServer makes the token, prepares the signals and creates the server; Run
 * then binds the port, installs the guard and routes, prints the address and listens until
 * stopped. A request passes Guard first, then its handler checks the input, claims the worker
 * where the engine is needed, and answers with JSON, a file or an event stream. The bound port and
 * the token are shared by the guard, the cookie and the printed address.
 */
#include "web_server.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sstream>

#include "engine_worker.h"
#include "host_text.h"
#include "http_server.h"
#include "serve_system.h"
#include "web_assets.h"

namespace talvor_web {
namespace {

// Browsers keep cookies per host, not per port: the name carries the port so
// that servers on two ports neither replace nor receive each other's token.
std::string CookieName(int port) { return "talvor_token_" + std::to_string(port); }
// Guard accepts the token in this header as an alternative to the cookie, for clients that keep no
// cookies.
const char kTokenHeader[] = "X-Talvor-Token";


// Compares without leaving the position of the first difference in the time taken.
bool SameSecret(const std::string& a, const std::string& b) {
  // An empty secret matches nothing, not even another empty one, so a cookie that was not found
  // cannot pass. A difference in length does return early.
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Returns the value of the first cookie with this name, or an empty string. From "a=1;
// talvor_token_8080=ab12" the name talvor_token_8080 gives "ab12". The "=" is part of the
// comparison, so talvor_token_80 does not match that cookie.
std::string CookieValue(const std::string& header, const std::string& name) {
  std::stringstream stream(header);
  std::string part;
  while (std::getline(stream, part, ';')) {
    const size_t first = part.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    part = part.substr(first);
    if (part.compare(0, name.size() + 1, name + "=") == 0) return part.substr(name.size() + 1);
  }
  return std::string();
}

void SendJson(HttpResponse& res, int status, const Json& body) {
  res.status = status;
  res.SetContent(body.dump(), "application/json; charset=utf-8");
}

void SendError(HttpResponse& res, int status, const std::string& error) {
  SendJson(res, status, Json{{"error", error}});
}

// The answer while another scan, repair or report holds the engine.
void SendBusy(HttpResponse& res) {
  SendJson(res, 409, Json{{"error", "busy: a scan or repair is running; wait for it or stop it"}, {"busy", true}});
}

// Returns a pointer into the asset list, or null for an unknown name. Routes keeps the pointer in
// its handlers, so the list must not change while the server runs.
const WebAsset* FindAsset(const std::string& name) {
  for (const WebAsset& asset : WebAssets())
    if (name == asset.name) return &asset;
  return nullptr;
}

// The route handlers, the guard and the stop callback capture this object's address, so it must
// stay in place until Listen has returned and the stop watch is gone.
class WebServer {
 public:
  WebServer(const ServeOptions& options, std::string token, std::unique_ptr<HttpServer> server)
      : server_(std::move(server)), worker_(options.machine), token_(std::move(token)) {}

  int Run(const ServeOptions& options);

 private:
  // The rules every request must pass before it reaches a handler.
  // True when it has answered the request itself.
  bool Guard(const HttpRequest& req, HttpResponse& res);
  // The JSON object of a POST body; false after answering why not.
  bool ReadBody(const HttpRequest& req, HttpResponse& res, Json* body);
  void Routes();

  std::unique_ptr<HttpServer> server_;
  EngineWorker worker_;
  std::string token_;
  // The port really bound, set by Run before Guard can be called. The requested port will not do
  // here, since it may be 0.
  int port_ = 0;
  // Atomic because the stop watch's thread sets it while event streams read it.
  std::atomic<bool> stopping_{false};
};

// Host and Origin come before the token, so a request from a foreign page is refused even when it
// carries a valid cookie. The method is checked last, so a caller without the token gets 403 and
// not 405.
bool WebServer::Guard(const HttpRequest& req, HttpResponse& res) {
  // Host names this server exactly: a page of another site whose name was
  // rebound to 127.0.0.1 sends its own name and is refused.
  const std::string host = req.Header("Host");
  const std::string port = std::to_string(port_);
  if (host != "127.0.0.1:" + port && host != "localhost:" + port) {
    SendError(res, 403, "wrong Host header: use http://127.0.0.1:" + port + "/");
    return true;
  }
  // A request sent by another origin's page carries that origin.
  if (req.HasHeader("Origin") && req.Header("Origin") != "http://" + host) {
    SendError(res, 403, "cross-origin requests are refused");
    return true;
  }
  // The first visit carries the token in the address: it becomes a cookie,
  // and the page is shown again without it (so it stays out of the history).
  if (req.HasParam("token")) {
    // Any request with a token parameter ends here, with a refusal or a redirect, and does not
    // reach its handler. A wrong token is refused even if the cookie is valid.
    if (!SameSecret(req.Param("token"), token_)) {
      SendError(res, 403, "wrong token: use the address talvor serve printed");
      return true;
    }
    // HttpOnly hides the token from page scripts, and SameSite=Strict keeps the browser from
    // sending it with requests that other sites start. Without an expiry it is a session cookie.
    res.SetHeader("Set-Cookie", CookieName(port_) + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
    // Back to a page of this server only: "//host/..." would leave it, and a
    // line break would end the header.
    bool local = !req.path.empty() && req.path[0] == '/' && (req.path.size() == 1 || req.path[1] != '/');
    // Browsers read a backslash as a slash, so "/\host" would leave the server just as "//host"
    // does. Such paths fall back to "/", while "/app.js" is kept. Other query parameters are
    // dropped with the token.
    for (char c : req.path)
      if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) local = false;
    res.Redirect(local ? req.path : "/", 303);
    return true;
  }
  const std::string cookie = CookieValue(req.Header("Cookie"), CookieName(port_));
  if (!SameSecret(cookie, token_) && !SameSecret(req.Header(kTokenHeader), token_)) {
    SendError(res, 403, "no valid token: open the address talvor serve printed");
    return true;
  }
  if (req.method != "GET" && req.method != "POST") {
    res.SetHeader("Allow", "GET, POST");
    SendError(res, 405, "only GET and POST are served");
    return true;
  }
  return false;
}

bool WebServer::ReadBody(const HttpRequest& req, HttpResponse& res, Json* body) {
  // A form of another site cannot send this type without the browser asking first.
  const std::string type = req.Header("Content-Type");
  // Compares just the first 16 characters, the length of "application/json", so a charset may
  // follow.
  if (type.compare(0, 16, "application/json") != 0) {
    SendError(res, 415, "the body must be JSON (Content-Type: application/json)");
    return false;
  }
  *body = Json::parse(req.body, nullptr, false);
  // With exceptions turned off, malformed text gives a discarded value. Arrays and plain values
  // are refused too, because the handlers look up keys in the body. An endpoint that needs no
  // fields still wants "{}".
  if (body->is_discarded() || !body->is_object()) {
    SendError(res, 400, "the body must be a JSON object");
    return false;
  }
  return true;
}

// An empty array is accepted. On false the list may already hold the entries before the bad one,
// so callers must not use it.
bool StringList(const Json& value, std::vector<std::string>* list) {
  if (!value.is_array()) return false;
  for (const Json& entry : value) {
    if (!entry.is_string()) return false;
    list->push_back(entry.get<std::string>());
  }
  return true;
}

void WebServer::Routes() {
  for (const char* name : {"index.html", "app.js", "app.css"}) {
    // Looked up once, when the route is registered. If the asset is missing, the route still
    // exists and answers with empty content.
    const WebAsset* asset = FindAsset(name);
    const std::string file = name;
    const std::string path = file == "index.html" ? "/" : "/" + file;
    const char* type = file == "index.html" ? "text/html; charset=utf-8"
                       : file == "app.js"   ? "text/javascript; charset=utf-8"
                                            : "text/css; charset=utf-8";
    server_->Get(path, [asset, type](const HttpRequest&, HttpResponse& res) {
      res.SetContent(asset ? asset->content : std::string(), type);
    });
  }

  server_->Get("/api/state", [this](const HttpRequest&, HttpResponse& res) {
    SendJson(res, 200, worker_.State());
  });
  server_->Get("/api/items", [this](const HttpRequest&, HttpResponse& res) {
    SendJson(res, 200, worker_.Items());
  });
  server_->Get("/api/progress", [this](const HttpRequest&, HttpResponse& res) {
    SendJson(res, 200, worker_.Progress(nullptr));
  });
  // Server-sent events: the progress state at once, then after each change.
  server_->Get("/api/events", [this](const HttpRequest&, HttpResponse& res) {
    res.SetHeader("Cache-Control", "no-store");
    res.SetStream("text/event-stream", [this](const StreamWriter& write) {
      // Each round sends one state and then waits, using the number Progress stored for that very
      // state, so that the wait concerns later changes. A failed write or a server that is
      // stopping ends the stream.
      uint64_t sequence = 0;
      if (!write("event: progress\ndata: " + worker_.Progress(&sequence).dump() + "\n\n")) return false;
      worker_.WaitForProgress(sequence, 15000);
      return !stopping_.load();
    });
  });
  // A listing only reads, but it is an engine call: it waits its turn like the others.
  server_->Get("/api/autoruns", [this](const HttpRequest&, HttpResponse& res) {
    // The handlers do not give a claim back themselves. Checks that can return early therefore
    // belong before TryClaim, with the engine call right after it.
    if (!worker_.TryClaim()) {
      SendBusy(res);
      return;
    }
    const Json result = worker_.Autoruns();
    // A result without "ok" counts as failed. The whole result is sent in both cases, so the
    // client can read the details of a 422.
    SendJson(res, result.value("ok", false) ? 200 : 422, result);
  });
  server_->Get("/api/listing", [this](const HttpRequest& req, HttpResponse& res) {
    const std::string name = req.Param("name");
    const auto& names = EngineWorker::ListingNames();
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      SendError(res, 400, "unknown listing '" + name + "' (known: services, processes, modules, drivers, connections)");
      return;
    }
    if (!worker_.TryClaim()) {
      SendBusy(res);
      return;
    }
    const Json result = worker_.Listing(name);
    SendJson(res, result.value("ok", false) ? 200 : 422, result);
  });
  server_->Get("/api/log", [](const HttpRequest&, HttpResponse& res) {
    std::string bytes;
    // Needs no claim, so the log can be read during a scan. Zero or a negative count gives exists
    // false and an empty text, still with status 200. The bytes are converted from GBK because
    // JSON is UTF-8.
    const int read = talvor_cli::ReadRepairLog(&bytes);
    SendJson(res, 200, Json{{"path", talvor_cli::RepairLogPath()}, {"exists", read > 0},
                            {"text", read > 0 ? talvor_host::GbkToUtf8(bytes) : std::string()}});
  });
  server_->Get("/api/report.txt", [this](const HttpRequest& req, HttpResponse& res) {
    // A missing parameter means utf8, but an empty one is refused as unknown.
    const std::string encoding = req.HasParam("encoding") ? req.Param("encoding") : "utf8";
    if (encoding != "utf8" && encoding != "gbk") {
      SendError(res, 400, "unknown encoding '" + encoding + "' (known: utf8, gbk)");
      return;
    }
    std::string text;
    if (!worker_.ReportText(encoding == "gbk", &text)) {
      SendError(res, 404, "no report made yet: make one first");
      return;
    }
    res.SetHeader("Content-Disposition", "attachment; filename=\"talvor-report" +
                                              std::string(encoding == "gbk" ? "-gbk" : "") + ".txt\"");
    res.SetContent(text, encoding == "gbk" ? "text/plain; charset=GBK" : "text/plain; charset=utf-8");
  });

  // Changes are made only by POST: a link or an image cannot make them.
  for (const char* path : {"/api/scan", "/api/stop", "/api/repair", "/api/report"}) {
    // Answers a GET on these paths with 405 and the allowed method, where an unregistered path
    // would give 404.
    server_->Get(path, [](const HttpRequest&, HttpResponse& res) {
      res.SetHeader("Allow", "POST");
      SendError(res, 405, "this changes state: send it as POST with a JSON body");
    });
  }
  server_->Post("/api/scan", [this](const HttpRequest& req, HttpResponse& res) {
    Json body;
    if (!ReadBody(req, res, &body)) return;
    ScanRequest scan;
    std::vector<std::string> modules;
    // Without "modules" the list stays empty, and ModuleMask decides what that selects. Bad input
    // is answered before the claim, so it gets 400 even while the engine is busy.
    if (body.contains("modules") && !StringList(body["modules"], &modules)) {
      SendError(res, 400, "modules must be a list of module names");
      return;
    }
    std::string error;
    if (!ModuleMask(modules, &scan.modules, &error)) {
      SendError(res, 400, error);
      return;
    }
    // The type is checked first because value() throws when the key is present with another type.
    if (body.contains("listDisabled") && !body["listDisabled"].is_boolean()) {
      SendError(res, 400, "listDisabled must be true or false");
      return;
    }
    scan.listDisabled = body.value("listDisabled", false);
    for (const char* flag : {"extraBrowserScans", "browserShortcuts"})
      if (body.contains(flag) && !body[flag].is_boolean()) {
        SendError(res, 400, std::string(flag) + " must be true or false");
        return;
      }
    scan.extraBrowserScans = body.value("extraBrowserScans", false);
    scan.browserShortcuts = body.value("browserShortcuts", false);
    if (scan.browserShortcuts && !modules.empty()) {
      SendError(res, 400, "browserShortcuts is a scan of its own: send it without modules");
      return;
    }
    // A given profile must be in this list; an empty name also passes when the list is empty. If
    // none is given and profiles exist, the one in the worker's current state is used.
    const std::vector<std::string> profiles = worker_.Profiles();
    if (body.contains("profile")) {
      if (!body["profile"].is_string()) {
        SendError(res, 400, "profile must be a text");
        return;
      }
      scan.profile = body["profile"].get<std::string>();
      if (std::find(profiles.begin(), profiles.end(), scan.profile) == profiles.end() &&
          !(scan.profile.empty() && profiles.empty())) {
        SendError(res, 400, "unknown profile '" + scan.profile + "'");
        return;
      }
    } else if (!profiles.empty()) {
      scan.profile = worker_.State().value("profile", std::string());
    }
    if (!worker_.TryClaim()) {
      SendBusy(res);
      return;
    }
    // Status 202 means accepted, not finished: the client follows the scan through /api/progress
    // or /api/events.
    const uint64_t number = worker_.StartScan(scan);
    SendJson(res, 202, Json{{"started", true}, {"number", number}});
  });
  server_->Post("/api/stop", [this](const HttpRequest& req, HttpResponse& res) {
    Json body;
    if (!ReadBody(req, res, &body)) return;
    // Takes no claim: the running scan holds the engine, so a claim would fail just when a stop is
    // wanted. With nothing running, the answer is "stopping": false and no stop is requested.
    const bool running = worker_.Progress(nullptr).value("running", false);
    if (running) worker_.RequestStop();
    SendJson(res, 200, Json{{"stopping", running}});
  });
  server_->Post("/api/repair", [this](const HttpRequest& req, HttpResponse& res) {
    Json body;
    if (!ReadBody(req, res, &body)) return;
    RepairRequest repair;
    if (!body.contains("action") || !body["action"].is_string()) {
      SendError(res, 400, "action must be fix, disable, enable or delete");
      return;
    }
    repair.action = body["action"].get<std::string>();
    if (repair.action != "fix" && repair.action != "disable" && repair.action != "enable" &&
        repair.action != "delete") {
      SendError(res, 400, "unknown action '" + repair.action + "' (known: fix, disable, enable, delete)");
      return;
    }
    std::vector<std::string> refs;
    if (!body.contains("refs") || !StringList(body["refs"], &refs) || refs.empty()) {
      SendError(res, 400, "refs must be a non-empty list of item references");
      return;
    }
    // Taken by reference so that the lower-case form is what goes into the request: "0A1B2C3D4E"
    // becomes "0a1b2c3d4e". Other characters are left for IsRefText to judge. One bad reference
    // refuses the whole request before anything is repaired.
    for (std::string& ref : refs) {
      for (char& c : ref)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
      if (!talvor_host::IsRefText(ref)) {
        SendError(res, 400, "'" + ref + "' is not an item reference (10 hex digits)");
        return;
      }
    }
    repair.refs = refs;
    if (body.contains("dryRun") && !body["dryRun"].is_boolean()) {
      SendError(res, 400, "dryRun must be true or false");
      return;
    }
    // Leaving dryRun out means a real repair, so a client that wants a trial run must send true.
    repair.dryRun = body.value("dryRun", false);
    if (!worker_.TryClaim()) {
      SendBusy(res);
      return;
    }
    const Json result = worker_.Repair(repair);
    SendJson(res, result.value("ok", false) ? 200 : 422, result);
  });
  server_->Post("/api/report", [this](const HttpRequest& req, HttpResponse& res) {
    Json body;
    if (!ReadBody(req, res, &body)) return;
    if (!worker_.TryClaim()) {
      SendBusy(res);
      return;
    }
    const Json result = worker_.MakeReport();
    SendJson(res, result.value("ok", false) ? 200 : 422, result);
  });
}

// Binding comes first because the guard, the cookie name and the address need the actual port.
// Guard and routes are in place before Listen. Returns the exit code: 0 after Listen succeeds, 1
// if binding or listening fails.
int WebServer::Run(const ServeOptions& options) {
  // Loopback only: nothing outside this machine can reach the server.
  port_ = server_->BindLoopback(options.port);
  if (port_ <= 0) {
    talvor_cli::PrintError("cannot listen on 127.0.0.1" +
                           (options.port ? ":" + std::to_string(options.port) : std::string()) +
                           " (is the port in use?)");
    return 1;
  }
  server_->SetDefaultHeaders({
      {"Content-Security-Policy",
       "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
       "object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
  });
  server_->SetGuard([this](const HttpRequest& req, HttpResponse& res) { return Guard(req, res); });
  server_->SetErrorHandler([](const HttpRequest&, HttpResponse& res) {
    SendError(res, res.status, res.status == 404 ? "not found" : "request refused");
  });
  Routes();

  const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
  std::printf("talvor serve: open %s\n(press Ctrl-C to stop the server)\n", url.c_str());
  // Listen blocks, and output to a pipe or file is buffered, so without the flush the address
  // might not show while the server runs.
  std::fflush(stdout);
  if (options.open) OpenInBrowser(url);

  // Ctrl-C ends the server: the event streams are told to end first, a
  // running scan is asked to stop, then the server stops.
  StopSignalWatch watch([this] {
    stopping_ = true;
    worker_.RequestStop();
    server_->Stop();
  });
  // The result is computed before the watch is destroyed, so the stop callback stays available for
  // as long as the server listens.
  return server_->Listen() ? 0 : 1;
}

}  // namespace

std::string RandomToken(size_t bytes) {
  std::string raw;
  if (!RandomBytes(bytes, &raw)) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  // Each byte gives two digits, high half first: 0xA7 becomes "a7", and 32 bytes become 64
  // characters. The unsigned type matters, since a negative char would index outside kHex.
  for (unsigned char c : raw) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex;
}

// An empty token ends the start here, since SameSecret would refuse every request. Failures before
// Run also give exit code 1.
int RunServer(const ServeOptions& options) {
  const std::string token = RandomToken(32);
  if (token.empty()) {
    talvor_cli::PrintError("cannot read the system's random generator for the server's secret token");
    return 1;
  }
  // Before any thread starts, so that every thread inherits how the stop
  // signals are taken.
  PrepareStopSignals();
  std::string error;
  std::unique_ptr<HttpServer> http = MakeHttpServer(HttpServerLimits{}, &error);
  if (!http) {
    talvor_cli::PrintError("cannot start the web server: " + error);
    return 1;
  }
  WebServer server(options, token, std::move(http));
  return server.Run(options);
}

}  // namespace talvor_web
