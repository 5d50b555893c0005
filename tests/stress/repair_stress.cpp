/*
 * Runs the talvor program as child processes against a small machine with eight autorun entries,
 * first killing it at random moments and then starting two repairs at once. After each run the
 * machine is opened again and the place of every entry is read back into `places`. That list also
 * steers the next run: an entry in the Run key gets disabled, any other enabled. Problems are
 * added up in `Figures`, and a failed check replaces the fixture, so the following run starts from
 * a known state.
 */
#include "tests/stress/repair_stress.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <stdexcept>
#include <vector>

#include "platform/machine/file_commit.h"
#include "platform/machine/machine_platform.h"
#include "platform/platform.h"
#include "tests/offline/offline_tree.h"

namespace stress {
namespace {

using namespace talvor::platform;

// Must be at least 2: the concurrent runs pick a second, different entry with a modulo by
// `kEntries - 1`.
constexpr int kEntries = 8;
constexpr const char* kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kStore = "Software\\Microsoft\\Windows\\CurrentVersion\\Run\\KovoDisabled";

std::string EntryName(int i) { return "stress" + std::to_string(i); }

// A fresh machine of the chosen kind with kEntries Run values of the user.
class Fixture {
 public:
  // An offline installation gets its entries written into the user's hive, which reaches the disk
  // only with `Save`. A described machine is a JSON file, a Windows folder and a `.reg` text, in
  // which every backslash of a path has to be doubled.
  explicit Fixture(MachineKind kind) : m_kind(kind) {
    if (kind == MachineKind::kOffline) {
      m_tree.AddStandard();
      offline_test::HiveEditor hive(m_tree.Path("Users/vibranium/NTUSER.DAT"));
      for (int i = 0; i < kEntries; ++i)
        hive.Text(kRun, EntryName(i), "C:\\stress\\" + EntryName(i) + ".exe");
      hive.Save();
      return;
    }
    m_tree.AddFile("machine.json",
                   "{\"os\": {\"platformId\": 2, \"major\": 5, \"minor\": 1, \"build\": 2600, "
                   "\"servicePack\": \"Service Pack 3\"}, \"userName\": \"Stress\", "
                   "\"windowsDirectory\": \"C:\\\\WINDOWS\"}\n");
    m_tree.AddFolder("drive_c/WINDOWS");
    std::string reg = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\" +
                      std::string(kRun) + "]\r\n";
    for (int i = 0; i < kEntries; ++i)
      reg += "\"" + EntryName(i) + "\"=\"C:\\\\stress\\\\" + EntryName(i) + ".exe\"\r\n";
    m_tree.AddFile("registry/10-user.reg", reg);
  }
  const std::string& Dir() const { return m_tree.Root(); }
  // Folders where registry files and their temporaries live.
  std::vector<std::string> WriteFolders() const {
    if (m_kind == MachineKind::kOffline)
      return {m_tree.Path("Users/vibranium"), m_tree.Path("Windows/System32/config")};
    return {m_tree.Path("registry")};
  }

 private:
  MachineKind m_kind;
  offline_test::OfflineTree m_tree;
};

// Where each entry is: 1 Run key, 2 store, 3 both, 0 neither. Empty when the
// machine does not open.
std::vector<int> Places(const std::string& dir, std::string* error) {
  // Opening is part of the test, not just a way to look: it completes or drops what a killed
  // repair left behind.
  auto platform = talvor::machine::OpenMachineOrInstallation(dir, error);
  if (!platform) return {};
  auto& reg = platform->Registry();
  std::vector<int> places(kEntries, 0);
  for (const auto& [path, bit] : {std::pair<const char*, int>{kRun, 1}, {kStore, 2}}) {
    KeyHandle key = 0;
    // A fixture writes only the Run key, so the store may not exist yet. A key that does not open
    // simply adds no bit.
    if (reg.OpenKey(kHkeyCurrentUser, path, kKeyRead, &key) != kErrorSuccess) continue;
    for (int i = 0; i < kEntries; ++i) {
      uint32_t type = 0;
      std::string data;
      if (reg.QueryValue(key, EntryName(i), &type, &data) == kErrorSuccess) places[i] |= bit;
    }
    reg.CloseKey(key);
  }
  return places;
}

// Looks only directly inside the given folders; one that cannot be opened counts as holding none.
int CountTemporaries(const std::vector<std::string>& folders) {
  int count = 0;
  for (const auto& folder : folders) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) continue;
    while (dirent* entry = readdir(dir))
      if (talvor::machine::IsTemporaryName(entry->d_name)) ++count;
    closedir(dir);
  }
  return count;
}

// Starts `talvor disable|enable --group O4 --name NAME --machine DIR`.
pid_t StartRepair(const Options& options, const std::string& dir, int entry, bool disable) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::string name = EntryName(entry);
    execl(options.cli.c_str(), options.cli.c_str(), disable ? "disable" : "enable", "--group",
          "O4", "--name", name.c_str(), "--machine", dir.c_str(), static_cast<char*>(nullptr));
    // Reached only when the program could not be started. `_exit` ends the child without flushing
    // output buffers or running exit handlers copied from the parent.
    _exit(127);
  }
  return pid;
}

