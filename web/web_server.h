// The HTTP side of talvor serve: the page, the JSON endpoints and the rules
// every request must pass (loopback address, secret token, Host and Origin,
// changes only by POST with a JSON body).
#pragma once

#include <memory>
#include <string>

#include "commands.h"

namespace talvor_web {

struct ServeOptions {
  talvor_cli::MachineOptions machine;
  int port = 0;       // 0: a free port
  bool open = false;  // open the page with xdg-open
};

// Runs the server until it is stopped (SIGINT/SIGTERM); the exit code.
int RunServer(const ServeOptions& options);

// A secret of `bytes` random bytes from the system's generator, as hex;
// empty when the generator cannot be read.
std::string RandomToken(size_t bytes);

}  // namespace talvor_web
