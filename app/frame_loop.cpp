/*
 * Runs the frames one after another on the calling thread: callbacks supply the driver's points
 * and take the results, and the session evaluates in between. Geometry goes from a flat x, y, z
 * array into a point array, is deformed there in place, and returns to a flat array only if its
 * length and values hold up. The same buffers serve the whole run, so a frame's data lasts only
 * until the next begins. The first fault sets the exit status and ends the loop.
 */
#include "frame_loop.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "commands.h"

namespace skerrow::app {

namespace {

// A million points are copied in and out at every frame: in parallel, and
// into arrays reused from frame to frame.
void copyIn(const std::vector<double>& xyz, MPointArray* points) {
  // Three doubles make a point: 12 values give 4 points, and point 2 is read from values 6, 7 and
  // 8. The length is settled before the parallel part because the ranges write straight into the
  // array.
  const unsigned int count = static_cast<unsigned int>(xyz.size() / 3);
  if (points->length() != count) points->setLength(count);
  tbb::parallel_for(tbb::blocked_range<unsigned int>(0, count, 16384),
                    [&](const tbb::blocked_range<unsigned int>& r) {
                      for (unsigned int i = r.begin(); i != r.end(); ++i)
                        (*points)[i] = MPoint(xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
                    });
}

// False when any coordinate is not finite.
bool copyOut(const MPointArray& points, std::vector<double>* xyz) {
  const unsigned int count = points.length();
  xyz->resize(3 * static_cast<std::size_t>(count));
  std::atomic<bool> finite{true};
  tbb::parallel_for(tbb::blocked_range<unsigned int>(0, count, 16384),
                    [&](const tbb::blocked_range<unsigned int>& r) {
                      // Each range keeps a local flag and touches the shared atomic only on a bad
                      // value, so threads do not contend over it at each point. Nothing sets it
                      // back to true.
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

}  // namespace

int runFrameLoop(DeformerSession& session, const FrameLoop& loop, Console& console,
                 FrameLoopReport* report) {
  const auto start = std::chrono::steady_clock::now();
  const std::size_t count = loop.frames.size();
  const std::size_t vertices = loop.geometry->size() / 3;
  ObjMesh driver;
  driver.faceCounts = loop.driverTopology->faceCounts;
  driver.faceVertices = loop.driverTopology->faceVertices;
  MPointArray positions;
  std::vector<double> deformed;
  std::string error;
  int status = kExitSuccess;

  for (std::size_t index = 0; index < count && status == kExitSuccess; ++index) {
    const int frame = loop.frames[index];
    // An empty list skips nothing; otherwise it is indexed by position in the run, not by frame
    // number.
    if (!loop.skip.empty() && loop.skip[index]) {
      ++report->skipped;
      continue;
    }
    const auto frameStart = std::chrono::steady_clock::now();
    const std::string output = loop.describe(index);
    const std::string where = loop.framed ? "frame " + std::to_string(frame) + ": " : "";

    if (!loop.loadDriver(frame, index, &driver.points, &error)) {
      console.error(error);
      status = kExitInput;
      break;
    }
    if (!session.connectMesh("affector_mesh", driver, loop.driverMatrix, &error)) {
      console.error(where + error);
      status = kExitInput;
      break;
    }
    // The host passes the geometry in afresh at every evaluation.
    copyIn(*loop.geometry, &positions);
    double ms = 0.0;
    const MStatus evaluated = session.deform(positions, loop.geometryMatrix, &ms);
    if (!evaluated) {
      console.error(where + "the evaluation failed " + evaluated.errorString().asChar() + "; " +
                    output + " not written");
      status = kExitEvaluation;
      break;
    }
    // The length is tested first because copyOut() resizes its result to whatever it gets, so a
    // wrong count would pass through it unnoticed.
    const bool sized = positions.length() == vertices;
    if (!sized || !copyOut(positions, &deformed)) {
      console.error(where + "the evaluation gave " +
                    (sized ? "positions that are not finite" : "the wrong number of positions") +
                    "; " + output + " not written");
      status = kExitEvaluation;
      break;
    }
    report->evaluations.add(ms);

    FrameView view;
    view.frame = frame;
    view.index = index;
    view.driver = &driver.points;
    view.deformed = &deformed;
    if (!loop.write(view, &error)) {
      console.error(error);
      status = kExitOutput;
      break;
    }
    ++report->written;
    // The view points at buffers the next frame overwrites, so a callback that keeps a frame must
    // copy its points.
    if (loop.onFrame) loop.onFrame(view);

    const double frameMs = elapsedMilliseconds(frameStart);
    report->frames.add(frameMs);
    if (console.live()) {
      // The counter is the place in the whole list: with the first 4 of 10 frames skipped, the
      // first line shows (5/10).
      console.progress("frame " + std::to_string(frame) + " (" + std::to_string(index + 1) + "/" +
                       std::to_string(count) + "), " + milliseconds(frameMs) + " per frame");
    } else {
      console.note((loop.framed ? "frame " + std::to_string(frame) + ": " : std::string()) +
                   output + ", " + milliseconds(frameMs));
    }
  }
  console.endProgress();
  report->wallMs = elapsedMilliseconds(start);
  return status;
}

std::string counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string summaryLine(const FrameLoopReport& report, std::size_t vertices, double wallMs) {
  const double seconds = wallMs / 1000.0;
  char time[64];
  // Skipped frames do not count toward the rate: 10 written in 2500 ms gives "2.50 s (4.0
  // frames/s)". A zero time gives a rate of 0.0.
  std::snprintf(time, sizeof time, "%.2f s (%.1f frames/s)", seconds,
                seconds > 0.0 ? static_cast<double>(report.written) / seconds : 0.0);
  return "wrote " + counted(report.written, "frame", "frames") + " (" +
         std::to_string(report.skipped) + " skipped) of " +
         counted(vertices, "vertex", "vertices") + " in " + time;
}

}  // namespace skerrow::app
