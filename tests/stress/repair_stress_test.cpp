// The kill loop and the concurrent-repair loop with a small count (slow tests;
// tests/stress/run_stress.sh runs the long version).
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/stress/repair_stress.h"

namespace {

// The two run counts are repeated as plain numbers in ExpectNothingLost, so a change here has to
// be made there too.
stress::Options SmallRun(stress::MachineKind kind) {
  stress::Options options;
  options.cli = TALVOR_CLI_PATH;
  options.kind = kind;
  options.killRuns = 30;
  options.concurrentRuns = 30;
  // The seed follows the clock, so two runs can take different courses and a failure need not show
  // again on the next one.
  options.seed = static_cast<unsigned>(std::time(nullptr));
  return options;
}

// Without the two run counts, a loop that stopped early could pass, since its problem counts would
// be zero too.
void ExpectNothingLost(const stress::Figures& f) {
  EXPECT_EQ(f.killRuns, 30);
  EXPECT_EQ(f.concurrentRuns, 30);
  EXPECT_EQ(f.lost, 0) << f.firstProblem;
  EXPECT_EQ(f.both, 0) << f.firstProblem;
  EXPECT_EQ(f.undone, 0) << f.firstProblem;
  EXPECT_EQ(f.notOpened, 0) << f.firstProblem;
  EXPECT_EQ(f.leftovers, 0) << f.firstProblem;
}

TEST(RepairStress, DescribedMachineKeepsEveryEntryInOnePlace) {
  ExpectNothingLost(stress::RunStress(SmallRun(stress::MachineKind::kDescribed)));
}

TEST(RepairStress, OfflineInstallationKeepsEveryEntryInOnePlace) {
  ExpectNothingLost(stress::RunStress(SmallRun(stress::MachineKind::kOffline)));
}

}  // namespace