// A child ended by a signal gives -1, so a killed repair can never pass for one that reported
// success.
int Wait(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Checks the places after a run; true when every entry is in one place.
bool Check(const Fixture& fixture, const std::string& what, Figures* figures,
           std::vector<int>* places) {
  std::string error;
  *places = Places(fixture.Dir(), &error);
  // Only the first problem is kept in words; later ones show up in the counts alone.
  auto note = [&](const std::string& problem) {
    if (figures->firstProblem.empty()) figures->firstProblem = what + ": " + problem;
  };
  if (places->empty()) {
    ++figures->notOpened;
    note("the machine does not open: " + error);
    return false;
  }
  bool good = true;
  for (int i = 0; i < kEntries; ++i) {
    if ((*places)[i] == 0) ++figures->lost, good = false, note(EntryName(i) + " lost");
    if ((*places)[i] == 3) ++figures->both, good = false, note(EntryName(i) + " in both places");
  }
  // Counted after `Places` has opened the machine, so only files that survive the clean-up are
  // found. They are added to the figures but do not make the check fail, so the caller keeps its
  // fixture.
  if (int left = CountTemporaries(fixture.WriteFolders())) {
    figures->leftovers += left;
    note(std::to_string(left) + " temporary files left after the open");
  }
  return good;
}

}  // namespace

Figures RunStress(const Options& options) {
  Figures figures;
  // The seed fixes the sequence of draws, not the exact moments of the kills, because the delays
  // are taken modulo a measured time.
  std::mt19937 random(options.seed);
  auto fixture = std::make_unique<Fixture>(options.kind);
  std::vector<int> places;
  if (!Check(*fixture, "fixture", &figures, &places)) return figures;

  // How long one repair takes, so that the kills land all over it.
  auto start = std::chrono::steady_clock::now();
  Wait(StartRepair(options, fixture->Dir(), 0, true));
  long span = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::steady_clock::now() - start).count();
  // A quarter more plus 200 microseconds lets some kills fall after the end of a repair: 8000
  // measured becomes 10200. It also keeps the modulo below from dividing by zero.
  span = span + span / 4 + 200;
  if (!Check(*fixture, "timing run", &figures, &places)) return figures;

  for (int run = 0; run < options.killRuns; ++run) {
    int entry = static_cast<int>(random() % kEntries);
    pid_t pid = StartRepair(options, fixture->Dir(), entry, places[entry] == 1);
    usleep(static_cast<useconds_t>(random() % span));
    // The repair may already be over. Its process id stays reserved until `Wait` collects it, so
    // the signal cannot hit another process.
    kill(pid, SIGKILL);
    Wait(pid);
    ++figures.killRuns;
    // A run that went wrong gets a fresh machine, so one fault counts once.
    if (!Check(*fixture, "kill run " + std::to_string(run), &figures, &places)) {
      fixture = std::make_unique<Fixture>(options.kind);
      // Also refreshes `places`, which would otherwise describe the machine just thrown away.
      Check(*fixture, "fixture", &figures, &places);
    }
  }

  for (int run = 0; run < options.concurrentRuns; ++run) {
    int first = static_cast<int>(random() % kEntries);
    // The step from `first` is between 1 and 7, so the two never coincide: with first 6 and a draw
    // of 3, second is (6 + 1 + 3) % 8 = 2.
    int second = (first + 1 + static_cast<int>(random() % (kEntries - 1))) % kEntries;
    // `Check` overwrites `places`, so the old state is kept to tell whether an entry moved.
    std::vector<int> before = places;
    pid_t a = StartRepair(options, fixture->Dir(), first, before[first] == 1);
    pid_t b = StartRepair(options, fixture->Dir(), second, before[second] == 1);
    int rcA = Wait(a), rcB = Wait(b);
    ++figures.concurrentRuns;
    bool good = Check(*fixture, "concurrent run " + std::to_string(run), &figures, &places);
    for (const auto& [entry, rc] : {std::pair<int, int>{first, rcA}, {second, rcB}}) {
      // A repair that returns an error may leave its entry where it was. Only a return of 0 with
      // an unchanged place counts as undone, for example an entry in the Run key before and after
      // a successful disable.
      if (places.empty() || rc != 0 || places[entry] != before[entry]) continue;
      ++figures.undone;
      good = false;
      if (figures.firstProblem.empty())
        figures.firstProblem = "concurrent run " + std::to_string(run) + ": " + EntryName(entry) +
                               " reported done but did not move";
    }
    if (!good) {
      fixture = std::make_unique<Fixture>(options.kind);
      Check(*fixture, "fixture", &figures, &places);
    }
  }
  return figures;
}

}  // namespace stress
