// The host batch job through the real orvowave executable: simulated sets in, the files of the
// job contract and the process exit code out.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "common/ini_document.h"
#include "common/small_disk.h"
#include "optics/zernike.h"
#include "sim/sim_set.h"
#include "sim/sim_truth.h"
#include "sim/sim_zernike.h"

extern char** environ;

namespace orvo {
namespace {

namespace fs = std::filesystem;

struct TRun {
  int ExitCode = -1;                // -1 when the process did not exit normally
  std::vector<std::string> Status;  // the status.ini texts written, in order (see StatusTexts)
  std::string Output;               // standard output and error
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The status texts that arrived through the pipe, split at their "[Status]" headers.
std::vector<std::string> SplitStatusTexts(const std::string& stream) {
  std::vector<std::string> texts;
  const std::string header = "[Status]";
  for (size_t at = stream.find(header); at != std::string::npos;) {
    const size_t next = stream.find(header, at + header.size());
    texts.push_back(stream.substr(at, next == std::string::npos ? next : next - at));
    at = next;
  }
  return texts;
}

// Starts orvowave with `args` and the extra environment entries `env` ("NAME=value"), its
// standard output and error going to `output_file`; the process id, or 0 when it did not start.
pid_t StartOrvowave(const std::vector<std::string>& args, const std::vector<std::string>& env,
                    const fs::path& output_file) {
  std::vector<std::string> argv_text = {ORVOWAVE_EXECUTABLE};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "ORVO_TEST_", 10) != 0) env_text.emplace_back(*e);
  }
  env_text.insert(env_text.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, ORVOWAVE_EXECUTABLE, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << ORVOWAVE_EXECUTABLE << ": " << std::strerror(spawned);
    return 0;
  }
  return pid;
}

