/*
 * Connects the program to the plug-in host: it finds and loads the plug-in, creates its node,
 * feeds it meshes, settings and positions, and sends the host's messages and the program's own to
 * standard error. A session goes from open() through configuration and connected meshes to
 * deform(), and failures come back as text for the caller to report. Console output from any
 * thread passes through one shared lock, which also guards the unfinished progress line. The
 * remaining helpers convert points and measure times.
 */
#include "host_session.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "interrupts.h"

namespace skerrow::app {

namespace {

constexpr const char* kNodeType = "skerrowDeformer";
constexpr const char* kPluginFile = "skerrowDeformer.so";

}  // namespace

std::string findPlugin(std::string* error) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    *error =
        "cannot tell where the program is (" + ec.message() + "); give the plug-in with --plugin";
    return {};
  }
  // Beside the program in a build tree, in ../lib once installed.
  const std::filesystem::path beside = exe.parent_path() / kPluginFile;
  const std::filesystem::path installed = exe.parent_path().parent_path() / "lib" / kPluginFile;
  // The build tree wins when both exist. For a program at /opt/x/bin/tool the second candidate is
  // in /opt/x/lib.
  for (const auto& candidate : {beside, installed}) {
    if (std::filesystem::exists(candidate, ec)) return candidate.string();
  }
  *error = "no plug-in at " + beside.string() + " or " + installed.lexically_normal().string() +
           "; give one with --plugin";
  return {};
}

// Progress is live only when standard error is a terminal and the run is not quiet. Host messages
// are printed even when quiet. The handler captures this object, so the destructor has to put the
// previous handler back before the object goes.
Console::Console(bool quiet) : quiet_(quiet), live_(!quiet && isatty(STDERR_FILENO) == 1) {
  previous_ = skhost::setScriptOutput([this](skhost::MessageKind kind, const std::string& text) {
    std::lock_guard<std::mutex> lock(outputLock());
    endProgressLocked();
    const char* prefix = kind == skhost::MessageKind::Error     ? "Error: "
                         : kind == skhost::MessageKind::Warning ? "Warning: "
                                                                : "";
    std::fprintf(stderr, "%s%s\n", prefix, text.c_str());
    std::fflush(stderr);
  });
}

Console::~Console() {
  endProgress();
  skhost::setScriptOutput(std::move(previous_));
}

void Console::error(const std::string& message) {
  std::lock_guard<std::mutex> lock(outputLock());
  endProgressLocked();
  std::fprintf(stderr, "skerrow: %s\n", message.c_str());
  std::fflush(stderr);
}

void Console::progress(const std::string& text) {
  if (!live_) return;
  std::lock_guard<std::mutex> lock(outputLock());
  // The carriage return rewrites the current line and the escape sequence clears what a longer
  // earlier text left behind. No newline follows, so the flag tells the next message to end the
  // line first.
  std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
  std::fflush(stderr);
  progressShowing_ = true;
}

void Console::endProgress() {
  std::lock_guard<std::mutex> lock(outputLock());
  endProgressLocked();
}

// The caller must already hold outputLock(). The mutex is not recursive, so calling endProgress()
// from a function that holds it would deadlock.
void Console::endProgressLocked() {
  if (!progressShowing_) return;
  std::fputc('\n', stderr);
  std::fflush(stderr);
  progressShowing_ = false;
}

