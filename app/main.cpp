// The skerrow program: deforms OBJ meshes through the skerrowDeformer
// plug-in, loaded and driven the way the host does it.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "commands.h"

namespace {

std::string oneLine(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  using skerrow::app::DemoOptions;
  using skerrow::app::WrapOptions;

  CLI::App app{"Deforms OBJ meshes by a driver mesh through the skerrowDeformer plug-in.",
               "skerrow"};
  app.set_version_flag("--version", std::string("skerrow ") + SKERROW_VERSION);
  app.require_subcommand(1);

  WrapOptions wrap;
  CLI::App* wrapCommand =
      app.add_subcommand("wrap", "Deform a geometry by a driver mesh, once or once per frame.");
  wrapCommand->add_option("--rest-driver", wrap.restDriver, "Driver mesh in its rest pose")
      ->required()
      ->type_name("FILE");
  wrapCommand
      ->add_option("--driver", wrap.driver,
                   "Driver mesh in its current pose; with --frames, a run of # stands for the "
                   "frame number")
      ->required()
      ->type_name("FILE");
  wrapCommand->add_option("--geometry", wrap.geometry, "Mesh to deform")
      ->required()
      ->type_name("FILE");
  wrapCommand
      ->add_option("--output", wrap.output,
                   "Deformed mesh; with --frames, a run of # stands for the frame number")
      ->required()
      ->type_name("FILE");
  wrapCommand->add_option("--frames", wrap.frames, "Evaluate frames FIRST to LAST in order")
      ->type_name("FIRST-LAST");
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
  wrapCommand->add_option("--auto-rebind", wrap.autoRebind, "Bind again at every evaluation")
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
  wrapCommand->add_flag("--quiet", wrap.quiet, "No progress or summary line");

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
  demoCommand->add_flag("--quiet", demo.quiet, "Print nothing but errors");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    std::string command = "skerrow";
    for (const CLI::App* sub : app.get_subcommands()) command += " " + sub->get_name();
    std::fprintf(stderr, "%s: %s (see %s --help)\n", command.c_str(), oneLine(e.what()).c_str(),
                 command.c_str());
    return skerrow::app::kExitUsage;
  }
  if (wrapCommand->parsed()) return skerrow::app::runWrap(wrap);
  return skerrow::app::runDemo(demo);
}