// Waits for `pid` for at most `limit` (killing it then, as a hung job is a failure); its exit
// code, -1 when it did not exit normally.
int WaitExitCode(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(600)) {
  if (pid <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "orvowave did not end within " << limit.count() << " s";
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wait_status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

TRun RunOrvowave(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const fs::path& output_file) {
  TRun run;
  run.ExitCode = WaitExitCode(StartOrvowave(args, env, output_file));
  run.Output = ReadFile(output_file);
  return run;
}

// Debug builds of orvowave log every status text they write (status.ini itself is replaced
// whole, so it keeps only the last); other builds show only the last.
#ifdef ORVO_TEST_HOOKS
constexpr bool kEveryStatusSeen = true;
#else
constexpr bool kEveryStatusSeen = false;
#endif

// The status texts of a job that logged them to `log` and left `status_file`.
std::vector<std::string> StatusTexts(const fs::path& log, const fs::path& status_file) {
  if (kEveryStatusSeen) return SplitStatusTexts(ReadFile(log));
  if (!fs::exists(status_file)) return {};
  return {ReadFile(status_file)};
}

// "Phase Percent" of every status text, the progress within "analysing" left out (see
// AnalysingPercents).
std::vector<std::string> Phases(const std::vector<std::string>& status) {
  std::vector<std::string> phases;
  for (const std::string& text : status) {
    const IniDocument doc = ParseIni(text);
    const std::string phase = IniReadString(doc, "Status", "Phase", "?") + " " +
                              IniReadString(doc, "Status", "Percent", "?");
    if (phase.rfind("analysing ", 0) == 0 && !phases.empty() &&
        phases.back().rfind("analysing ", 0) == 0) {
      continue;
    }
    phases.push_back(phase);
  }
  return phases;
}

// The Percent of every "analysing" text after the first.
std::vector<int> AnalysingPercents(const std::vector<std::string>& status) {
  std::vector<int> percents;
  for (const std::string& text : status) {
    const IniDocument doc = ParseIni(text);
    if (IniReadString(doc, "Status", "Phase", "") == "analysing") {
      percents.push_back(IniReadInteger(doc, "Status", "Percent", -1));
    }
  }
  if (!percents.empty()) percents.erase(percents.begin());
  return percents;
}

// The phases of a job against `expected`; when not every status text is seen, its last one.
void ExpectPhases(const std::vector<std::string>& status,
                  const std::vector<std::string>& expected) {
  if (kEveryStatusSeen) {
    EXPECT_EQ(Phases(status), expected);
  } else {
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(Phases(status).back(), expected.back());
  }
}

std::string LastStatusError(const std::vector<std::string>& status) {
  return status.empty() ? "(no status)"
                        : IniReadString(ParseIni(status.back()), "Status", "Error", "?");
}

std::vector<std::string> KeysOf(const IniDocument& doc) {
  std::vector<std::string> keys;
  for (const IniSection& s : doc.Sections) {
    for (const IniEntry& e : s.Entries) keys.push_back(s.Name + "." + e.Key);
  }
  return keys;
}

std::string ResultValue(const IniDocument& doc, const char* key) {
  return IniReadString(doc, "Result", key, "(missing)");
}

const std::vector<double> kAstigComaNm = {0, 0, 0, 40, 0, 0, 0, -30};

// A small measurement with the usual camera noise: 3 images with seeing tilt.
TSimParams SmallSet(int images = 3) {
  TSimParams p = DefaultSimParams();
  p.Geometry.Width = 480;
  p.Geometry.Height = 480;
  p.Geometry.PupilX = 241.3;
  p.Geometry.PupilY = 236.8;
  p.Geometry.PupilR = 200;
  p.ZernikeNm = kAstigComaNm;
  p.Images = images;
  p.TiltJitterNm = 40;
  return p;
}

class BatchJob : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ =
        fs::temp_directory_path() / ("orvo_batch_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    out_ = dir_ / "out";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The simulated set in folder "set"; its pupil is entered by hand as the simulation has it,
  // so the figures are those of the whole simulated pupil.
  fs::path WriteSet(const TSimParams& p) {
    const TSimSetFiles files = WriteSimulatedSet(p, (dir_ / "set").string());
    const fs::path set = dir_ / "set" / files.SetFile;
    IniDocument doc = LoadIniFile(set);
    IniWrite(doc, "Options", "PupilManual", "1");
    IniWrite(doc, "Options", "PupilX", std::to_string(p.Geometry.PupilX));
    IniWrite(doc, "Options", "PupilY", std::to_string(p.Geometry.PupilY));
    IniWrite(doc, "Options", "PupilR", std::to_string(p.Geometry.PupilR));
    SaveIniFile(doc, set);
    return set;
  }

  // Runs a batch job with `args` into out/, with every status text it writes.
  TRun RunBatch(std::vector<std::string> args, std::vector<std::string> env = {}) {
    fs::create_directories(out_);
    const fs::path log = dir_ / "status.log";
    fs::remove(log);
    env.push_back("ORVO_TEST_STATUS_LOG=" + log.string());
    args.push_back("--out=" + out_.string());
    args.push_back("--batch");
    TRun run = RunOrvowave(args, env, dir_ / "output.txt");
    run.Status = StatusTexts(log, out_ / "status.ini");
    return run;
  }

  TRun RunJob(const fs::path& set, const std::vector<std::string>& extra_args = {},
              const std::vector<std::string>& env = {}) {
    std::vector<std::string> args = {"--job=" + set.string()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return RunBatch(args, env);
  }

  IniDocument Result() const { return LoadIniFile(out_ / "result.ini"); }

  fs::path dir_;
  fs::path out_;
};

const std::vector<std::string> kResultKeys = {
    "Result.Contract",    "Result.Module",   "Result.Version",      "Result.Status",
    "Result.Reliability", "Result.Warnings", "Result.WavelengthNm", "Result.DiameterMm",
    "Result.Surface",     "Result.RmsNm",    "Result.PvNm",         "Result.Strehl",
    "Result.RmsUncNm",    "Result.Time",     "Result.Set",          "Files.Wft",
    "Files.Protocol"};

// General format with at most 10 significant digits, "." as the separator.
bool IsGeneralNumber(const std::string& text) {
  static const std::regex number(R"(-?(\d+)(\.(\d+))?(e[-+]\d+)?)");
  std::smatch m;
  if (!std::regex_match(text, m, number)) return false;
  std::string digits = m[1].str() + m[3].str();
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  return digits.size() <= 10;
}

// The wavefront file as the map it holds [waves], row 0 first, and its trailer lines.
struct TWft {
  int Width = 0;
  int Height = 0;
  std::vector<double> Values;
  std::vector<std::string> Trailer;
};

TWft ReadWft(const fs::path& path) {
  TWft wft;
  std::istringstream in(ReadFile(path));
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) {
    EXPECT_TRUE(!line.empty() && line.back() == '\r') << "line without CR LF: " << line;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  if (lines.size() < 2) return wft;
  wft.Width = std::stoi(lines[0]);
  wft.Height = std::stoi(lines[1]);
  const size_t cells = static_cast<size_t>(wft.Width) * static_cast<size_t>(wft.Height);
  if (lines.size() < 2 + cells) return wft;
  for (size_t k = 0; k < cells; ++k) wft.Values.push_back(std::stod(lines[2 + k]));
  wft.Trailer.assign(lines.begin() + 2 + static_cast<long>(cells), lines.end());
  return wft;
}

TEST_F(BatchJob, SimulatedSetGivesTheTruthInEveryOutput) {
  const TSimParams p = SmallSet();
  const fs::path set = WriteSet(p);
  // A host that is gone does not stop a batch job: it runs to its end.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);

  const TRun run = RunJob(set, {"--parent-pid=" + std::to_string(gone)});
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  ExpectPhases(run.Status, {"loading 0", "analysing 30", "writing 90", "done 100"});
  EXPECT_EQ(LastStatusError(run.Status), "");

  const IniDocument result = Result();
  std::vector<std::string> keys = kResultKeys;
  for (int j = 1; j < 28; ++j) {  // order 6 without piston, in ANSI order
    const TZernikeNM nm = ZernikeNM(j);
    keys.push_back("Zernike.Z" + std::to_string(nm.n) + "_" + std::to_string(nm.m));
  }
  EXPECT_EQ(KeysOf(result), keys);
  EXPECT_EQ(ResultValue(result, "Contract"), "1");
  EXPECT_EQ(ResultValue(result, "Module"), "OrvoWave");
  EXPECT_EQ(ResultValue(result, "Version"), ProgramVersion());
  EXPECT_EQ(ResultValue(result, "Status"), "ok");
  EXPECT_TRUE(
      std::regex_match(ResultValue(result, "Reliability"), std::regex("LOW|LIMITED|NORMAL|HIGH")));
  EXPECT_EQ(ResultValue(result, "WavelengthNm"), "632.8");
  EXPECT_EQ(ResultValue(result, "DiameterMm"), "200");
  EXPECT_EQ(ResultValue(result, "Surface"), "0");
  for (const char* key : {"RmsNm", "PvNm", "Strehl", "RmsUncNm"}) {
    EXPECT_TRUE(IsGeneralNumber(ResultValue(result, key)))
        << key << "=" << ResultValue(result, key);
  }
  EXPECT_TRUE(std::regex_match(ResultValue(result, "Time"),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  EXPECT_EQ(ResultValue(result, "Set"), set.string());
  EXPECT_EQ(IniReadString(result, "Files", "Wft", ""), "wavefront.wft");
  EXPECT_EQ(IniReadString(result, "Files", "Protocol", ""), "protocol.txt");

  // Defocus is removed by the set's options; piston and the seeing tilts always are.
  const TSimWavefrontStats truth = SimWavefrontStats(MakeSimWavefront(p.ZernikeNm), 0);
  const double pv = IniReadNumber(result, "Result", "PvNm", NAN);
  const double rms = IniReadNumber(result, "Result", "RmsNm", NAN);
  EXPECT_NEAR(pv / truth.PvNoDefocusNm, 1, 0.03) << pv << " nm against " << truth.PvNoDefocusNm;
  EXPECT_NEAR(rms / truth.RmsNoDefocusNm, 1, 0.03) << rms << " nm against " << truth.RmsNoDefocusNm;
  const double strehl = IniReadNumber(result, "Result", "Strehl", NAN);
  const double rms_waves = truth.RmsNoDefocusNm / 632.8;
  EXPECT_NEAR(strehl, std::exp(-std::pow(2 * M_PI * rms_waves, 2)), 0.02);

  // The protocol with CR LF lines, its pictures (three images: the stability picture too) and
  // the PDF made from them.
  const std::string protocol = ReadFile(out_ / "protocol.txt");
  EXPECT_GT(protocol.size(), 500u);
  EXPECT_EQ(protocol.substr(protocol.size() - 2), "\r\n");
  EXPECT_EQ(protocol.find("\n"), protocol.find("\r\n") + 1);
  for (const char* name : {"MAP", "PSF", "MTF", "PROFILE", "ZERNIKE", "SPOTS", "STABILITY"}) {
    const std::string png = ReadFile(out_ / ("protocol_" + std::string(name) + ".png"));
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << name;
  }
  const std::string pdf = ReadFile(out_ / "protocol.pdf");
  EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
  EXPECT_NE(pdf.find("%%EOF"), std::string::npos);
  EXPECT_GT(pdf.size(), 20000u) << "the PDF should hold the pictures";

  // The wavefront file against the simulated wavefront without piston, tilt and defocus, cell
  // by cell: this also holds its orientation (row 0 the top of the pupil).
  const TWft wft = ReadWft(out_ / "wavefront.wft");
  ASSERT_EQ(wft.Width, 256);
  ASSERT_EQ(wft.Height, 256);
  ASSERT_EQ(wft.Values.size(), 256u * 256u);
  EXPECT_EQ(wft.Trailer, (std::vector<std::string>{
                             "outside ellipse 127.5000000000 127.5000000000 127.5000000000 "
                             "127.5000000000",
                             "DIAM 200.0000000000", "ROC 3200.0000000000", "Lambda 632.8000000000",
                             "Do Not use null1"}));
  std::vector<double> shown = p.ZernikeNm;
  shown[1] = shown[2] = shown[4] = 0;
  const TSimWavefront expected = MakeSimWavefront(shown);
  double sum_diff = 0, sum_diff2 = 0, lo = 1e9, hi = -1e9;
  int inside = 0;
  for (int row = 0; row < 256; ++row) {
    for (int col = 0; col < 256; ++col) {
      const double x = (col + 0.5) / 128 - 1, y = 1 - (row + 0.5) / 128;
      if (x * x + y * y > 0.95 * 0.95) continue;  // the rim cells may lie outside the mask
      const double nm = wft.Values[static_cast<size_t>(row * 256 + col)] * 632.8;
      const double d = nm - SimWavefrontValue(expected, x, y);
      sum_diff += d;
      sum_diff2 += d * d;
      lo = std::min(lo, nm);
      hi = std::max(hi, nm);
      ++inside;
    }
  }
  ASSERT_GT(inside, 40000);
  const double mean = sum_diff / inside;
  const double diff_rms = std::sqrt(std::max(0.0, sum_diff2 / inside - mean * mean));
  EXPECT_LT(diff_rms, 0.05 * truth.RmsNoDefocusNm);
  EXPECT_LE(hi - lo, pv * 1.0001) << "the map inside the rim cannot exceed the result's PV";
}

// A set that subtracts the test stand's wavefront: the stand measured alone by one job, its
// wavefront.wft named in the next set by a path relative to that set; the job's figures are
// those of the optics alone and its protocol says what was subtracted.
TEST_F(BatchJob, SetThatSubtractsTheStandGivesTheOpticsAlone) {
  const std::vector<double> optics = {0, 0, 0, 40};
  const std::vector<double> stand = {0, 0, 0, 0, 0, 0, 0, -30, 0, 25};
  TSimParams p = SmallSet();
  p.ZernikeNm = stand;
  const TRun alone = RunJob(WriteSet(p));
  ASSERT_EQ(alone.ExitCode, 0) << alone.Output;
  fs::rename(out_, dir_ / "stand");

  p.ZernikeNm = {0, 0, 0, 40, 0, 0, 0, -30, 0, 25};
  const fs::path set = WriteSet(p);
  IniDocument doc = LoadIniFile(set);
  IniWrite(doc, "Options", "SubtractSystem", "1");
  IniWrite(doc, "Options", "SystemFile", "../stand/wavefront.wft");
  SaveIniFile(doc, set);
  const TRun run = RunJob(set);
  ASSERT_EQ(run.ExitCode, 0) << run.Output;

  const TSimWavefrontStats truth = SimWavefrontStats(MakeSimWavefront(optics), 0);
  const double rms = IniReadNumber(Result(), "Result", "RmsNm", NAN);
  EXPECT_NEAR(rms / truth.RmsNoDefocusNm, 1, 0.03) << rms << " nm against " << truth.RmsNoDefocusNm;
  const std::string protocol = ReadFile(out_ / "protocol.txt");
  EXPECT_NE(protocol.find("\r\nSYSTEM WAVEFRONT SUBTRACTED\r\nFile: " +
                          fs::weakly_canonical(dir_ / "stand" / "wavefront.wft").string() + "\r\n"),
            std::string::npos)
      << protocol;
}

TEST_F(BatchJob, StopFileBeforeTheStartStopsTheJobBeforeTheSetOpens) {
  fs::create_directories(out_);
  std::ofstream(out_ / "stop").put('\n');
  std::ofstream(out_ / "result.ini") << "[Result]\r\nStatus=ok\r\n";
  // The set does not exist: a job that opened it would end with 2.
  const TRun run = RunJob(dir_ / "missing.shset");
  EXPECT_EQ(run.ExitCode, 4) << run.Output;
  ExpectPhases(run.Status, {"loading 0", "stopped 100"});
  EXPECT_EQ(LastStatusError(run.Status), "");
  const IniDocument result = Result();
  EXPECT_EQ(KeysOf(result), kResultKeys);
  EXPECT_EQ(ResultValue(result, "Status"), "stopped");
  EXPECT_EQ(ResultValue(result, "Warnings"), "");
  EXPECT_EQ(ResultValue(result, "RmsNm"), "");
  EXPECT_EQ(ResultValue(result, "PvNm"), "");
  EXPECT_EQ(ResultValue(result, "Set"), (dir_ / "missing.shset").string());
  EXPECT_EQ(IniReadString(result, "Files", "Wft", "?"), "");
}

// Jobs that fail before any output: the job code, the phases and the text the host reads.
TEST_F(BatchJob, SetThatCannotBeOpenedEndsWithCode2) {
  const std::string long_name = "/" + std::string(4990, 'n') + ".shset";
  struct Case {
    const char* name;
    fs::path job;
  };
  // A FIFO would block a reader forever and /dev/zero fill its memory: both are refused at once.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.shset").c_str(), 0644), 0);
  const Case cases[] = {{"missing set", dir_ / "missing.shset"},
                        {"5000-character path", dir_.string() + long_name},
                        {"no set file given", ""},
                        {"a folder", dir_},
                        {"a FIFO", dir_ / "fifo.shset"},
                        {"a device", "/dev/zero"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out_);
    const TRun run = c.job.empty() ? RunBatch({}) : RunJob(c.job);
    EXPECT_EQ(run.ExitCode, 2) << run.Output;
    ExpectPhases(run.Status, {"loading 0", "failed 100"});
    const std::string warning = "set not opened: " + c.job.string();
    EXPECT_EQ(LastStatusError(run.Status), warning);
    const IniDocument result = Result();
    EXPECT_EQ(ResultValue(result, "Status"), "failed");
    EXPECT_EQ(ResultValue(result, "Warnings"), warning);
    EXPECT_EQ(ResultValue(result, "Set"), c.job.string());
  }
}

// Sets that open but cannot be analysed end with code 1 and say why in Warnings.
TEST_F(BatchJob, FailedAnalysisEndsWithCode1AndItsReason) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& set)> spoil;
    std::string warning;  // a regular expression; the result's own error comes first, else the
                          // status line's text
  };
  const Case cases[] = {
      {"images that do not exist",
       [](const fs::path& set) {
         fs::remove(set.parent_path() / "image_01.png");
         fs::remove(set.parent_path() / "image_02.png");
       },
       "No measurement image could be evaluated: image_01\\.png: File not found: "
       "/.+/image_01\\.png; "
       "image_02\\.png: File not found: /.+/image_02\\.png"},
      {"images of another size than the reference",
       [](const fs::path& set) {
         QImage small(320, 240, QImage::Format_Grayscale8);
         small.fill(20);
         ASSERT_TRUE(
             small.save(QString::fromStdString((set.parent_path() / "image_01.png").string())));
         ASSERT_TRUE(
             small.save(QString::fromStdString((set.parent_path() / "image_02.png").string())));
       },
       "No measurement image could be evaluated: image_01\\.png: image 320x240 differs from the "
       "reference 480x480; image_02\\.png: image 320x240 differs from the reference 480x480"},
      {"a reference image that is a text file",
       [](const fs::path& set) {
         std::ofstream(set.parent_path() / "reference.png") << "not an image\n";
       },
       "Reference image: Cannot read reference\\.png: .+"},
      {"a pupil too small to fit",
       [](const fs::path& set) {
         IniDocument doc = LoadIniFile(set);
         IniWrite(doc, "Options", "PupilR", "40");
         SaveIniFile(doc, set);
       },
       "Only \\d+ lenslets inside the pupil\\."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "set");
    fs::remove_all(out_);
    const fs::path set = WriteSet(SmallSet(2));
    c.spoil(set);
    const TRun run = RunJob(set);
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    ExpectPhases(run.Status, {"loading 0", "analysing 30", "failed 100"});
    const IniDocument result = Result();
    EXPECT_EQ(ResultValue(result, "Status"), "failed");
    const std::string warning = ResultValue(result, "Warnings");
    EXPECT_TRUE(std::regex_match(warning, std::regex(c.warning))) << warning;
    EXPECT_EQ(LastStatusError(run.Status), warning);
    EXPECT_EQ(ResultValue(result, "PvNm"), "");
    EXPECT_FALSE(fs::exists(out_ / "protocol.txt"));
  }
}

// An output that cannot be written fails the job with code 3, whichever output it is, after
// every other output was written; the result.ini of an earlier job never survives.
TEST_F(BatchJob, OutputThatCannotBeWrittenEndsWithCode3) {
  const fs::path set = WriteSet(SmallSet(1));
  const std::vector<std::string> outputs = {"protocol.txt", "protocol.pdf", "wavefront.wft",
                                            "result.json"};
  for (const std::string blocked :
       {"protocol.txt", "protocol.pdf", "wavefront.wft", "result.json.tmp", "result.ini.tmp"}) {
    SCOPED_TRACE(blocked);
    fs::remove_all(out_);
    // A folder (not empty, so it cannot be removed) where the job writes a file; as root,
    // permissions would not stop the write.
    fs::create_directories(out_ / blocked / "keep");
    std::ofstream(out_ / "result.ini") << "[Result]\r\nStatus=ok\r\n";
    const TRun run = RunJob(set);
    EXPECT_EQ(run.ExitCode, 3) << run.Output;
    ExpectPhases(run.Status,
                 {"loading 0", "analysing 30", "writing 90", "failed 100", "failed 100"});
    const std::string error = LastStatusError(run.Status);
    EXPECT_EQ(error.rfind("outputs not written: ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::strlen("outputs not written: ")) << "the reason is missing";
    if (blocked == "result.ini.tmp") {
      EXPECT_FALSE(fs::exists(out_ / "result.ini")) << "the earlier job's result is still there";
    } else {
      const IniDocument result = Result();
      EXPECT_EQ(ResultValue(result, "Status"), "failed");
      EXPECT_EQ(ResultValue(result, "Warnings"), error);
    }
    for (const std::string& output : outputs) {
      // The PDF is made from the text protocol, so it goes with it.
      const bool lost = output == blocked || output + ".tmp" == blocked ||
                        (blocked == "protocol.txt" && output == "protocol.pdf");
      EXPECT_EQ(fs::is_regular_file(out_ / output), !lost) << output;
    }
  }

  // An output folder below a regular file cannot even be made; the host learns it from the
  // exit code alone.
  std::ofstream(dir_ / "file") << "x";
  const TRun run =
      RunOrvowave({"--job=" + set.string(), "--out=" + (dir_ / "file" / "out").string(), "--batch"},
                  {}, dir_ / "output.txt");
  EXPECT_EQ(run.ExitCode, 3) << run.Output;
}

// A later job with fewer images draws fewer pictures; those of the earlier job must not pass
// for its own, nor stay after a job that failed, just as its result files do not.
TEST_F(BatchJob, PicturesAndResultsOfAnEarlierJobAreRemoved) {
  ASSERT_EQ(RunJob(WriteSet(SmallSet(3))).ExitCode, 0);
  EXPECT_TRUE(fs::exists(out_ / "protocol_STABILITY.png"));
  EXPECT_TRUE(fs::exists(out_ / "result.json"));

  fs::remove_all(dir_ / "set");
  fs::remove(out_ / "status.ini");
  const fs::path one = WriteSet(SmallSet(1));
  ASSERT_EQ(RunJob(one).ExitCode, 0);
  EXPECT_TRUE(fs::exists(out_ / "protocol_MAP.png"));
  EXPECT_FALSE(fs::exists(out_ / "protocol_STABILITY.png"));

  fs::remove(out_ / "status.ini");
  fs::remove(one.parent_path() / "image_01.png");
  ASSERT_EQ(RunJob(one).ExitCode, 1);
  for (const char* name : {"protocol_MAP.png", "protocol_SPOTS.png", "result.json"}) {
    EXPECT_FALSE(fs::exists(out_ / name)) << name;
  }
}

// What Python's json module reads from result.json, one fact a line: "figure <key> <value>",
// "term <n> <m> <coef> <sigma> <waves> <circle> <removed>", "title <JSON text>",
// "image <used> <JSON text>", "files <names>", "reliability <level>".
constexpr char kReadResultJson[] = R"(import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    doc = json.load(f)
for key in ("pv_nm", "pv_unc_nm", "rms_nm", "rms_unc_nm", "strehl", "strehl_unc"):
    print("figure", key, repr(doc["figures"][key]))
for t in doc["zernike"]["terms"]:
    print("term", t["n"], t["m"], repr(t["coef_nm"]), repr(t["sigma_nm"]), repr(t["waves"]),
          repr(t["circle_nm"]), int(t["removed"]))
print("title", json.dumps(doc["title"]))
for image in doc["images"]:
    print("image", int(image["used"]), json.dumps(image["file"]))
print("files", " ".join(sorted(doc["files"])))
print("reliability", doc["reliability"]["level"])
)";

// Runs Python 3 on `script` with one argument; its output, and false when it failed.
bool RunPython(const fs::path& script, const fs::path& argument, std::string& output) {
  const std::string command =
      "/usr/bin/python3 '" + script.string() + "' '" + argument.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  return ::pclose(pipe) == 0;
}

// The protocol's number after `label` on the line that starts with it.
double ProtocolNumber(const std::string& protocol, const std::string& label) {
  const size_t at = protocol.find("\r\n" + label);
  if (at == std::string::npos) return NAN;
  return std::stod(protocol.substr(at + 2 + label.size()));
}

TEST_F(BatchJob, ResultJsonHoldsTheProtocolsNumbersAndSurvivesHostileTexts) {
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3 to read the JSON with";
  const fs::path set = WriteSet(SmallSet(3));
  // Quotes, a backslash, control characters and bytes that are no UTF-8, in the title and in an
  // image's file name.
  const std::string title = "Mirror \"A\" \\ 1\t\x01 \xff\xfe end";
  const std::string hostile = "im\"a\\ge\x01\xff.png";
  fs::rename(set.parent_path() / "image_03.png", set.parent_path() / hostile);
  IniDocument doc = LoadIniFile(set);
  IniWrite(doc, "SHSet", "Title", title);
  IniWrite(doc, "Image3", "File", hostile);
  SaveIniFile(doc, set);
  const TRun run = RunJob(set);
  ASSERT_EQ(run.ExitCode, 0) << run.Output;

  const fs::path script = dir_ / "read_result.py";
  std::ofstream(script) << kReadResultJson;
  std::string output;
  ASSERT_TRUE(RunPython(script, out_ / "result.json", output)) << output;

  const std::string protocol = ReadFile(out_ / "protocol.txt");
  const IniDocument ini = Result();
  std::istringstream lines(output);
  std::string line;
  int terms = 0;
  std::vector<std::string> images;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    const std::string rest = line.substr(std::min(line.size(), kind.size() + 1));
    if (kind == "figure") {
      std::string key;
      double value = NAN;
      fields >> key >> value;
      // The protocol rounds to one decimal (three for the Strehl ratio).
      const std::map<std::string, std::pair<std::string, double>> shown = {
          {"pv_nm", {"Wavefront PV: ", 0.05}},
          {"rms_nm", {"Wavefront RMS: ", 0.05}},
          {"strehl", {"Strehl (Marechal): ", 0.0005}},
          {"pv_unc_nm", {"", 0}},
          {"rms_unc_nm", {"", 0}},
          {"strehl_unc", {"", 0}}};
      const auto& [label, half_step] = shown.at(key);
      if (!label.empty()) {
        EXPECT_NEAR(value, ProtocolNumber(protocol, label), half_step + 1e-9) << key;
      }
      if (key == "rms_nm" || key == "pv_nm" || key == "strehl" || key == "rms_unc_nm") {
        const char* ini_key = key == "rms_nm"   ? "RmsNm"
                              : key == "pv_nm"  ? "PvNm"
                              : key == "strehl" ? "Strehl"
                                                : "RmsUncNm";
        EXPECT_NEAR(value, IniReadNumber(ini, "Result", ini_key, NAN),
                    1e-9 * std::max(1.0, std::fabs(value)))
            << key;
      }
    } else if (kind == "term") {
      int n = 0, m = 0, removed = 0;
      double coef = NAN, sigma = NAN, waves = NAN, circle = NAN;
      fields >> n >> m >> coef >> sigma >> waves >> circle >> removed;
      ++terms;
      // The protocol's table row of the same term: coef, sigma and circle fit with two
      // decimals, waves with four.
      const std::string row = "\r\n" + std::to_string(n) + "\t" + std::to_string(m) + "\t";
      const size_t at = protocol.find(row);
      ASSERT_NE(at, std::string::npos) << row;
      std::istringstream cells(protocol.substr(at + 2, protocol.find("\r\n", at + 2) - at - 2));
      std::vector<std::string> cell;
      for (std::string c; std::getline(cells, c, '\t');) cell.push_back(c);
      ASSERT_GE(cell.size(), 7u);
      EXPECT_NEAR(coef, std::stod(cell[3]), 0.005 + 1e-9) << row;
      EXPECT_NEAR(sigma, std::stod(cell[4]), 0.005 + 1e-9) << row;
      EXPECT_NEAR(waves, std::stod(cell[5]), 0.00005 + 1e-12) << row;
      EXPECT_NEAR(circle, std::stod(cell[6]), 0.005 + 1e-9) << row;
      EXPECT_EQ(removed == 1, cell.size() > 7 && cell[7] == "removed") << row;
      // result.ini's [Zernike] holds the same term with ten significant digits.
      const std::string value =
          IniReadString(ini, "Zernike", "Z" + std::to_string(n) + "_" + std::to_string(m), "");
      const size_t semicolon = value.find("; ");
      ASSERT_NE(semicolon, std::string::npos) << value;
      EXPECT_NEAR(std::stod(value), coef, 1e-9 * std::max(1.0, std::fabs(coef)));
      EXPECT_NEAR(std::stod(value.substr(semicolon + 2)), sigma, 1e-9 * std::max(1.0, sigma));
    } else if (kind == "title") {
      // Python's own escapes: the quotes and the backslash kept, the control characters
      // escaped, every byte that is no UTF-8 replaced by U+FFFD.
      EXPECT_EQ(rest, R"("Mirror \"A\" \\ 1\t\u0001 \ufffd\ufffd end")");
    } else if (kind == "image") {
      images.push_back(rest);
    } else if (kind == "files") {
      std::vector<std::string> present;
      for (const auto& entry : fs::directory_iterator(out_)) {
        const std::string name = entry.path().filename().string();
        if (name != "status.ini" && name != "result.ini" && name != "result.json" &&
            name != "orvowave.lock") {
          present.push_back(name);
        }
      }
      std::sort(present.begin(), present.end());
      std::string joined;
      for (const std::string& name : present) joined += (joined.empty() ? "" : " ") + name;
      EXPECT_EQ(rest, joined);
    } else if (kind == "reliability") {
      EXPECT_EQ(rest, ResultValue(ini, "Reliability"));
    }
  }
  EXPECT_EQ(terms, 27);
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0].substr(0, 2), "1 ");
  EXPECT_TRUE(images[2].ends_with(R"(/im\"a\\ge\u0001\ufffd.png")")) << images[2];
}

TEST_F(BatchJob, UncaughtExceptionEndsWithCode1AndExceptionFile) {
#ifndef ORVO_TEST_HOOKS
  GTEST_SKIP() << "only debug builds of orvowave can be made to raise an uncaught exception";
#endif
  const fs::path set = WriteSet(SmallSet(1));
  const TRun run = RunJob(set, {}, {"ORVO_TEST_THROW_AT=Analysing"});
  EXPECT_EQ(run.ExitCode, 1) << run.Output;
  const std::string error =
      "unexpected error: std::runtime_error: injected failure at \"Analysing...\"";
  const std::string exception = ReadFile(out_ / "exception.txt");
  EXPECT_EQ(exception.substr(0, exception.find("\r\n")), error) << exception;
  EXPECT_NE(exception.find("\r\n"), std::string::npos) << "no back-trace lines";
  ASSERT_FALSE(run.Status.empty());
  EXPECT_EQ(Phases(run.Status).back(), "failed 100");
  EXPECT_EQ(LastStatusError(run.Status), error);
  const IniDocument result = Result();
  EXPECT_EQ(ResultValue(result, "Status"), "failed");
  EXPECT_EQ(ResultValue(result, "Warnings"), error);
  EXPECT_EQ(ResultValue(result, "Set"), set.string());
}

// A process id that surely names no running process: a child that has already ended.
int EndedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return static_cast<int>(child);
}

