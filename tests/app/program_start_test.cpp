// The start of the orvowave executable: --help and --version answered before Qt starts, and a
// batch job that leaves nothing on standard error when the system gives it no runtime folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/settings.h"
#include "sim/sim_set.h"
#include "test_folder.h"

extern char** environ;

namespace orvo {
namespace {

namespace fs = std::filesystem;

struct TProcess {
  int ExitCode = -1;  // -1 when it did not exit normally
  std::string Out;
  std::string Err;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh folder of this test's own.
class ProgramStart : public ::testing::Test {
 protected:
  // Runs orvowave with `args`, its environment that of the tests without the variables named in
  // `unset` and with the entries of `set` ("NAME=value"); standard output goes to `out_file`.
  TProcess Run(const std::vector<std::string>& args, const std::vector<std::string>& unset,
               const std::vector<std::string>& set, fs::path out_file = {}) {
    std::vector<std::string> argv_text = {ORVOWAVE_EXECUTABLE};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      bool keep = entry.rfind("ORVO_TEST_", 0) != 0;
      for (const std::string& name : unset) keep = keep && entry.rfind(name + "=", 0) != 0;
      if (keep) env_text.push_back(entry);
    }
    env_text.insert(env_text.end(), set.begin(), set.end());
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    if (out_file.empty()) out_file = dir_ / "stdout.txt";
    const fs::path err_file = dir_ / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    TProcess run;
    const int spawned =
        posix_spawn(&pid, ORVOWAVE_EXECUTABLE, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << ORVOWAVE_EXECUTABLE << ": " << std::strerror(spawned);
      return run;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) run.ExitCode = WEXITSTATUS(status);
    if (fs::is_regular_file(out_file)) run.Out = ReadFile(out_file);
    run.Err = ReadFile(err_file);
    return run;
  }

  testing::TestFolder dir_;
};

TEST(CommandLineHelp, OnlyTheExactOptionsAskForHelpOrTheVersion) {
  struct TCase {
    std::string Arg;
    bool Help;
    bool Version;
  };
  for (const TCase& c : std::vector<TCase>{{"--help", true, false},
                                           {"--version", false, true},
                                           {"--Help", false, false},
                                           {"-help", false, false},
                                           {"--help=1", false, false},
                                           {"--versions", false, false},
                                           {"-V", false, false}}) {
    const TCommandLine line = ParseCommandLine({c.Arg, "a.png"});
    EXPECT_EQ(line.Help, c.Help) << c.Arg;
    EXPECT_EQ(line.Version, c.Version) << c.Arg;
    // Whatever it asks for, an option is never taken for a file.
    EXPECT_EQ(line.Files, std::vector<std::string>{"a.png"}) << c.Arg;
  }
}

// The help and the version come before any window: a platform that cannot start (xcb without a
// display) would abort the process if Qt were started at all.
TEST_F(ProgramStart, HelpAndVersionNeedNoDisplay) {
  const std::vector<std::string> no_display = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  const TProcess version = Run({"--version"}, no_display, {"QT_QPA_PLATFORM=xcb"});
  EXPECT_EQ(version.ExitCode, 0) << version.Err;
  EXPECT_FALSE(ProgramVersion().empty());
  EXPECT_EQ(version.Out, "orvowave " + ProgramVersion() + "\n");
  EXPECT_EQ(version.Err, "");

  // Among other arguments, even a job, --help still only prints the usage.
  const TProcess help =
      Run({"--job=x.shset", "--batch", "--help", "--out=" + (dir_ / "o").string()}, no_display,
          {"QT_QPA_PLATFORM=xcb"});
  EXPECT_EQ(help.ExitCode, 0) << help.Err;
  EXPECT_EQ(help.Err, "");
  EXPECT_FALSE(fs::exists(dir_ / "o")) << "--help ran the job";
  for (const char* part : {"--job=", "--out=", "--batch", "--setup", "--parent-pid=", "--test-set=",
                           "--version", "0 done", "4 stopped", "3 outputs or print failed"}) {
    EXPECT_NE(help.Out.find(part), std::string::npos) << part << " not in\n" << help.Out;
  }
  // The guide is the one the menu opens: beside this build's program when nothing is installed.
  const fs::path guide =
      fs::path(ORVOWAVE_EXECUTABLE).parent_path() / "Help" / "OrvoWave-UserGuide.pdf";
  EXPECT_NE(help.Out.find("User guide: " + guide.string() + "\n"), std::string::npos) << help.Out;

  // Output that cannot be written is a failure, not a silent success.
  if (fs::exists("/dev/full")) {
    EXPECT_EQ(Run({"--version"}, {}, {}, "/dev/full").ExitCode, 1);
  }
}

// A batch job as a service or root starts it, without XDG_RUNTIME_DIR: standard error stays
// empty, so a host's log holds only the program's own messages. The runtime folder the program
// makes itself is private; one planted in its place by a link is not used.
TEST_F(ProgramStart, BatchJobWithoutRuntimeFolderIsQuiet) {
  TSimParams p = DefaultSimParams();
  p.Geometry.Width = 320;
  p.Geometry.Height = 320;
  p.Geometry.PupilX = 159.5;
  p.Geometry.PupilY = 159.5;
  p.Geometry.PupilR = 140;
  p.ZernikeNm = {0, 0, 0, 0, 0, 30};
  const TSimSetFiles files = WriteSimulatedSet(p, (dir_ / "set").string());
  const std::string set = (dir_ / "set" / files.SetFile).string();
  const std::string runtime = "orvowave-runtime-" + std::to_string(::geteuid());

  for (const bool planted : {false, true}) {
    SCOPED_TRACE(planted ? "a link planted in place of the folder" : "no folder yet");
    const fs::path tmp = dir_ / (planted ? "tmp_planted" : "tmp_fresh");
    fs::create_directories(tmp);
    const fs::path open_folder = dir_ / "open_to_all";
    if (planted) {
      fs::create_directories(open_folder);
      fs::permissions(open_folder, fs::perms::all);
      fs::create_directory_symlink(open_folder, tmp / runtime);
    }
    const fs::path out = tmp / "out";
    const TProcess job =
        Run({"--job=" + set, "--out=" + out.string(), "--batch"},
            {"XDG_RUNTIME_DIR", "QT_QPA_PLATFORM", "TMPDIR"}, {"TMPDIR=" + tmp.string()});
    EXPECT_EQ(job.ExitCode, 0) << job.Err << ReadFile(out / "status.ini");
    EXPECT_EQ(job.Err, "");
    EXPECT_EQ(job.Out, "");

    // The folder the job used: the fixed name, or a fresh one beside a planted link.
    std::vector<fs::path> made;
    for (const fs::directory_entry& e : fs::directory_iterator(tmp)) {
      if (e.path().filename().string().rfind(runtime, 0) == 0 && !e.is_symlink()) {
        made.push_back(e.path());
      }
    }
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].filename().string().size(), runtime.size() + (planted ? 7 : 0));
    struct stat st {};
    ASSERT_EQ(::lstat(made[0].c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    if (planted) {
      // The link's target keeps its rights: the job neither used nor tightened it.
      EXPECT_EQ(fs::status(open_folder).permissions(), fs::perms::all);
    }
  }
}

}  // namespace
}  // namespace orvo
