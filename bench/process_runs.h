// Whole-process measurements for the benchmarks that compare programs side by
// side: each command is started directly (no shell between), its output goes
// to /dev/null, and its wall time and peak resident memory are taken from
// wait4. The commands of one comparison run interleaved, round after round,
// so that every command meets the same state of the machine (caches, load).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace bench_process {

struct Command {
  std::string label;
  std::vector<std::string> argv;
  std::vector<std::string> env;  // extra NAME=VALUE entries
};

struct Sample {
  double seconds = 0;     // wall time
  double cpuSeconds = 0;  // user and system time (less disturbed by other load)
  long maxRssKb = 0;
};

// Runs `command` once; false (with the reason printed) when it could not
// start or did not exit with 0.
inline bool RunOnce(const Command& command, Sample* sample) {
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) envText.emplace_back(*e);
  for (const std::string& extra : command.env) {
    const std::string name = extra.substr(0, extra.find('=') + 1);
    envText.erase(std::remove_if(envText.begin(), envText.end(),
                                 [&](const std::string& t) { return t.compare(0, name.size(), name) == 0; }),
                  envText.end());
    envText.push_back(extra);
  }
  std::vector<char*> argv, envp;
  for (const std::string& a : command.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "%s: cannot start %s\n", command.label.c_str(), argv[0]);
    return false;
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  sample->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sample->maxRssKb = usage.ru_maxrss;
  sample->cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s: exited with status %d\n", command.label.c_str(),
                 WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return false;
  }
  return true;
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Medians {
  double seconds = 0;
  double cpuSeconds = 0;
  double maxRssKb = 0;
};

// Every command once per round, `rounds` rounds (after one warm-up round
// that is not counted); the medians by label. Empty when a run failed.
inline std::map<std::string, Medians> RunInterleaved(const std::vector<Command>& commands, int rounds) {
  std::map<std::string, std::vector<double>> times, cpu, rss;
  for (int round = -1; round < rounds; ++round) {
    for (const Command& command : commands) {
      Sample sample;
      if (!RunOnce(command, &sample)) return {};
      if (round < 0) continue;
      times[command.label].push_back(sample.seconds);
      cpu[command.label].push_back(sample.cpuSeconds);
      rss[command.label].push_back(static_cast<double>(sample.maxRssKb));
    }
  }
  std::map<std::string, Medians> medians;
  for (const Command& command : commands)
    medians[command.label] = {Median(times[command.label]), Median(cpu[command.label]), Median(rss[command.label])};
  return medians;
}

// Rounds from TALVOR_BENCH_ROUNDS, else `fallback`.
inline int Rounds(int fallback) {
  const char* text = std::getenv("TALVOR_BENCH_ROUNDS");
  const int rounds = text ? std::atoi(text) : 0;
  return rounds > 0 ? rounds : fallback;
}

// A second build of the command-line host to compare with (the build before
// a change): TALVOR_BENCH_BEFORE names its build folder; its own home folder
// (build/home) goes with it. Empty when not set.
inline std::string BeforeBuild() {
  const char* dir = std::getenv("TALVOR_BENCH_BEFORE");
  return dir && *dir ? std::string(dir) : std::string();
}

}  // namespace bench_process