// Interactive host jobs open their set in the window and report "open"; when the host has
// ended, the window closes at the watch's next tick without asking, a set-up job saving its set
// into the job first.
TEST_F(BatchJob, InteractiveJobsCloseWhenTheHostHasEnded) {
  const fs::path set = WriteSet(SmallSet());
  const std::vector<std::string> env = {"ORVO_CONFIG_DIR=" + (dir_ / "config").string(),
                                        "QT_QPA_PLATFORM=offscreen"};
  const std::string parent = "--parent-pid=" + std::to_string(EndedProcess());
  const std::string set_text = ReadFile(set);
  const auto old_time = fs::last_write_time(set) - std::chrono::hours(1);
  fs::last_write_time(set, old_time);

  const TRun run = RunOrvowave({"--job=" + set.string(), "--out=" + out_.string(), parent}, env,
                               dir_ / "output.txt");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_EQ(IniReadString(LoadIniFile(out_ / "status.ini"), "Status", "Phase", "?"), "open");
  EXPECT_FALSE(fs::exists(out_ / "result.ini"));
  EXPECT_EQ(fs::last_write_time(set), old_time);
  EXPECT_EQ(ReadFile(set), set_text);

  const TRun setup =
      RunOrvowave({"--job=" + set.string(), "--out=" + out_.string(), "--setup", parent}, env,
                  dir_ / "output.txt");
  EXPECT_EQ(setup.ExitCode, 0) << setup.Output;
  EXPECT_NE(fs::last_write_time(set), old_time);  // saved into the job on closing
  EXPECT_TRUE(IniHasSection(LoadIniFile(set), "Sensor"));
}

