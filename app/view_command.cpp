// skerrow view: meshes, OBJ sequences and point caches shown in a browser
// page from a loopback server, or written out as the page's static files.

#include "app/view_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/command.h"
#include "files/atomic_file.h"
#include "files/file_plan.h"
#include "files/interrupts.h"
#include "meshio/frames.h"
#include "meshio/point_cache.h"
#include "meshio/text.h"
#include "session/console.h"
#include "viewer/server.h"
#include "viewer/view.h"

namespace skerrow::app {

namespace {

using meshio::plural;
using meshio::quote;

// What a name given on the command line stands for.
struct Expanded {
  std::vector<viewer::ViewInput> inputs;
  bool cache = false;
  bool sequence = false;
};

// One name as files of frames. A point cache is all its samples. Without
// --frames an OBJ name is one file as it is; with it, a name with a frame
// field stands for one file per frame, and one without is one file, which
// `stillAllowed` says may be (a cage that stands still) or not.
bool expandName(const std::string& option, const std::string& path, const std::vector<int>& frames,
                bool stillAllowed, Expanded* expanded, Fault* fault) {
  const std::string named = option.empty() ? path : option + " " + path;
  viewer::ViewInput input;
  input.path = path;
  input.cache = meshio::cacheFormatOf(path, &input.format);
  expanded->cache = input.cache;
  meshio::FramePattern pattern;
  std::string why;
  if (input.cache) {
    expanded->inputs.push_back(input);
    return true;
  }
  if (!meshio::parseFramePattern(path, &pattern, &why)) {
    if (frames.empty()) {
      expanded->inputs.push_back(input);
      return true;
    }
    return fail(fault, kExitUsage, named + ": " + why);
  }
  if (frames.empty()) {
    std::error_code ignored;
    if (pattern.hasFrameField() && !std::filesystem::exists(path, ignored))
      return fail(fault, kExitInput,
                  named +
                      ": no such file; a name with a frame field stands for a sequence: give "
                      "its frames with --frames LIST");
    expanded->inputs.push_back(input);
    return true;
  }
  if (!pattern.hasFrameField()) {
    if (stillAllowed) {
      expanded->inputs.push_back(input);
      return true;
    }
    return fail(fault, kExitUsage,
                quote(path) + " has no frame number field ('#', '%d' or '%0Nd') for --frames");
  }
  expanded->sequence = true;
  for (int frame : frames) {
    input.path = pattern.expand(frame);
    input.frame = frame;
    input.sequence = path;
    expanded->inputs.push_back(input);
  }
  return true;
}

// The cage over the mesh: an OBJ that stands still, or frames that move it
// (a sequence or a cache) on the faces of --overlay-geometry, which is also
// the rest driver of the tear colours.
bool expandOverlay(const ViewOptions& o, const std::vector<int>& frames,
                   viewer::ViewRequest* request, bool* sequence, Fault* fault) {
  if (o.overlay.empty()) {
    if (!o.overlayGeometry.empty())
      return fail(fault, kExitUsage,
                  "--overlay-geometry gives the faces of a moving --overlay, and there is none");
    return true;
  }
  meshio::CacheFormat format;
  if (!o.overlayGeometry.empty() && meshio::cacheFormatOf(o.overlayGeometry, &format))
    return fail(fault, kExitUsage,
                "--overlay-geometry " + o.overlayGeometry + ": the cage's faces are an OBJ file");
  Expanded cage;
  if (!expandName("--overlay", o.overlay, frames, /*stillAllowed=*/true, &cage, fault))
    return false;
  *sequence = cage.sequence;
  const bool moving = cage.cache || cage.sequence;
  if (!moving) {
    if (!o.overlayGeometry.empty())
      return fail(fault, kExitUsage,
                  "--overlay-geometry gives the faces of a moving --overlay (a cache, or a "
                  "sequence with --frames); " +
                      o.overlay + " stands still");
    request->overlay = o.overlay;
    return true;
  }
  if (cage.cache && o.overlayGeometry.empty())
    return failFacelessCache("--overlay " + o.overlay,
                             "the cage's with --overlay-geometry CAGE.obj", fault);
  if (request->color == viewer::ColorMeasure::Tear && o.overlayGeometry.empty())
    return fail(fault, kExitUsage,
                "--color tear binds to the rest driver: give it as --overlay-geometry CAGE.obj "
                "when --overlay moves");
  request->overlay = o.overlayGeometry.empty() ? cage.inputs[0].path : o.overlayGeometry;
  request->overlayFrames = std::move(cage.inputs);
  return true;
}

// The inputs as files of frames, in order, and what goes with them.
bool expandInputs(const ViewOptions& o, viewer::ViewRequest* request, Fault* fault) {
  std::vector<int> frames;
  std::string why;
  if (!o.frames.empty() && !meshio::parseFrameList(o.frames, &frames, &why))
    return fail(fault, kExitUsage, "--frames " + why);
  if (!o.color.empty() && !viewer::parseColorMeasure(o.color, &request->color))
    return fail(fault, kExitUsage, "--color " + o.color + " is not stretch or tear");
  if (request->color == viewer::ColorMeasure::Tear && o.overlay.empty())
    return fail(fault, kExitUsage,
                "--color tear is the risk of a binding to the rest driver: give it as --overlay "
                "CAGE.obj");
  bool anyCache = false;
  bool anySequence = false;
  for (const std::string& path : o.inputs) {
    Expanded expanded;
    if (!expandName("", path, frames, /*stillAllowed=*/false, &expanded, fault)) return false;
    anyCache = anyCache || expanded.cache;
    anySequence = anySequence || expanded.sequence;
    for (viewer::ViewInput& input : expanded.inputs) request->inputs.push_back(std::move(input));
  }
  bool anyOtherSequence = false;
  if (!o.compare.empty()) {
    Expanded compare;
    if (!expandName("--compare", o.compare, frames, /*stillAllowed=*/false, &compare, fault))
      return false;
    anyCache = anyCache || compare.cache;
    anyOtherSequence = compare.sequence;
    request->compare = std::move(compare.inputs);
  }
  bool cageSequence = false;
  if (!expandOverlay(o, frames, request, &cageSequence, fault)) return false;
  if (!frames.empty() && !anySequence && !anyOtherSequence && !cageSequence)
    return fail(fault, kExitUsage,
                "--frames names the frames of OBJ names with a frame field; a point cache "
                "shows all its samples");
  // One cache, or one sequence, keeps its frame numbers; several inputs
  // are frames 1 to N in order.
  request->ownFrameNumbers = o.inputs.size() == 1 && (anyCache || anySequence);
  request->geometry = o.geometry;
  if (!o.output.empty() && o.port != 0)
    return fail(fault, kExitUsage, "--port serves the page; --output writes it to a folder");
  return checkDrawnInputs(anyCache, o.geometry, request->overlayFrames.empty() ? o.overlay : "",
                          fault);
}

// A megabyte is a million bytes here: 2345678 gives 2.3 MB.
std::string megabytes(std::size_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

std::string describe(const viewer::ViewSummary& summary) {
  return plural(summary.frames, "frame", "frames") + " of " +
         plural(summary.vertices, "vertex", "vertices") +
         (summary.colors.empty() ? "" : " (" + summary.colors + ")");
}

// The planned outputs of --output: the site's files in its layout's order,
// then the list of them, then the files of an earlier view to remove.
struct SiteOutputs {
  std::vector<std::string> names;
  viewer::SiteFolder folder;
  std::size_t list = 0;
};

std::string listOf(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  return text;
}

// The list goes first, naming the earlier files too, so that a run cut
// short leaves a folder a later run knows as the viewer's own; the page
// goes last, so that such a folder never looks like a whole site.
int writeSite(const ViewOptions& o, const viewer::Site& site, const files::FilePlan& plan,
              const SiteOutputs& outputs, const viewer::ViewSummary& summary,
              session::Console& console) {
  std::size_t written = 0;  // counted under the lock the stop note is read under
  const files::StopNote note([&written, &site, &o] {
    return std::to_string(written) + " of the " + std::to_string(site.files().size()) +
           " files of " + o.output + " were written";
  });
  const auto writeList = [&](const std::vector<std::string>& names) {
    std::string error;
    if (files::writeFileAtomic(plan.output(outputs.list), listOf(names), &error)) return true;
    console.error(plan.outputs()[outputs.list].path + ": cannot write: " + error);
    return false;
  };
  std::string refused;
  if (!viewer::makeSiteFolder(o.output, outputs.names, &refused)) {
    console.error("--output " + refused);
    return kExitOutput;
  }
  std::vector<std::string> both = outputs.folder.earlier;
  for (const std::string& name : outputs.names)
    if (std::find(both.begin(), both.end(), name) == both.end()) both.push_back(name);
  if (!writeList(both)) return kExitOutput;
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < site.files().size(); ++i)
    if (site.files()[i].name != viewer::kPageFile) order.push_back(i);
  for (std::size_t i = 0; i < site.files().size(); ++i)
    if (site.files()[i].name == viewer::kPageFile) order.push_back(i);
  for (std::size_t i : order) {
    const viewer::SiteFile& file = site.files()[i];
    files::AtomicFile out;
    std::string error;
    if (!out.open(plan.output(i), &error) || !out.write(file.bytes, &error) ||
        !out.commit(&error, [&written] { ++written; })) {
      console.error(plan.outputs()[i].path + ": cannot write: " + error);
      return kExitOutput;
    }
  }
  std::vector<std::filesystem::path> emptied;  // folders that may hold nothing now
  for (std::size_t k = 0; k < outputs.folder.stale.size(); ++k) {
    const files::PlannedOutput stale = plan.output(outputs.list + 1 + k);
    std::string error;
    if (!files::removeOutput(stale, &error)) {
      console.error(stale.path() + ": cannot remove a file of an earlier view: " + error);
      return kExitOutput;
    }
    if (outputs.folder.stale[k].find('/') != std::string::npos)
      emptied.push_back(std::filesystem::path(stale.path()).parent_path());
  }
  for (const std::filesystem::path& folder : emptied) {
    std::error_code ignored;  // one that still holds a file stays
    if (std::filesystem::is_empty(folder, ignored)) std::filesystem::remove(folder, ignored);
  }
  if (!writeList(outputs.names)) return kExitOutput;
  const std::size_t removed = outputs.folder.stale.size();
  console.note(
      "skerrow: wrote " + o.output + ": " + describe(summary) + " in " +
      plural(site.files().size(), "file", "files") + " (" + megabytes(site.totalBytes()) + ")" +
      (removed > 0 ? "; removed " + plural(removed, "file", "files") + " of an earlier view"
                   : std::string()) +
      "; open its index.html from a web server, e.g. python3 -m http.server -d " + o.output);
  return kExitSuccess;
}

// Binds before asking for the url, because with port 0 the real port is not known until then. The
// url is printed alone on its line to stdout, apart from the console's note, and serve() then
// holds the call until the server stops or fails.
int serveSite(const ViewOptions& o, const viewer::Site& site, const viewer::ViewSummary& summary,
              session::Console& console) {
  viewer::Server server(site);
  std::string error;
  if (!server.bind(o.port, &error)) {
    console.error((o.port != 0 ? "--port " + std::to_string(o.port) + ": " : std::string()) +
                  error);
    return kExitOutput;
  }
  const std::string url = server.url();
  std::printf("%s\n", url.c_str());
  // Output to a pipe is buffered and serve() does not return for long, so without the flush a
  // program reading the url would be left waiting.
  std::fflush(stdout);
  console.note("skerrow: showing " + describe(summary) + " at " + url +
               " (this machine only; Ctrl-C stops)");
  // A signal stops the server at once, closing every connection; the
  // process then ends from the signal's handler.
  const files::StopHook hook([&server] { server.stop(); });
  // The hook is declared after the server and so destroyed before it, which keeps the hook's
  // reference valid.
  if (!server.serve()) {
    console.error("the server at " + url + " stopped answering");
    return kExitOutput;
  }
  return kExitSuccess;
}

}  // namespace

CLI::App* addViewCommand(CLI::App& app, ViewOptions* o) {
  CLI::App* command = addCommand(
      app, "view",
      "Show meshes, OBJ sequences or point caches in a browser page served on this machine.");
  // Checked as written, before the number is read: "010" or "0x50" would
  // otherwise be read as octal or hex and serve on another port.
  const CLI::Validator decimal(
      [](std::string& text) {
        return !text.empty() && text.size() <= 5 &&
                       text.find_first_not_of("0123456789") == std::string::npos &&
                       (text.size() == 1 || text[0] != '0')
                   ? std::string()
                   : std::string("a port is a decimal number, 0 to 65535, without leading zeros");
      },
      "N");
  command->add_option("--port", o->port, "Port of the page on 127.0.0.1 (default: a free one)")
      ->check(decimal)
      ->check(CLI::Range(0, 65535))
      ->type_name("N");
  command
      ->add_option("--geometry", o->geometry,
                   "Mesh (OBJ) whose faces every frame is drawn with, and the rest shape of "
                   "--color stretch; needed for .pc2/.mdd caches")
      ->type_name("MESH");
  command
      ->add_option("--overlay", o->overlay,
                   "Cage drawn see-through over the mesh: an OBJ that stands still (the rest "
                   "driver of --color tear), or the driver's frames, moving with the mesh: a "
                   "name with a frame field with --frames, or a .pc2/.mdd cache on the faces of "
                   "--overlay-geometry, one frame per frame of the view")
      ->type_name("CAGE");
  command
      ->add_option("--overlay-geometry", o->overlayGeometry,
                   "Cage (OBJ) whose faces a moving --overlay is drawn with, and the rest driver "
                   "of --color tear; needed for a .pc2/.mdd --overlay")
      ->type_name("CAGE");
  command
      ->add_option("--compare", o->compare,
                   "A second result of the same geometry (say the raw and the smoothed output of "
                   "wrap), shown beside the first with one camera and one frame slider, or in "
                   "turn: an OBJ, a name with a frame field with --frames, or a .pc2/.mdd cache, "
                   "with as many frames (numbered alike) of as many vertices")
      ->type_name("INPUT");
  command
      ->add_option("--color", o->color,
                   "Colour the mesh by the stretch of its edges against the rest shape, frame "
                   "by frame, or by the tear risk of binding it to the rest cage (--overlay, or "
                   "--overlay-geometry when it moves)")
      ->type_name("stretch|tear");
  command
      ->add_option("--frames", o->frames,
                   std::string("Frames of the OBJ names with a frame field (a run of #, %d or "
                               "%0Nd): ") +
                       meshio::kFrameListForms)
      ->type_name("LIST");
  command
      ->add_option("--output", o->output,
                   "Write the page and its data into this folder, for any static web server, "
                   "instead of serving them")
      ->type_name("DIR");
  command
      ->add_option("inputs", o->inputs,
                   "OBJ meshes (each a frame, in order; with --frames, sequences), or .pc2/.mdd "
                   "caches on the faces of --geometry")
      ->required()
      ->type_name("INPUT");
  addCommonOptions(command, &o->quiet);
  return command;
}

int runView(const ViewOptions& o) {
  session::Console console(o.quiet);
  viewer::ViewRequest request;
  Fault fault;
  if (!expandInputs(o, &request, &fault)) {
    console.error(fault.message);
    return fault.status;
  }

  // Nothing the page is made of may land on what it shows.
  files::FilePlan plan;
  for (const viewer::ViewInput& input : request.inputs) plan.addInput("", input.path);
  plan.addInput("--geometry", o.geometry);
  for (const viewer::ViewInput& input : request.compare) plan.addInput("--compare", input.path);
  plan.addInput(o.overlayGeometry.empty() ? "--overlay" : "--overlay-geometry", request.overlay);
  for (const viewer::ViewInput& input : request.overlayFrames)
    plan.addInput("--overlay", input.path);
  std::string unused;
  planRuntime("", &plan, &unused);
  SiteOutputs outputs;
  std::string folderFault;  // told after the plan's own faults, which come first
  if (!o.output.empty()) {
    outputs.names = viewer::siteNames(viewer::shapeOf(request));
    viewer::checkSiteFolder(o.output, outputs.names, &outputs.folder, &folderFault);
    const auto inFolder = [&o](const std::string& name) {
      return (std::filesystem::path(o.output) / name).string();
    };
    for (const std::string& name : outputs.names) plan.addOutput("--output", inFolder(name));
    outputs.list = plan.addOutput("--output", inFolder(viewer::kSiteListFile));
    for (const std::string& name : outputs.folder.stale) plan.addOutput("--output", inFolder(name));
  }
  files::PlanFault problem;
  if (!plan.check(&problem)) {
    console.error(problem.message);
    return exitStatusOf(problem);
  }
  if (!folderFault.empty()) {
    console.error("--output " + folderFault);
    return kExitOutput;
  }

  viewer::Site site;
  viewer::ViewSummary summary;
  std::string error;
  if (!viewer::buildView(request, &site, &summary, &error)) {
    console.error(error);
    return kExitInput;
  }
  if (!o.output.empty()) return writeSite(o, site, plan, outputs, summary, console);
  return serveSite(o, site, summary, console);
}

}  // namespace skerrow::app
