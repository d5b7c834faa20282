#pragma once
// The one frame loop of the program: for each frame, take the driver's
// points from a source, connect them, evaluate the node, check what it
// gave, hand the frame to a sink and log it. Commands differ only in their
// source and their sink.

#include <maya/MMatrix.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "mesh/mesh.h"
#include "session/console.h"
#include "session/deformer.h"
#include "smooth/seam_smoother.h"

namespace skerrow::run {

// One evaluated frame.
struct FrameView {
  int frame = 0;
  std::size_t index = 0;                          // position in the run's frame list
  const std::vector<double>* driver = nullptr;    // x, y, z per driver point
  const std::vector<double>* deformed = nullptr;  // x, y, z per geometry vertex; null in write()
  // The node's own output, when the loop smooths it into `deformed`; else
  // `deformed` itself. Null in write().
  const std::vector<double>* raw = nullptr;
  // Which of two buffers a prepared frame is in: frames alternate, so
  // one can be prepared while the one before it is written.
  std::size_t slot = 0;
};

// Where the driver's points of each frame come from.
class DriverFrames {
 public:
  virtual ~DriverFrames() = default;
  // The points of frame `index` of the run, in place of what `points`
  // holds (an earlier frame's); false with a message is an input fault.
  virtual bool load(std::size_t index, std::vector<double>* points, std::string* error) = 0;
};

// Where deformed frames go.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // What frame `index` of the run writes, for the log and for messages.
  virtual std::string describe(std::size_t index) const = 0;
  // Turns a frame into what write() puts out (formatted text, encoded
  // points) in the frame's slot, on the evaluating thread, while the frame
  // before is being written. False with a message is an output fault.
  virtual bool prepare(const FrameView& frame, std::string* error) = 0;
  // Writes what prepare() made of a frame, on a thread of its own, one
  // frame at a time, in order, while the next frame is evaluated. False
  // with a message is an output fault.
  virtual bool write(const FrameView& frame, std::string* error) = 0;
  // Once every frame is written, when any was: completes what spans the
  // frames (a point cache).
  virtual bool finish(std::string* error) {
    (void)error;
    return true;
  }
};

// The frames a run has on disk, for the line an interruption prints and
// for messages. Sinks add a frame once its file is complete, from their
// commit callbacks, which run under the lock an interruption takes.
class WrittenFrames {
 public:
  void add(int frame) { frames_.push_back(frame); }
  const std::vector<int>& frames() const { return frames_; }
  // "frames 1-7 were written", "frame 4 was written", "no frames were
  // written".
  std::string describe() const;

 private:
  std::vector<int> frames_;
};

// Evaluation times of a run of frames, for the closing line.
class FrameTimes {
 public:
  void add(double milliseconds) { times_.push_back(milliseconds); }
  double first() const { return times_.empty() ? 0.0 : times_.front(); }
  // Median of the evaluations after the first (which binds), or of the
  // first alone.
  double medianAfterFirst() const;

 private:
  std::vector<double> times_;
};

// Called once per evaluated frame, on the evaluating thread, while the
// frame before may still be being written; a preview keeps the frames it
// wants from here.
using FrameCallback = std::function<void(const FrameView&)>;

struct FrameLoop {
  std::vector<int> frames;
  // Frames left alone (their output exists); empty or one per frame.
  std::vector<bool> skip;
  const Mesh* driverTopology = nullptr;  // faces of every frame's driver
  MMatrix driverMatrix;
  MMatrix geometryMatrix;
  const std::vector<double>* geometry = nullptr;  // x, y, z as the host passes it in
  // Messages start "frame N: " when the run is one of frames.
  bool framed = true;
  DriverFrames* source = nullptr;
  FrameSink* sink = nullptr;
  // Smooths the seams of every frame the node gives, before anything
  // sees it; optional.
  const smooth::SeamSmoother* smoother = nullptr;
  FrameCallback onFrame;  // optional
  // What the sink has written, named when an output fails, as an
  // interruption names it; optional.
  const WrittenFrames* written = nullptr;
};

struct FrameLoopReport {
  std::size_t written = 0;
  std::size_t skipped = 0;
  FrameTimes evaluations;  // the node's evaluations alone
  FrameTimes frames;       // between one frame written and the next
};

// What stopped a loop: the exit status of the program's kind of fault.
enum class LoopFault { None, Input, Evaluation, Output };

// Runs every frame in order, then finishes the sink. Returns the first
// fault, already reported on `console`; the frames written before it stay
// written.
LoopFault runFrameLoop(session::DeformerNode& node, const FrameLoop& loop,
                       session::Console& console, FrameLoopReport* report);

// The closing line: frames written and skipped, vertices, the run's wall
// time and frames per second over it.
std::string summaryLine(const FrameLoopReport& report, std::size_t vertices, double wallMs);

std::string milliseconds(double ms);  // "12.3 ms"

double elapsedMilliseconds(std::chrono::steady_clock::time_point since);

}  // namespace skerrow::run
