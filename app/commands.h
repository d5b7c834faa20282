#pragma once
// The skerrow program's commands and their exit statuses.

#include <string>

namespace skerrow::app {

enum ExitStatus {
  kExitSuccess = 0,     // every frame written
  kExitEvaluation = 1,  // the node failed an evaluation
  kExitUsage = 2,       // a bad command line or option value
  kExitInput = 3,       // an input file is missing, unreadable or malformed
  kExitOutput = 4,      // an output file or directory cannot be written
  kExitPlugin = 5,      // the plug-in cannot be found, loaded or set up
};

struct WrapOptions {
  std::string restDriver;
  std::string driver;
  std::string geometry;
  std::string output;
  std::string frames;  // empty: one evaluation, file names taken as they are
  std::string envelope = "1";
  std::string weights;
  std::string useTransform = "on";
  std::string autoRebind = "on";
  std::string geometryMatrix;
  std::string driverMatrix;
  std::string restDriverMatrix;
  std::string plugin;
  bool quiet = false;
};

struct DemoOptions {
  std::string output = "skerrow-demo";
  int frames = 24;
  std::string plugin;
  bool quiet = false;
};

int runWrap(const WrapOptions& options);
int runDemo(const DemoOptions& options);

}  // namespace skerrow::app
