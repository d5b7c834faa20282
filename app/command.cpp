/*
 * Holds the options, checks and status mapping that commands share. A check that refuses goes
 * through fail, which fills the caller's Fault and returns false. planRuntime works differently:
 * it hands back a path and an error text, and leaves checking the plan to its caller.
 */
#include "app/command.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "mesh/triangles.h"
#include "meshio/point_cache.h"
#include "preview/png.h"
#include "session/deformer.h"

namespace skerrow::app {

std::string versionLine() { return std::string("skerrow ") + SKERROW_VERSION; }

CLI::App* addCommand(CLI::App& app, const std::string& name, const std::string& description) {
  CLI::App* command = app.add_subcommand(name, description);
  // Otherwise CLI11 itself would throw on a leftover argument during the parse.
  command->allow_extras();
  return command;
}

void addCommonOptions(CLI::App* command, bool* quiet) {
  command->add_flag("-q,--quiet", *quiet, "Print nothing but errors");
  command->footer(kExitStatusHelp);
  command->set_version_flag("--version", versionLine());
}

void addThreadsOption(CLI::App* command, int* threads) {
  // The range is tested only on a value that was given, so a caller's default of 0 stands while a
  // typed 0 is refused.
  command->add_option("--threads", *threads, "Worker threads (default all cores)")
      ->check(CLI::Range(1, 4096).description(""))
      ->type_name("N");
}

ThreadLimit::ThreadLimit(int threads) {
  // Zero or less creates no control, so TBB keeps its own limit. When several controls are alive,
  // the smallest limit applies.
  if (threads > 0)
    control_ = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                     static_cast<std::size_t>(threads));
}

std::string shortNumber(double value) {
  char text[32];
  // For example, 0.123456 gives 0.1235 and 1234567 gives 1.235e+06, well within the buffer.
  std::snprintf(text, sizeof text, "%.4g", value);
  return text;
}

bool fail(Fault* fault, int status, std::string message) {
  *fault = {status, std::move(message)};
  return false;
}

bool checkDrawnInputs(bool anyCache, const std::string& geometry, const std::string& overlay,
                      Fault* fault) {
  if (anyCache && geometry.empty())
    return failFacelessCache("", "them with --geometry TOPOLOGY.obj", fault);
  // Only a place for cacheFormatOf to write; the test below uses just its return value.
  meshio::CacheFormat format;
  if (!overlay.empty() && meshio::cacheFormatOf(overlay, &format))
    return fail(fault, kExitUsage, "--overlay " + overlay + ": the overlay is an OBJ file");
  return true;
}

bool failFacelessCache(const std::string& named, const std::string& give, Fault* fault) {
  return fail(fault, kExitUsage,
              (named.empty() ? "" : named + ": ") + "a point cache holds no faces: give " + give);
}

bool checkPictureName(const std::string& option, const std::string& path, Fault* fault) {
  if (preview::isPngName(path)) return true;
  return fail(fault, kExitUsage,
              option + " " + path + ": pictures are written as PNG, so the name must end in .png");
}

bool failNoFaces(const std::string& option, const std::string& picture, const std::string& mesh,
                 Fault* fault) {
  return fail(fault, kExitInput, noFacesToDraw(mesh) + ", for " + option + " " + picture);
}

std::string planRuntime(const std::string& given, files::FilePlan* plan, std::string* error) {
  // On failure the empty path is still listed, and `error` is left for the caller: runDemo passes
  // both on to setUpNode after checking the plan.
  const std::string plugin = session::pluginOf(given, error);
  plan->addInput(given.empty() ? "the plug-in" : "--plugin", plugin);
  plan->addInput("the host library", session::hostLibrary());
  return plugin;
}

int exitStatusOf(const files::PlanFault& fault) {
  switch (fault.kind) {
    case files::PlanFault::Kind::None:
      return kExitSuccess;
    case files::PlanFault::Kind::NotReadable:
      return kExitInput;
    case files::PlanFault::Kind::Clash:
      return kExitUsage;
    case files::PlanFault::Kind::NotWritable:
      return kExitOutput;
  }
  // Reached only by a value outside the enumerators above, which then counts as an output failure
  // and not as success.
  return kExitOutput;
}

int exitStatusOf(run::LoopFault fault) {
  switch (fault) {
    case run::LoopFault::None:
      return kExitSuccess;
    case run::LoopFault::Input:
      return kExitInput;
    case run::LoopFault::Evaluation:
      return kExitEvaluation;
    case run::LoopFault::Output:
      return kExitOutput;
  }
  return kExitOutput;
}

}  // namespace skerrow::app
