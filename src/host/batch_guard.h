#pragma once

// The guard of a host batch job: whatever ends the job unexpectedly still leaves the host a
// failed status and result and the exit code 1.

#include <exception>
#include <string>

#include "host/contract.h"

namespace orvo {

// Only for an active batch contract with an output folder: makes HandleBatchException the
// handler of exceptions that nothing catches (std::terminate) and catches the crash signals
// SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT. A crash writes status.ini and result.ini
// ("failed", "unexpected error: SIGSEGV: invalid memory access"), the error line and a raw
// back-trace into exception.txt, and ends the process with exit code 1. `version` is the text
// result.ini carries. Calling it again takes the new contract.
void InstallBatchGuard(const TOrvoContract& contract, const std::string& module,
                       const std::string& version);

// Writes exception.txt ("unexpected error: " + class + ": " + message, the address the error
// was raised at and the call stack), result.ini with Status "failed" and the phase "failed",
// then ends the process with exit code 1. Without an installed guard it only prints the error
// line to stderr before ending. A second call while one runs ends the process at once.
[[noreturn]] void HandleBatchException(std::exception_ptr error);

// "unexpected error: " + the exception's class name + ": " + its message.
std::string UnexpectedErrorText(std::exception_ptr error);

}  // namespace orvo
