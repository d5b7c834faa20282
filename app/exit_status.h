#pragma once
// The skerrow program's exit statuses.

namespace skerrow::app {

enum ExitStatus {
  kExitSuccess = 0,     // every frame written (or skipped)
  kExitEvaluation = 1,  // the node failed an evaluation, or memory ran out
  kExitUsage = 2,       // a bad command line or option value, or an output on an input
  kExitInput = 3,       // an input file is missing, unreadable or malformed
  kExitOutput = 4,      // an output cannot be written, or is not a regular file
  kExitPlugin = 5,      // the plug-in cannot be found, loaded or set up
  // 128 + N: stopped by signal N (SIGINT, SIGTERM, SIGHUP)
};

// The statuses as --help and the README list them.
constexpr const char* kExitStatusHelp =
    "Exit status: 0 done, 1 an evaluation failed or memory ran out, 2 bad command line (or an "
    "output that is an input), 3 bad or missing input, 4 output not writable or not a regular "
    "file, 5 plug-in problem, 128+N stopped by signal N (frames written so far stay).";

}  // namespace skerrow::app
