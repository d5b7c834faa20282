// The skerrow program: deforms OBJ meshes through the skerrowDeformer
// plug-in, loaded and driven the way the host does it.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "commands.h"
#include "interrupts.h"
#include "preview_command.h"

namespace {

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
                 first.substr(0, first.find('=')).c_str(), name.c_str());
  else
    std::fprintf(stderr, "%s: unexpected argument '%s' (see %s --help)\n", name.c_str(),
                 first.c_str(), name.c_str());
  return true;
}

// A run touches several hundred megabytes once; with 4 KB pages that is
// some hundred thousand page faults, a good part of the first frame's time.
// glibc backs large allocations with huge pages when told so at start-up,
// so the program starts itself again once with that setting.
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

}  // namespace

static int runProgram(int argc, char** argv) {
  using skerrow::app::DemoOptions;
  using skerrow::app::WrapOptions;
  // Before any thread exists, so every thread inherits the blocked signals.
  skerrow::app::handleInterruptions();

  CLI::App app{"Deforms OBJ meshes by a driver mesh through the skerrowDeformer plug-in.",
               "skerrow"};
  app.set_version_flag("--version", std::string("skerrow ") + SKERROW_VERSION);
  app.require_subcommand(1);
  app.footer(skerrow::app::kExitStatusHelp);

  WrapOptions wrap;
  CLI::App* wrapCommand =
      app.add_subcommand("wrap", "Deform a geometry by a driver mesh, once or once per frame.");
  wrapCommand->add_option("--rest-driver", wrap.restDriver, "Driver mesh in its rest pose")
      ->required()
      ->type_name("FILE");
  wrapCommand
      ->add_option("--driver", wrap.driver,
                   "Driver mesh in its current pose: an OBJ file (with --frames, a name with "
                   "a frame field: a run of #, %d or %0Nd), or a .pc2/.mdd point cache of "
                   "every frame")
      ->required()
      ->type_name("FILE");
  wrapCommand->add_option("--geometry", wrap.geometry, "Mesh to deform")
      ->required()
      ->type_name("FILE");
  wrapCommand
      ->add_option("--output", wrap.output,
                   "Deformed mesh: an OBJ file per frame (named as for --driver), or one "
                   ".pc2/.mdd point cache of all frames")
      ->required()
      ->type_name("FILE");
  wrapCommand
      ->add_option("--frames", wrap.frames,
                   "Frames to evaluate, in order: N, A-B, A-BxSTEP, or a comma-separated list of "
                   "these (negative frames allowed); with a driver cache, default every sample")
      ->type_name("LIST");
  wrapCommand->add_option("--envelope", wrap.envelope, "Blend of the deformation")
      ->type_name("X")
      ->capture_default_str();
  wrapCommand
      ->add_option("--weights", wrap.weights,
                   "Whitespace-separated weights, one per geometry vertex (default all 1)")
      ->type_name("FILE");
  wrapCommand
      ->add_option("--use-transform", wrap.useTransform,
                   "Bind and deform in world space through the geometry's matrix")
      ->check(CLI::IsMember({"on", "off"}).description(""))
      ->type_name("on|off")
      ->capture_default_str();
  wrapCommand
      ->add_option("--auto-rebind", wrap.autoRebind,
                   "Bind again at every evaluation (the same result within a run, only slower)")
      ->check(CLI::IsMember({"on", "off"}).description(""))
      ->type_name("on|off")
      ->capture_default_str();
  const char* matrixHelp =
      " local-to-world matrix: 16 numbers row by row, translation in the last row (default "
      "identity)";
  wrapCommand
      ->add_option("--geometry-matrix", wrap.geometryMatrix, std::string("Geometry's") + matrixHelp)
      ->type_name("M");
  wrapCommand
      ->add_option("--driver-matrix", wrap.driverMatrix, std::string("Driver's") + matrixHelp)
      ->type_name("M");
  wrapCommand
      ->add_option("--rest-driver-matrix", wrap.restDriverMatrix,
                   std::string("Rest driver's") + matrixHelp)
      ->type_name("M");
  wrapCommand
      ->add_option("--plugin", wrap.plugin,
                   "Plug-in library (default: skerrowDeformer.so beside the program, then in "
                   "../lib)")
      ->type_name("PATH");
  wrapCommand
      ->add_option("--normals", wrap.normals,
                   "rotate: keep the file's vn lines and normal indices, each normal turned "
                   "with the surface around the corners that use it; drop: leave vn lines and "
                   "normal indices out")
      ->check(CLI::IsMember({"rotate", "drop"}).description(""))
      ->type_name("rotate|drop")
      ->capture_default_str();
  wrapCommand->add_flag("--skip-existing", wrap.skipExisting,
                        "Leave every frame whose output file exists alone (outputs are written "
                        "whole, so an existing one is complete)");
  wrapCommand->add_option("--threads", wrap.threads, "Worker threads (default all cores)")
      ->check(CLI::Range(1, 4096).description(""))
      ->type_name("N");
  wrapCommand->add_option("--fps", wrap.fps, "Frames per second of MDD caches (time = frame / fps)")
      ->check(CLI::PositiveNumber.description(""))
      ->type_name("X")
      ->capture_default_str();
  wrapCommand
      ->add_option("--preview", wrap.preview,
                   "Also draw the first, middle and last frames evaluated, the driver over "
                   "each, into this PNG")
      ->type_name("FILE");
  wrapCommand->add_flag("-q,--quiet", wrap.quiet, "Print nothing but errors");
  wrapCommand->footer(skerrow::app::kExitStatusHelp);
  wrapCommand->set_version_flag("--version", std::string("skerrow ") + SKERROW_VERSION);
  wrapCommand->allow_extras();

  DemoOptions demo;
  CLI::App* demoCommand = app.add_subcommand(
      "demo", "Run a procedural scene through the plug-in and write it out as OBJ files.");
  demoCommand->add_option("--output", demo.output, "Directory for the files")
      ->type_name("DIR")
      ->capture_default_str();
  demoCommand->add_option("--frames", demo.frames, "Number of frames")
      ->check(CLI::Range(1, 100000))
      ->type_name("N")
      ->capture_default_str();
  demoCommand->add_option("--plugin", demo.plugin, "Plug-in library")->type_name("PATH");
  demoCommand->add_option("--threads", demo.threads, "Worker threads (default all cores)")
      ->check(CLI::Range(1, 4096).description(""))
      ->type_name("N");
  demoCommand->add_flag("-q,--quiet", demo.quiet, "Print nothing but errors");
  demoCommand->footer(skerrow::app::kExitStatusHelp);
  demoCommand->set_version_flag("--version", std::string("skerrow ") + SKERROW_VERSION);
  demoCommand->allow_extras();

  skerrow::app::PreviewOptions preview;
  CLI::App* previewCommand = skerrow::app::addPreviewCommand(app, &preview);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    // An unknown option explains a missing value or option better than
    // the complaint it causes.
    for (const CLI::App* command : {wrapCommand, demoCommand})
      if (command->parsed() && refuseLeftovers(app, *command)) return skerrow::app::kExitUsage;
    const std::string command = commandName(app);
    std::fprintf(stderr, "%s: %s (see %s --help)\n", command.c_str(), oneLine(e.what()).c_str(),
                 command.c_str());
    return skerrow::app::kExitUsage;
  }
  if (wrapCommand->parsed()) {
    if (refuseLeftovers(app, *wrapCommand)) return skerrow::app::kExitUsage;
    return skerrow::app::runWrap(wrap);
  }
  if (previewCommand->parsed()) {
    if (refuseLeftovers(app, *previewCommand)) return skerrow::app::kExitUsage;
    return skerrow::app::runPreview(preview);
  }
  if (refuseLeftovers(app, *demoCommand)) return skerrow::app::kExitUsage;
  return skerrow::app::runDemo(demo);
}

int main(int argc, char** argv) {
  restartWithHugePages(argv);
  // Caught here so that the stack unwinds: whatever was in flight removes
  // its temporary file on the way out.
  try {
    return runProgram(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("skerrow: out of memory\n", stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "skerrow: stopped: %s\n", e.what());
  }
  return skerrow::app::kExitEvaluation;
}
