// Attacks on repairs, kept as tests: `talvor disable`/`enable` killed with
// SIGKILL at random moments, and two repairs of different entries running at
// once, on a described machine and on an offline installation. After each run
// the machine is opened again (which completes or drops what a killed run
// left) and every entry must be in exactly one place: its Run key or the
// disabled store.
#pragma once

#include <string>

namespace stress {

enum class MachineKind { kDescribed, kOffline };

struct Figures {
  int killRuns = 0;
  int concurrentRuns = 0;
  int lost = 0;         // an entry in neither place
  int both = 0;         // an entry in the Run key and in the store
  int undone = 0;       // a repair reported done whose entry did not move
  int notOpened = 0;    // the machine did not open after a run
  int leftovers = 0;    // temporary files still there after the next open
  std::string firstProblem;
};

struct Options {
  std::string cli;  // the talvor binary
  MachineKind kind = MachineKind::kDescribed;
  int killRuns = 30;
  int concurrentRuns = 30;
  unsigned seed = 1;
};

Figures RunStress(const Options& options);

}  // namespace stress