// The scripted test-set run opens, analyses and prints, leaves its files and says how it ended;
// it wins over a job given beside it.
TEST_F(BatchJob, TestSetRunLeavesItsFilesAndItsCode) {
  const fs::path set = WriteSet(SmallSet());
  const std::vector<std::string> env = {"ORVO_CONFIG_DIR=" + (dir_ / "config").string(),
                                        "QT_QPA_PLATFORM=offscreen"};
  const TRun run =
      RunOrvowave({"--test-set=" + set.string() + ";" + out_.string() + ";pdf",
                   "--job=" + set.string(), "--out=" + (dir_ / "job").string(), "--batch"},
                  env, dir_ / "output.txt");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  for (const char* file : {"tab-sensor.png", "tab-images.png", "tab-result.png", "protocol.txt",
                           "protocol_MAP.png", "wavefront.wft", "protocol-print.pdf"}) {
    EXPECT_TRUE(fs::is_regular_file(out_ / file)) << file;
  }
  EXPECT_EQ(ReadFile(out_ / "test-set.txt"), "code=0\r\nmessage=done\r\n");
  EXPECT_EQ(ReadFile(out_ / "protocol-print.pdf").rfind("%PDF", 0), 0u);
  EXPECT_FALSE(fs::exists(dir_ / "job"));
  EXPECT_FALSE(fs::exists(dir_ / "config" / "OrvoWave.cfg"));  // a scripted run saves no settings

  const fs::path missing = dir_ / "missing.shset";
  const TRun not_opened = RunOrvowave({"--test-set=" + missing.string() + ";" + out_.string()}, env,
                                      dir_ / "output.txt");
  EXPECT_EQ(not_opened.ExitCode, 2) << not_opened.Output;
  EXPECT_EQ(ReadFile(out_ / "test-set.txt"),
            "code=2\r\nmessage=set not opened: " + missing.string() + "\r\n");
}

