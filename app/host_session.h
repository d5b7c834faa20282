#pragma once
// What both commands share: the plug-in and its one node through the host
// runtime, and the terminal output.

#include <maya/MMatrix.h>
#include <maya/MPointArray.h>
#include <maya/MStatus.h>
#include <skhost/runtime.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "obj_io.h"

namespace skerrow::app {

// Standard error for the program and the host's script output alike, so
// messages never land in the middle of a progress line.
class Console {
 public:
  explicit Console(bool quiet);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  bool quiet() const { return quiet_; }
  // Standard error is a terminal and the progress line shows.
  bool live() const { return live_; }
  // "skerrow: <message>" on a line of its own.
  void error(const std::string& message);
  // Rewrites the progress line; only on a terminal and when not quiet.
  void progress(const std::string& text);
  // Ends the progress line, if one is showing.
  void endProgress();
  // A line on standard error unless quiet.
  void note(const std::string& text);
  // "skerrow: warning: <message>" unless quiet.
  void warning(const std::string& message);

 private:
  void endProgressLocked();

  bool quiet_;
  bool live_;
  bool progressShowing_ = false;
  skhost::ScriptOutput previous_;
};

// The plug-in the program loads when none is given: beside the program,
// then in ../lib. Empty, with `error` saying where it looked, when neither
// is there.
std::string findPlugin(std::string* error);

// The plug-in loaded and one "skerrowDeformer" node created in it.
class DeformerSession {
 public:
  // An empty `pluginPath` loads findPlugin's.
  static std::unique_ptr<DeformerSession> open(const std::string& pluginPath, std::string* error);
  ~DeformerSession();
  DeformerSession(const DeformerSession&) = delete;
  DeformerSession& operator=(const DeformerSession&) = delete;

  // Each fails with a message naming what the node refused.
  bool connectMesh(const std::string& attribute, const ObjMesh& mesh, const MMatrix& world,
                   std::string* error);
  bool setBool(const std::string& attribute, bool value, std::string* error);
  bool setFloat(const std::string& attribute, float value, std::string* error);
  bool setWeights(std::vector<float> weights, std::string* error);
  // The node's settings for a run, in the order a run sets them; fails
  // with the message of the first the node refuses.
  bool configure(bool useTransform, bool autoRebind, float envelope, std::vector<float> weights,
                 std::string* error);

  // One evaluation on `positions` (the geometry as passed in); returns the
  // node's status and how long it took.
  MStatus deform(MPointArray& positions, const MMatrix& world, double* milliseconds);

 private:
  DeformerSession() = default;
  std::unique_ptr<skhost::Plugin> plugin_;
  std::unique_ptr<skhost::Node> node_;
};

// x, y, z per point into `points`, whose storage is reused; in parallel,
// as a million points go in and out at every frame.
void toPointArray(const std::vector<double>& xyz, MPointArray* points);
// False when any coordinate is not finite.
bool fromPointArray(const MPointArray& points, std::vector<double>* xyz);
MMatrix toMatrix(const double rows[4][4]);

// Evaluation times of a run of frames, for the closing line.
class FrameTimes {
 public:
  void add(double milliseconds) { times_.push_back(milliseconds); }
  std::size_t count() const { return times_.size(); }
  double first() const { return times_.empty() ? 0.0 : times_.front(); }
  // Median of the evaluations after the first (which binds), or of the
  // first alone.
  double medianAfterFirst() const;

 private:
  std::vector<double> times_;
};

std::string milliseconds(double ms);  // "12.3 ms"

double elapsedMilliseconds(std::chrono::steady_clock::time_point since);

}  // namespace skerrow::app
