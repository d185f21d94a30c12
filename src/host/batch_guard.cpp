#include "host/batch_guard.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <typeinfo>
#include <vector>

#include "common/platform_files.h"
#include "host/contract_files.h"

namespace orvo {

namespace {

constexpr char kTimePlaceholder[] = "0000-00-00 00:00:00";
constexpr size_t kTimeLength = sizeof kTimePlaceholder - 1;
constexpr int kMaxFrames = 64;

// The files a crash signal writes, prepared when the guard is installed, because a signal
// handler may not allocate, format or lock; only the time stamp is patched in.
struct TCrashFiles {
  int Signal = 0;
  std::string ErrorLine;  // with its line end
  std::string Status;
  size_t StatusTimeAt = 0;
  std::string Result;
  size_t ResultTimeAt = 0;
};

class TOrvoBatchGuard {
 public:
  std::string OutDir;
  std::string Module;
  std::string JobFile;
  std::string Version;
  bool Handling = false;

  // Everything below serves the crash signal handler.
  std::string StatusPath;
  std::string StatusTempPath;
  std::string ResultPath;
  std::string ResultTempPath;
  std::string ExceptionPath;
  long UtcOffsetSeconds = 0;  // of the local time when the guard was installed
  std::vector<TCrashFiles> Crashes;
  std::unique_ptr<char[]> SignalStack;
};

// Never freed: a crash during the program's exit must still find it.
std::atomic<TOrvoBatchGuard*> g_guard{nullptr};
volatile sig_atomic_t g_in_crash = 0;

struct TCrashSignal {
  int Signal;
  const char* Name;
  const char* Meaning;
};

constexpr TCrashSignal kCrashSignals[] = {
    {SIGSEGV, "SIGSEGV", "invalid memory access"},
    {SIGBUS, "SIGBUS", "bus error"},
    {SIGFPE, "SIGFPE", "arithmetic error"},
    {SIGILL, "SIGILL", "illegal instruction"},
    {SIGABRT, "SIGABRT", "aborted"},
};

std::string Demangled(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && text ? std::string(text.get()) : std::string(name);
}

// One frame of backtrace_symbols ("module(mangled+0x1f) [0x...]") with its name demangled.
std::string ReadableFrame(const std::string& frame) {
  const size_t open = frame.find('(');
  const size_t plus = frame.find('+', open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return frame;
  const std::string name = frame.substr(open + 1, plus - open - 1);
  return frame.substr(0, open + 1) + Demangled(name.c_str()) + frame.substr(plus);
}

// Frames of the C++ run time (throw, terminate) and of the sanitizers' wrappers around it.
bool IsRunTimeFrame(void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
  const std::string module = info.dli_fname;
  return module.find("libstdc++") != std::string::npos ||
         module.find("libgcc_s") != std::string::npos ||
         module.find("libasan") != std::string::npos ||
         module.find("libubsan") != std::string::npos;
}

// The address the exception was raised at and the call stack below it, one line each. For an
// exception that nothing caught, the stack still holds the throw: past this handler's own
// frames come the run time's terminate and throw frames, and then the code that raised it.
std::string BackTraceText() {
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  int first = 1;  // frame 0 is this function
  while (first < count && !IsRunTimeFrame(frames[first])) ++first;
  if (first == count) {
    first = 1;  // called from a catch: the stack of the caller is all there is
  } else {
    while (first < count && IsRunTimeFrame(frames[first])) ++first;
  }
  std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, count), std::free);
  char line[64];
  std::snprintf(line, sizeof line, "raised at %p\r\n",
                first < count ? frames[first] : static_cast<void*>(nullptr));
  std::string text = line;
  for (int i = first; i < count; ++i) {
    std::snprintf(line, sizeof line, "#%-2d ", i - first);
    text += line + (symbols ? ReadableFrame(symbols.get()[i]) : std::string("?")) + "\r\n";
  }
  return text;
}

// "yyyy-mm-dd hh:nn:ss" from the clock and a fixed UTC offset, with no call that could lock
// or allocate (the civil-date arithmetic of H. Hinnant's days_from_civil inverse).
void CrashTime(char* out, long utc_offset) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const long long t = static_cast<long long>(now.tv_sec) + utc_offset;
  long long days = t / 86400;
  long long secs = t % 86400;
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2);
  auto put = [&out](size_t at, long long value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
      out[at + i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
  };
  put(0, year, 4);
  put(5, month, 2);
  put(8, day, 2);
  put(11, secs / 3600, 2);
  put(14, secs / 60 % 60, 2);
  put(17, secs % 60, 2);
}

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void LeaveAfterTimeout(int) { ::_exit(1); }