void Console::note(const std::string& text) {
  if (quiet_) return;
  std::lock_guard<std::mutex> lock(outputLock());
  endProgressLocked();
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

void Console::warning(const std::string& message) { note("skerrow: warning: " + message); }

std::unique_ptr<DeformerSession> DeformerSession::open(const std::string& pluginPath,
                                                       std::string* error) {
  // With no path given, findPlugin() has already filled in the error when it returns an empty one.
  // On later failures the session's destructor unloads whatever was loaded.
  const std::string path = pluginPath.empty() ? findPlugin(error) : pluginPath;
  if (path.empty()) return nullptr;
  std::unique_ptr<DeformerSession> session(new DeformerSession);
  session->plugin_ = skhost::Plugin::load(path, error);
  if (!session->plugin_) return nullptr;
  std::string why;
  session->node_ = skhost::Node::create(kNodeType, &why);
  if (!session->node_) {
    *error = "the plug-in " + path + " gives no " + kNodeType + " node: " + why;
    return nullptr;
  }
  return session;
}

DeformerSession::~DeformerSession() {
  node_.reset();  // before the plug-in that made it goes
  if (plugin_) plugin_->unload();
}

bool DeformerSession::connectMesh(const std::string& attribute, const ObjMesh& mesh,
                                  const MMatrix& world, std::string* error) {
  MPointArray points;
  toPointArray(mesh.points, &points);
  MStatus status;
  std::string why;
  // The mesh is built anew at each call, so a driver that moves must be connected again before
  // each evaluation.
  const MObject data =
      skhost::createMesh(points, mesh.faceCounts, mesh.faceVertices, world, &status, &why);
  if (!status) {
    *error = "the host refuses the mesh: " + why;
    return false;
  }
  if (!node_->setMesh(attribute, data)) {
    *error = "the node refuses a mesh on " + attribute;
    return false;
  }
  return true;
}

bool DeformerSession::setBool(const std::string& attribute, bool value, std::string* error) {
  if (node_->setBool(attribute, value)) return true;
  *error = "the node refuses a value for " + attribute;
  return false;
}

bool DeformerSession::setFloat(const std::string& attribute, float value, std::string* error) {
  if (node_->setFloat(attribute, value)) return true;
  *error = "the node refuses a value for " + attribute;
  return false;
}

bool DeformerSession::setWeights(std::vector<float> weights, std::string* error) {
  if (node_->setWeights(0, std::move(weights))) return true;
  *error = "the node refuses the weights";
  return false;
}

bool DeformerSession::configure(bool useTransform, bool autoRebind, float envelope,
                                std::vector<float> weights, std::string* error) {
  // Stops at the first refusal, whose message is the one returned; the settings made before it
  // stay in place.
  return setBool("use_transform", useTransform, error) &&
         setBool("autoLoadRest_Positions", autoRebind, error) &&
         setFloat("envelope", envelope, error) && setWeights(std::move(weights), error);
}

MStatus DeformerSession::deform(MPointArray& positions, const MMatrix& world,
                                double* milliseconds) {
  // The clock covers the node's evaluation alone, without mesh building or copying, and the time
  // is set even when the evaluation fails.
  const auto start = std::chrono::steady_clock::now();
  const MStatus status = node_->deform(positions, world, 0);
  *milliseconds = elapsedMilliseconds(start);
  return status;
}

void toPointArray(const std::vector<double>& xyz, MPointArray* points) {
  const unsigned int count = static_cast<unsigned int>(xyz.size() / 3);
  // An array already of the right length keeps its storage, which spares an allocation when the
  // caller reuses it.
  if (points->length() != count) points->setLength(count);
  tbb::parallel_for(tbb::blocked_range<unsigned int>(0, count, 16384),
                    [&](const tbb::blocked_range<unsigned int>& r) {
                      for (unsigned int i = r.begin(); i != r.end(); ++i)
                        (*points)[i] = MPoint(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
                    });
}

bool fromPointArray(const MPointArray& points, std::vector<double>* xyz) {
  const unsigned int count = points.length();
  xyz->resize(3 * static_cast<std::size_t>(count));
  std::atomic<bool> finite{true};
  tbb::parallel_for(tbb::blocked_range<unsigned int>(0, count, 16384),
                    [&](const tbb::blocked_range<unsigned int>& r) {
                      // A bad value does not stop the copy: `xyz` is filled in full either way,
                      // and the result tells whether it can be used. An empty array counts as
                      // finite.
                      bool ok = true;
                      for (unsigned int i = r.begin(); i != r.end(); ++i) {
                        const MPoint& p = points[i];
                        (*xyz)[3 * i] = p.x;
                        (*xyz)[3 * i + 1] = p.y;
                        (*xyz)[3 * i + 2] = p.z;
                        ok = ok && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
                      }
                      if (!ok) finite = false;
                    });
  return finite;
}

MMatrix toMatrix(const double rows[4][4]) { return MMatrix(rows); }

// Leaves out the first time, so that a costlier first run does not weigh on the figure. For 50, 4,
// 1, 3, 2 the rest is 4, 1, 3, 2: nth_element puts 3 at index 2 with the smaller values before it,
// the largest of those is 2, and the median is 2.5. The copy keeps times_ in its recorded order.
double FrameTimes::medianAfterFirst() const {
  if (times_.size() <= 1) return first();
  std::vector<double> rest(times_.begin() + 1, times_.end());
  const auto middle = rest.begin() + static_cast<std::ptrdiff_t>(rest.size() / 2);
  std::nth_element(rest.begin(), middle, rest.end());
  if (rest.size() % 2 == 1) return *middle;
  return (*middle + *std::max_element(rest.begin(), middle)) / 2.0;
}

std::string milliseconds(double ms) {
  char text[32];
  // Short times get a second decimal: 9.5 prints as "9.50 ms" and 12.34 as "12.3 ms".
  std::snprintf(text, sizeof text, ms < 10.0 ? "%.2f ms" : "%.1f ms", ms);
  return text;
}

double elapsedMilliseconds(std::chrono::steady_clock::time_point since) {
  // The steady clock never goes backwards, so changing the system time cannot distort a
  // measurement; `since` must come from the same clock.
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
      .count();
}

}  // namespace skerrow::app
