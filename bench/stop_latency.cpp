// How soon a batch job ends once the host's stop file appears, on the demo's camera (1280 x 960)
// with 200 simulated images: the stop file is created while the set loads, early in the
// evaluation of the images and late in it. Prints, for each, the phase the job was in and the
// time from the stop file to the job's end, which must stay below 1 s; exits with 1 when one
// does not.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/ini_document.h"
#include "sim/sim_set.h"

// Simulates one image set, then runs the batch executable on it once per stop case as a child
// process. The parent polls the child's status file until the case's predicate accepts the phase,
// creates the stop file in the output folder and blocks until the child exits. The two processes
// share only that output folder, which is emptied before each run. One failed case makes the final
// result a failure, but the remaining cases still run.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kBoundS = 1.0;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

pid_t StartJob(const fs::path& set, const fs::path& out) {
  std::vector<std::string> args = {ORVOWAVE_EXECUTABLE, "--job=" + set.string(),
                                   "--out=" + out.string(), "--batch"};
  // These pointers refer into the strings of args, so args must stay unchanged and alive until the
  // spawn returns.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Order matters: descriptor 1 is opened on /dev/null first, then copied to 2, so both output
  // streams of the job are discarded.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, ORVOWAVE_EXECUTABLE, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns an error number instead of setting errno; 0 can mark failure because no
  // child has that pid.
  return spawned == 0 ? pid : 0;
}

// "Phase Percent" as a host polling status.ini reads it.
std::string Phase(const fs::path& out) {
  const orvo::IniDocument doc = orvo::LoadIniFile(out / "status.ini");
  return orvo::IniReadString(doc, "Status", "Phase", "") + " " +
         orvo::IniReadString(doc, "Status", "Percent", "");
}

struct TStopCase {
  const char* Name;
  std::function<bool(const std::string& phase, double seconds)> StopNow;
};

}  // namespace

int main() {
  const fs::path folder =
      fs::temp_directory_path() / ("orvo_stop_bench_" + std::to_string(getpid()));
  orvo::TSimParams p = orvo::DefaultSimParams();
  p.ZernikeNm = {0, 0, 0, 0, 0, 25, 0, -18};
  p.Images = 200;
  p.TiltJitterNm = 60;
  const Clock::time_point written = Clock::now();
  const orvo::TSimSetFiles files = orvo::WriteSimulatedSet(p, (folder / "set").string());
  std::printf("200 images of 1280 x 960 simulated in %.1f s\n", SecondsSince(written));
  const fs::path set = folder / "set" / files.SetFile;

  // rfind at position 0 is a prefix test, and the prefix is 10 characters long: "analysing 42"
  // gives 42, which passes 36 but not 80. The test comes first, so stoi never sees another phase.
  const auto percent_at_least = [](const std::string& phase, int percent) {
    return phase.rfind("analysing ", 0) == 0 && std::stoi(phase.substr(10)) >= percent;
  };
  const TStopCase cases[] = {
      {"while the set loads",
       [](const std::string& phase, double s) { return phase == "loading 0" && s > 1; }},
      {"early in the evaluation",
       [&](const std::string& phase, double) { return percent_at_least(phase, 36); }},
      {"late in the evaluation",
       [&](const std::string& phase, double) { return percent_at_least(phase, 80); }},
  };
  bool within = true;
  for (const TStopCase& c : cases) {
    const fs::path out = folder / "out";
    // A stop or status file left by the previous case would otherwise be seen in this one.
    fs::remove_all(out);
    fs::create_directories(out);
    const Clock::time_point start = Clock::now();
    const pid_t job = StartJob(set, out);
    if (job == 0) {
      std::printf("cannot start %s\n", ORVOWAVE_EXECUTABLE);
      return 1;
    }
    std::string phase;
    int status = 0;
    bool ended = false;
    // WNOHANG returns 0 while the job runs. Once it returns the pid the child is reaped, so the
    // blocking wait below must be skipped.
    while (!(ended = ::waitpid(job, &status, WNOHANG) == job) &&
           !c.StopNow(phase, SecondsSince(start))) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      phase = Phase(out);
    }
    if (ended) {
      std::printf("%-24s the job ended (%s) before the stop\n", c.Name, phase.c_str());
      within = false;
      continue;
    }
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // clock is read.
    std::ofstream(out / "stop").put('\n');
    const Clock::time_point stopped = Clock::now();
    ::waitpid(job, &status, 0);
    const double latency = SecondsSince(stopped);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::printf("%-24s stop at %5.1f s in \"%s\": ended %.3f s later with code %d (%s)\n", c.Name,
                std::chrono::duration<double>(stopped - start).count(), phase.c_str(), latency,
                code, Phase(out).c_str());
    // Speed alone is not enough: a job ending after 0.2 s with code 0 still fails the case.
    within = within && code == 4 && latency < kBoundS;
  }
  // With an error code passed, a failed cleanup does not throw and leaves the result unchanged.
  std::error_code ec;
  fs::remove_all(folder, ec);
  std::printf("%s: every stop within %.1f s\n", within ? "ok" : "FAILED", kBoundS);
  return within ? 0 : 1;
}