// Only async-signal-safe calls from here on, on the prepared texts.
void CrashHandler(int signal) {
  if (g_in_crash) ::_exit(1);  // a fault inside the handler
  g_in_crash = 1;
  TOrvoBatchGuard* guard = g_guard.load();
  TCrashFiles* crash = nullptr;
  for (TCrashFiles& c : guard->Crashes) {
    if (c.Signal == signal) crash = &c;
  }
  if (crash == nullptr) ::_exit(1);
  char time[kTimeLength];
  std::memcpy(time, kTimePlaceholder, kTimeLength);
  CrashTime(time, guard->UtcOffsetSeconds);
  std::memcpy(crash->Status.data() + crash->StatusTimeAt, time, kTimeLength);
  std::memcpy(crash->Result.data() + crash->ResultTimeAt, time, kTimeLength);

  WriteAll(STDERR_FILENO, crash->ErrorLine.data(), crash->ErrorLine.size());
  const int trace =
      ::open(guard->ExceptionPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (trace >= 0) WriteAll(trace, crash->ErrorLine.data(), crash->ErrorLine.size());
  // Both replaced whole, as always: the host never reads a half file, even of a crash.
  int ignored = 0;
  ReplaceFileSteps(guard->ResultPath.c_str(), guard->ResultTempPath.c_str(), guard->OutDir.c_str(),
                   crash->Result, ignored);
  ReplaceFileSteps(guard->StatusPath.c_str(), guard->StatusTempPath.c_str(), guard->OutDir.c_str(),
                   crash->Status, ignored);

  // The stack walk is the one step that might hang in a broken process; the alarm ends it.
  if (trace >= 0) {
    struct sigaction alarm_action {};
    alarm_action.sa_handler = LeaveAfterTimeout;
    ::sigaction(SIGALRM, &alarm_action, nullptr);
    ::alarm(2);
    void* frames[kMaxFrames];
    ::backtrace_symbols_fd(frames, ::backtrace(frames, kMaxFrames), trace);
    ::close(trace);
  }
  ::_exit(1);
}

std::string PlaceholderText(const std::string& text, const std::string& key, size_t& at) {
  at = text.find(key + kTimePlaceholder);
  at = at == std::string::npos ? 0 : at + key.size();
  return text;
}

void PrepareCrashFiles(TOrvoBatchGuard& guard) {
  guard.StatusPath = guard.OutDir + "status.ini";
  guard.StatusTempPath = guard.StatusPath + ".tmp";
  guard.ResultPath = guard.OutDir + "result.ini";
  guard.ResultTempPath = guard.ResultPath + ".tmp";
  guard.ExceptionPath = guard.OutDir + "exception.txt";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  guard.UtcOffsetSeconds = localtime_r(&now, &local) != nullptr ? local.tm_gmtoff : 0;
  guard.Crashes.clear();
  for (const TCrashSignal& s : kCrashSignals) {
    const std::string error = std::string("unexpected error: ") + s.Name + ": " + s.Meaning;
    TOrvoContractResult result = InitContractResult(guard.Module, guard.Version);
    result.Warnings = error;
    result.SetFile = guard.JobFile;
    TCrashFiles c;
    c.Signal = s.Signal;
    c.ErrorLine = error + "\r\n";
    c.Status = PlaceholderText(ContractStatusText("failed", 100, error, kTimePlaceholder),
                               "\r\nTime=", c.StatusTimeAt);
    c.Result =
        PlaceholderText(ContractResultText(result, kTimePlaceholder), "\r\nTime=", c.ResultTimeAt);
    guard.Crashes.push_back(std::move(c));
  }
  // The first back-trace loads the unwinder, which a signal handler must not do.
  void* frames[4];
  ::backtrace(frames, 4);
}

void InstallCrashHandlers(TOrvoBatchGuard& guard) {
  // A stack of its own, so that a stack overflow can still be reported.
  const size_t stack_size = 256 * 1024;
  if (!guard.SignalStack) {
    guard.SignalStack = std::make_unique<char[]>(stack_size);
    stack_t stack{};
    stack.ss_sp = guard.SignalStack.get();
    stack.ss_size = stack_size;
    ::sigaltstack(&stack, nullptr);
  }
  struct sigaction action {};
  action.sa_handler = CrashHandler;
  sigemptyset(&action.sa_mask);
  // SA_NODEFER lets a fault inside the handler re-enter it and end the process with code 1.
  action.sa_flags = SA_ONSTACK | SA_NODEFER;
  for (const TCrashSignal& s : kCrashSignals) ::sigaction(s.Signal, &action, nullptr);
}

void OnTerminate() { HandleBatchException(std::current_exception()); }

}  // namespace

std::string UnexpectedErrorText(std::exception_ptr error) {
  std::string type = "std::terminate";
  std::string message = "called without an exception";
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      type = Demangled(typeid(e).name());
      message = e.what();
    } catch (...) {
      const std::type_info* info = abi::__cxa_current_exception_type();
      type = info != nullptr ? Demangled(info->name()) : "unknown";
      message = "not a standard exception";
    }
  }
  return "unexpected error: " + type + ": " + message;
}

void InstallBatchGuard(const TOrvoContract& contract, const std::string& module,
                       const std::string& version) {
  if (!contract.Active || !contract.Batch || contract.OutDir.empty()) return;
  TOrvoBatchGuard* guard = g_guard.load();
  if (guard == nullptr) guard = new TOrvoBatchGuard;
  guard->OutDir = contract.OutDir;
  guard->Module = module;
  guard->JobFile = contract.JobFile;
  guard->Version = version;
  PrepareCrashFiles(*guard);
  g_guard.store(guard);
  std::set_terminate(OnTerminate);
  InstallCrashHandlers(*guard);
}

void HandleBatchException(std::exception_ptr error) {
  TOrvoBatchGuard* guard = g_guard.load();
  if (guard != nullptr && guard->Handling) std::_Exit(1);
  const std::string text = UnexpectedErrorText(error);
  std::fprintf(stderr, "%s\n", text.c_str());
  if (guard == nullptr) std::_Exit(1);
  guard->Handling = true;
  try {
    std::ofstream out(guard->ExceptionPath, std::ios::binary | std::ios::trunc);
    out << text << "\r\n" << BackTraceText();
  } catch (...) {
  }
  try {
    TOrvoContractResult result = InitContractResult(guard->Module, guard->Version);
    result.Warnings = text;
    result.SetFile = guard->JobFile;
    std::string ignored;
    WriteContractResult(guard->OutDir, result, ignored);
    WriteContractStatus(guard->OutDir, "failed", 100, text);
  } catch (...) {
  }
  std::_Exit(1);
}

}  // namespace orvo