// Every file in `folder` (not below it) with its size.
std::map<std::string, uintmax_t> FilesIn(const fs::path& folder) {
  std::map<std::string, uintmax_t> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files[entry.path().filename().string()] = entry.is_regular_file() ? entry.file_size() : 0;
  }
  return files;
}

// What status.ini says now, as a host polling it reads it: "Phase Percent".
std::string PolledPhase(const fs::path& status_file) {
  const IniDocument doc = LoadIniFile(status_file);
  return IniReadString(doc, "Status", "Phase", "") + " " +
         IniReadString(doc, "Status", "Percent", "");
}

// A stop file that appears during the analysis ends the job with code 4 and leaves the folder
// of a stopped job: result.ini "stopped", phase "stopped", none of the outputs. How soon it ends
// is measured by bench/stop_latency.cpp.
TEST_F(BatchJob, StopFileDuringTheAnalysisEndsWithCode4) {
  const fs::path set = WriteSet(SmallSet(40));
  fs::create_directories(out_);
  const fs::path log = dir_ / "status.log";
  const pid_t job = StartOrvowave({"--job=" + set.string(), "--out=" + out_.string(), "--batch"},
                                  {"ORVO_TEST_STATUS_LOG=" + log.string()}, dir_ / "output.txt");
  // As a host would: poll status.ini, and ask for the stop once the analysis runs.
  std::string phase;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (phase.rfind("analysing", 0) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    phase = PolledPhase(out_ / "status.ini");
    ASSERT_TRUE(phase == " " || phase == "loading 0" || phase.rfind("analysing", 0) == 0) << phase;
  }
  std::ofstream(out_ / "stop").put('\n');
  EXPECT_EQ(WaitExitCode(job), 4) << ReadFile(dir_ / "output.txt");

  const std::vector<std::string> status = StatusTexts(log, out_ / "status.ini");
  ExpectPhases(status, {"loading 0", "analysing 30", "stopped 100"});
  EXPECT_EQ(LastStatusError(status), "");
  const IniDocument result = Result();
  EXPECT_EQ(KeysOf(result), kResultKeys);
  EXPECT_EQ(ResultValue(result, "Status"), "stopped");
  EXPECT_EQ(ResultValue(result, "Set"), set.string());
  EXPECT_EQ(ResultValue(result, "RmsNm"), "");
  std::vector<std::string> names;
  for (const auto& [name, size] : FilesIn(out_)) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"orvowave.lock", "result.ini", "status.ini", "stop"}));
}

