#pragma once
// The one frame loop of the program: for each frame, take the driver's
// points, connect them, evaluate the node, check what it gave, write the
// frame and log it. `wrap` and `demo` differ only in where the driver's
// points come from and where the frames go.

#include <maya/MMatrix.h>
#include <maya/MPointArray.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "host_session.h"
#include "obj_io.h"

namespace skerrow::app {

// One evaluated frame.
struct FrameView {
  int frame = 0;
  std::size_t index = 0;                          // position in the run's frame list
  const std::vector<double>* driver = nullptr;    // x, y, z per driver point
  const std::vector<double>* deformed = nullptr;  // x, y, z per geometry vertex
  // Which of two buffers a prepared frame is in: frames alternate, so
  // one can be prepared while the one before it is written.
  std::size_t slot = 0;
};

// Called once per evaluated frame, on the evaluating thread, while the
// frame before may still be being written; a preview keeps the frames it
// wants from here.
using FrameCallback = std::function<void(const FrameView&)>;

struct FrameLoop {
  std::vector<int> frames;
  // Frames left alone (their output exists); empty or one per frame.
  std::vector<bool> skip;
  const ObjMesh* driverTopology = nullptr;  // faces of every frame's driver
  MMatrix driverMatrix;
  MMatrix geometryMatrix;
  const std::vector<double>* geometry = nullptr;  // x, y, z as the host passes it in
  // Messages start "frame N: " when the run is one of frames.
  bool framed = true;

  // The driver's points at a frame, in place of what `points` holds (an
  // earlier frame's); false with a message is an input fault.
  std::function<bool(int frame, std::size_t index, std::vector<double>* points, std::string* error)>
      loadDriver;
  // Optional: turns a frame into what write() puts out (formatted text,
  // encoded points) in the frame's slot, on the evaluating thread, while
  // the frame before is being written. False with a message is an output
  // fault.
  std::function<bool(const FrameView& frame, std::string* error)> prepare;
  // Writes a frame; false with a message is an output fault. Runs on a
  // thread of its own, one frame at a time, in order, while the next frame
  // is evaluated. With prepare() the frame's points are gone by then:
  // `deformed` is null and what prepare() made is in `slot`.
  std::function<bool(const FrameView& frame, std::string* error)> write;
  // What the frame at `index` writes, for the log and for messages.
  std::function<std::string(std::size_t index)> describe;
  FrameCallback onFrame;
};

struct FrameLoopReport {
  std::size_t written = 0;
  std::size_t skipped = 0;
  FrameTimes evaluations;  // the node's evaluations alone
  FrameTimes frames;       // between one frame written and the next
  double wallMs = 0.0;
};

// Runs every frame in order and returns an exit status: success, or the
// first fault (already reported on `console`). The frames written before
// a fault stay written.
int runFrameLoop(DeformerSession& session, const FrameLoop& loop, Console& console,
                 FrameLoopReport* report);

// "1 frame", "2 frames": a count and its noun.
std::string counted(std::size_t count, const char* one, const char* many);

// The closing line: frames written and skipped, vertices, the run's wall
// time and frames per second over it.
std::string summaryLine(const FrameLoopReport& report, std::size_t vertices, double wallMs);

}  // namespace skerrow::app
