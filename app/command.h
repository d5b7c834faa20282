#pragma once
// What every command shares: its standard options, the exit statuses of
// the libraries' faults, and the thread cap.

#include <tbb/global_control.h>

#include <memory>
#include <string>

#include "app/exit_status.h"
#include "files/file_plan.h"
#include "run/frame_loop.h"

namespace CLI {
class App;
}

namespace skerrow::app {

// The program's version line, "skerrow 0.3".
std::string versionLine();

// A subcommand of `app`. Arguments no option takes are kept for the
// command to refuse, naming the first.
CLI::App* addCommand(CLI::App& app, const std::string& name, const std::string& description);
// The options every command has, after its own: -q, and --version; and the
// exit statuses at the end of its help.
void addCommonOptions(CLI::App* command, bool* quiet);

// --threads N, 1 to 4096; 0 (not given) leaves all cores.
void addThreadsOption(CLI::App* command, int* threads);

// --threads N: at most N worker threads while it lives; 0 leaves all cores.
class ThreadLimit {
 public:
  explicit ThreadLimit(int threads);

 private:
  std::unique_ptr<tbb::global_control> control_;
};

// A number in a message: up to four significant digits.
std::string shortNumber(double value);

// A fault that ends a command: its exit status and its one line.
struct Fault {
  int status = kExitSuccess;
  std::string message;
};
// Sets `fault`; false, for the caller to return.
bool fail(Fault* fault, int status, std::string message);

// The faults of the command line that the commands drawing meshes share:
// point caches without --geometry for their faces, and an --overlay that
// is not an OBJ file.
bool checkDrawnInputs(bool anyCache, const std::string& geometry, const std::string& overlay,
                      Fault* fault);
// A point cache given with no mesh for its faces: `named` is its option and
// file (empty for a command's inputs), `give` says whose faces to give with
// which option. False, for the caller to return.
bool failFacelessCache(const std::string& named, const std::string& give, Fault* fault);

// A picture option's file must be named as PNG ("x.png"), which is what is
// written.
bool checkPictureName(const std::string& option, const std::string& path, Fault* fault);

// The plug-in the run loads (`given` by --plugin, or the one beside the
// program) and the host library the program runs on, listed as inputs of
// `plan`, so that no command writes over what every command needs to
// start. The plug-in's path; empty, with `error` saying why, when there
// is none.
std::string planRuntime(const std::string& given, files::FilePlan* plan, std::string* error);

// A mesh with no faces, which the picture `option` names asks to draw: a
// bad input, named by its file. False, for the caller to return.
bool failNoFaces(const std::string& option, const std::string& picture, const std::string& mesh,
                 Fault* fault);

int exitStatusOf(const files::PlanFault& fault);
int exitStatusOf(run::LoopFault fault);

}  // namespace skerrow::app
