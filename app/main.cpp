// The skerrow program: deforms OBJ meshes through the skerrowDeformer
// plug-in, loaded and driven the way the host does it.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "app/command.h"
#include "app/demo_command.h"
#include "app/exit_status.h"
#include "app/preview_command.h"
#include "app/tear_command.h"
#include "app/view_command.h"
#include "app/wrap_command.h"
#include "files/interrupts.h"
#include "meshio/text.h"

namespace {

using namespace skerrow::app;

std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string commandName(const CLI::App& app) {
  std::string command = "skerrow";
  for (const CLI::App* sub : app.get_subcommands()) command += " " + sub->get_name();
  return command;
}

// Arguments no option took: an unknown option is named as one.
bool refuseLeftovers(const CLI::App& app, const CLI::App& command) {
  const std::vector<std::string> left = command.remaining();
  if (left.empty()) return false;
  const std::string& first = left.front();
  const std::string name = commandName(app);
  if (first.size() > 1 && first[0] == '-')
    std::fprintf(stderr, "%s: unknown option %s (see %s --help)\n", name.c_str(),
                 skerrow::meshio::printable(first.substr(0, first.find('='))).c_str(),
                 name.c_str());
  else
    std::fprintf(stderr, "%s: unexpected argument '%s' (see %s --help)\n", name.c_str(),
                 skerrow::meshio::printable(first).c_str(), name.c_str());
  return true;
}

// A run touches several hundred megabytes once; with 4 KB pages that is
// some hundred thousand page faults, a good part of the first frame's time.
// glibc backs large allocations with huge pages when told so at start-up,
// so a run starts the program again once with that setting.
void restartWithHugePages(char** argv) {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  const std::string current = tunables ? tunables : "";
  if (current.find("glibc.malloc.hugetlb") != std::string::npos) return;
  const std::string wanted =
      current.empty() ? "glibc.malloc.hugetlb=1" : current + ":glibc.malloc.hugetlb=1";
  if (setenv("GLIBC_TUNABLES", wanted.c_str(), 1) != 0) return;
  execv("/proc/self/exe", argv);
  unsetenv("GLIBC_TUNABLES");  // no restart: go on as we are
  if (tunables) setenv("GLIBC_TUNABLES", tunables, 1);
}

int runProgram(int argc, char** argv) {
  // Before any thread exists, so every thread inherits the blocked signals.
  skerrow::files::handleInterruptions();

  CLI::App app{"Deforms OBJ meshes by a driver mesh through the skerrowDeformer plug-in.",
               "skerrow"};
  app.set_version_flag("--version", versionLine());
  app.require_subcommand(1);
  app.footer(kExitStatusHelp);
  // Every command, once: its options and how it runs.
  WrapOptions wrap;
  DemoOptions demo;
  PreviewOptions preview;
  InspectOptions inspect;
  ViewOptions view;
  const struct {
    CLI::App* command;
    std::function<int()> run;
  } commands[] = {
      {addWrapCommand(app, &wrap), [&] { return runWrap(wrap); }},
      {addDemoCommand(app, &demo), [&] { return runDemo(demo); }},
      {addPreviewCommand(app, &preview), [&] { return runPreview(preview); }},
      {addInspectCommand(app, &inspect), [&] { return runInspect(inspect); }},
      {addViewCommand(app, &view), [&] { return runView(view); }},
  };
  const auto refusedLeftovers = [&] {
    for (const auto& c : commands)
      if (c.command->parsed() && refuseLeftovers(app, *c.command)) return true;
    return false;
  };

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    // An unknown option explains a missing value or option better than
    // the complaint it causes.
    if (refusedLeftovers()) return kExitUsage;
    const std::string command = commandName(app);
    if (app.get_subcommands().empty() && argc > 1 && argv[1][0] != '-') {
      std::string names;
      for (const CLI::App* sub : app.get_subcommands({}))
        names += (names.empty() ? "" : ", ") + sub->get_name();
      std::fprintf(stderr,
                   "skerrow: unknown command %s; the commands are %s (see skerrow --help)\n",
                   skerrow::meshio::quote(argv[1]).c_str(), names.c_str());
      return kExitUsage;
    }
    std::fprintf(stderr, "%s: %s (see %s --help)\n", command.c_str(),
                 skerrow::meshio::printable(oneLine(e.what())).c_str(), command.c_str());
    return kExitUsage;
  }
  if (refusedLeftovers()) return kExitUsage;
  restartWithHugePages(argv);
  for (const auto& c : commands)
    if (c.command->parsed()) return c.run();
  return kExitUsage;  // require_subcommand(1) leaves none unparsed
}

}  // namespace

int main(int argc, char** argv) {
  // Caught here so that the stack unwinds: whatever was in flight removes
  // its temporary file on the way out.
  try {
    return runProgram(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("skerrow: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "skerrow: stopped: %s\n", e.what());
  }
  return kExitEvaluation;
}
