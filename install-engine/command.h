// Runs one external program to its end under a time limit and an optional cancellation, and
// turns every way it can end into either its output text or one of the engine's errors.
//
// The child gets one fresh file in the temporary directory (named by a new UUID) as both standard
// output and standard error, so the two streams interleave in the order it writes them; its
// standard input, environment and working directory are the installer's, no other descriptor
// of the installer's is open in it, its signal mask is empty and its signal handlers the defaults. The arguments go to the program as they are, without a
// shell. The call blocks the calling thread until the child has ended, checking every 50 ms
// whether it has, whether `cancellation` (nullptr: the run cannot be cancelled) is set, and
// whether `timeLimit` seconds have passed since it started. A child that is cancelled or passes
// the limit gets SIGTERM, and SIGKILL 2 seconds later if it is still running; the child is always
// waited for, and the output file is removed on every path once it has been opened.
//
// Results and errors (the tool name is the executable's last path component):
// - exit status 0: the last 16,384 bytes of output as UTF-8, ill-formed sequences as U+FFFD;
// - any other status (or death by a signal): InstallerFailure "<tool>: " + that same text;
// - cancellation set before the start (no child is started) or while the child runs:
//   CancellationError;
// - time limit passed: InstallerFailure "작업 시간이 초과됐습니다: <tool>", or CancellationError when
//   the cancellation was set by the time the child had ended;
// - the output file cannot be created or read, the child cannot be started: std::system_error.
// Several runs may go on at once on different threads.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "install-engine/cancellation.h"

namespace engine::Command {

inline constexpr double kDefaultTimeLimit = 120.0;

std::string run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                const Cancellation* cancellation = nullptr, double timeLimit = kDefaultTimeLimit);

}  // namespace engine::Command