// During "analysing" the percent moves on with the images evaluated, from 30 up to at most
// 90, never back, and the phases around it stay as they are.
TEST_F(BatchJob, PercentMovesWithTheImagesDuringTheAnalysis) {
  if (!kEveryStatusSeen) GTEST_SKIP() << "only debug builds of orvowave log every status text";
  const fs::path set = WriteSet(SmallSet(40));
  const auto start = std::chrono::steady_clock::now();
  const TRun run = RunJob(set);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  ExpectPhases(run.Status, {"loading 0", "analysing 30", "writing 90", "done 100"});
  const std::vector<int> percents = AnalysingPercents(run.Status);
  ASSERT_FALSE(percents.empty()) << "no progress in " << seconds << " s";
  EXPECT_GT(percents.front(), 30);
  EXPECT_LE(percents.back(), 90);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()) &&
              std::adjacent_find(percents.begin(), percents.end()) == percents.end())
      << ::testing::PrintToString(percents);
  // At most one text every 250 ms.
  EXPECT_LE(static_cast<double>(percents.size()), seconds / 0.25 + 1);
}

// Two jobs on one output folder: the second ends at once with code 3 and names the first,
// writing nothing there, and the first's files are all its own. Then twice two jobs started
// at the same moment: one runs, the other gives way.
TEST_F(BatchJob, SecondJobOnTheSameFolderGivesWayAndTouchesNothing) {
  const fs::path set_a = WriteSet(SmallSet(3));
  const fs::path set_b = set_a.parent_path() / "other.shset";
  IniDocument doc = LoadIniFile(set_a);
  IniWrite(doc, "SHSet", "Title", "the other job");
  SaveIniFile(doc, set_b);
  const auto start_job = [&](const fs::path& set, const std::string& name) {
    fs::remove(dir_ / (name + ".log"));
    return StartOrvowave({"--job=" + set.string(), "--out=" + out_.string(), "--batch"},
                         {"ORVO_TEST_STATUS_LOG=" + (dir_ / (name + ".log")).string()},
                         dir_ / (name + ".txt"));
  };

  fs::create_directories(out_);
  const pid_t first = start_job(set_a, "first");
  while (!fs::exists(out_ / "status.ini"))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto second_start = std::chrono::steady_clock::now();
  const int second = WaitExitCode(start_job(set_b, "second"));
  const double second_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - second_start).count();
  EXPECT_EQ(second, 3);
  // Qt may write its own warnings before.
  const std::string said = ReadFile(dir_ / "second.txt");
  EXPECT_TRUE(said.ends_with("output folder in use by process " + std::to_string(first) + "\n"))
      << said;
  EXPECT_EQ(ReadFile(dir_ / "second.log"), "") << "the second job wrote a status";
  EXPECT_LT(second_s, 30) << "the second job waited for the first";
  EXPECT_EQ(WaitExitCode(first), 0) << ReadFile(dir_ / "first.txt");
  EXPECT_EQ(PolledPhase(out_ / "status.ini"), "done 100");
  EXPECT_EQ(ResultValue(Result(), "Set"), set_a.string());
  EXPECT_EQ(ReadFile(out_ / "protocol.txt").find("the other job"), std::string::npos);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(out_);
    fs::create_directories(out_);
    const pid_t a = start_job(set_a, "a");
    const pid_t b = start_job(set_b, "b");
    const int code_a = WaitExitCode(a);
    const int code_b = WaitExitCode(b);
    ASSERT_EQ(std::min(code_a, code_b), 0);
    ASSERT_EQ(std::max(code_a, code_b), 3);
    const bool a_ran = code_a == 0;
    EXPECT_EQ(ReadFile(dir_ / (a_ran ? "b.log" : "a.log")), "");
    EXPECT_EQ(ResultValue(Result(), "Set"), (a_ran ? set_a : set_b).string());
    EXPECT_EQ(ReadFile(out_ / "protocol.txt").find("the other job") != std::string::npos, !a_ran);
    EXPECT_EQ(PolledPhase(out_ / "status.ini"), "done 100");
  }
}

