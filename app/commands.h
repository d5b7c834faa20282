#pragma once
// The skerrow program's commands and their exit statuses.

#include <string>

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

struct WrapOptions {
  std::string restDriver;
  std::string driver;
  std::string geometry;
  std::string output;
  std::string frames;  // empty: one evaluation (or every sample of a driver cache)
  std::string envelope = "1";
  std::string weights;
  std::string useTransform = "on";
  std::string autoRebind = "off";  // the geometry and rest driver stay fixed in a run
  std::string normals = "rotate";
  bool skipExisting = false;
  int threads = 0;  // 0: all cores
  double fps = 24.0;
  std::string geometryMatrix;
  std::string driverMatrix;
  std::string restDriverMatrix;
  std::string plugin;
  std::string preview;  // a PNG of the first, middle and last frames evaluated
  bool quiet = false;
};

struct DemoOptions {
  std::string output = "skerrow-demo";
  int frames = 24;
  std::string plugin;
  int threads = 0;
  bool quiet = false;
};

int runWrap(const WrapOptions& options);
int runDemo(const DemoOptions& options);

}  // namespace skerrow::app
