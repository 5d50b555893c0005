// talvor_repair_stress CLI [RUNS] [SEED]: the long kill and concurrency loops
// on both kinds of machine; prints the figures and fails when an entry was
// lost, left in both places or reported done without moving.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "tests/stress/repair_stress.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s TALVOR_CLI [RUNS] [SEED]\n", argv[0]);
    return 2;
  }
  int runs = argc > 2 ? std::atoi(argv[2]) : 300;
  unsigned seed = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3]))
                           : static_cast<unsigned>(std::time(nullptr));
  std::printf("seed %u\n", seed);
  bool clean = true;
  for (auto kind : {stress::MachineKind::kDescribed, stress::MachineKind::kOffline}) {
    stress::Options options;
    options.cli = argv[1];
    options.kind = kind;
    options.killRuns = runs;
    options.concurrentRuns = runs;
    options.seed = seed;
    stress::Figures f = stress::RunStress(options);
    std::printf("%-22s kill -9 runs %d, concurrent runs %d, entries lost %d, entries in both "
                "places %d, reported done but undone %d, failed opens %d, temporaries left %d\n",
                kind == stress::MachineKind::kDescribed ? "described machine:" : "offline installation:",
                f.killRuns, f.concurrentRuns, f.lost, f.both, f.undone, f.notOpened, f.leftovers);
    if (!f.firstProblem.empty()) std::printf("  first problem: %s\n", f.firstProblem.c_str());
    clean = clean && f.lost == 0 && f.both == 0 && f.undone == 0 && f.notOpened == 0 &&
            f.leftovers == 0;
  }
  return clean ? 0 : 1;
}