// A full disk ends the job with code 3, and no file is left empty or half written under its
// final name, nor any temporary file.
TEST_F(BatchJob, FullDiskEndsWithCode3AndLeavesNoEmptyOrTemporaryFile) {
  const fs::path set = WriteSet(SmallSet(1));
  const testing::TSmallDisk disk(out_, 64);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  const TRun run = RunJob(set);
  EXPECT_EQ(run.ExitCode, 3) << run.Output;
  ASSERT_FALSE(run.Status.empty());
  for (const auto& [name, size] : FilesIn(out_)) {
    EXPECT_GT(size, 0u) << name;
    EXPECT_FALSE(name.ends_with(".tmp")) << name;
  }
  // The phase a host reads is whole: "failed" when there was room for it, else the one before.
  const std::string phase = PolledPhase(out_ / "status.ini");
  EXPECT_TRUE(phase == "failed 100" || phase == "writing 90") << phase;
  if (kEveryStatusSeen) {
    const std::string error = LastStatusError(run.Status);
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
  }
}

// A batch job without an output folder still ends with its job code and writes nothing.
TEST_F(BatchJob, BatchJobWithoutAnOutputFolder) {
  const TRun no_out = RunOrvowave(
      {"--job=" + (dir_ / "missing.shset").string(), "--out=", "--batch"}, {}, dir_ / "output.txt");
  EXPECT_EQ(no_out.ExitCode, 2) << no_out.Output;
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(dir_), {}),
            std::vector<fs::path>{dir_ / "output.txt"});
}

}  // namespace
}  // namespace orvo
