#include "run/frame_loop.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "meshio/frames.h"
#include "meshio/text.h"
#include "session/points.h"

namespace skerrow::run {

namespace {

// Frames go from the evaluating thread to one writing thread a frame at a
// time, so a frame is evaluated while the one before it is formatted and
// written: a frame costs the longer of the two, not their sum.
class FrameWriter {
 public:
  struct Job {
    int frame = 0;
    std::size_t index = 0;
    std::size_t slot = 0;
    std::vector<double> driver;
  };

  FrameWriter(const FrameLoop& loop, session::Console& console, std::mutex& consoleLock,
              FrameLoopReport* report)
      : loop_(loop),
        console_(console),
        consoleLock_(consoleLock),
        report_(report),
        last_(std::chrono::steady_clock::now()),
        thread_([this] { run(); }) {}

  ~FrameWriter() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // Gives `job` to the writer once it is free and takes back the buffers of
  // the frame it wrote before. False once a write has failed.
  bool hand(Job* job) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    if (failed_) return false;
    std::swap(*job, job_);
    busy_ = true;
    changed_.notify_all();
    return true;
  }

  // Waits for the frame in hand; false with the message if a write failed.
  bool finish(std::string* error) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    if (failed_) *error = error_;
    return !failed_;
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return busy_ || stop_; });
      if (!busy_) return;
      lock.unlock();
      FrameView view;
      view.frame = job_.frame;
      view.index = job_.index;
      view.driver = &job_.driver;
      view.slot = job_.slot;
      std::string error;
      bool written = false;
      try {
        written = loop_.sink->write(view, &error);
      } catch (const std::exception& e) {  // out of memory, as a rule
        error = loop_.sink->describe(job_.index) + ": cannot write: " + e.what();
      }
      if (written) log(job_.frame, job_.index);
      lock.lock();
      if (!written) {
        failed_ = true;
        error_ = error;
      }
      busy_ = false;
      changed_.notify_all();
    }
  }

  // The time since the frame before was written: what each frame costs.
  void log(int frame, std::size_t index) {
    const auto now = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - last_).count();
    last_ = now;
    std::lock_guard<std::mutex> lock(consoleLock_);
    ++report_->written;
    report_->frames.add(ms);
    const std::string output = loop_.sink->describe(index);
    if (console_.live()) {
      console_.progress("frame " + std::to_string(frame) + " (" + std::to_string(index + 1) + "/" +
                        std::to_string(loop_.frames.size()) + "), " + milliseconds(ms) +
                        " per frame");
    } else {
      console_.note((loop_.framed ? "frame " + std::to_string(frame) + ": " : std::string()) +
                    output + ", " + milliseconds(ms));
    }
  }

  const FrameLoop& loop_;
  session::Console& console_;
  std::mutex& consoleLock_;
  FrameLoopReport* report_;
  std::chrono::steady_clock::time_point last_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Job job_;
  bool busy_ = false;
  bool stop_ = false;
  bool failed_ = false;
  std::string error_;
  std::thread thread_;  // last: starts once the rest is set up
};

}  // namespace

std::string WrittenFrames::describe() const {
  if (frames_.empty()) return "no frames were written";
  std::vector<int> unique = frames_;
  std::sort(unique.begin(), unique.end());
  unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
  return (unique.size() == 1 ? "frame " : "frames ") + meshio::compactFrameList(unique) +
         (unique.size() == 1 ? " was written" : " were written");
}

double FrameTimes::medianAfterFirst() const {
  if (times_.size() <= 1) return first();
  std::vector<double> rest(times_.begin() + 1, times_.end());
  const auto middle = rest.begin() + static_cast<std::ptrdiff_t>(rest.size() / 2);
  std::nth_element(rest.begin(), middle, rest.end());
  if (rest.size() % 2 == 1) return *middle;
  return (*middle + *std::max_element(rest.begin(), middle)) / 2.0;
}

LoopFault runFrameLoop(session::DeformerNode& node, const FrameLoop& loop,
                       session::Console& console, FrameLoopReport* report) {
  const std::size_t count = loop.frames.size();
  const std::size_t vertices = loop.geometry->size() / 3;
  FrameSink& sink = *loop.sink;
  Mesh driver;
  driver.faceCounts = loop.driverTopology->faceCounts;
  driver.faceVertices = loop.driverTopology->faceVertices;
  // The host passes the geometry in afresh at every evaluation; the node
  // reads it as it is and writes its result straight into `deformed`, so
  // the same points serve every frame.
  MPointArray input;
  session::toPointArray(*loop.geometry, &input);
  std::string error;
  LoopFault fault = LoopFault::None;
  std::mutex consoleLock;
  // Told once the frame in the writer's hands is done, so that the lines
  // come in the order of the frames.
  std::string failure;
  const auto fail = [&](LoopFault kind, const std::string& message) {
    fault = kind;
    failure = message;
  };
  std::size_t evaluations = 0;
  {
    FrameWriter writer(loop, console, consoleLock, report);
    FrameWriter::Job job;
    std::vector<double> deformed, smoothed;
    for (std::size_t index = 0; index < count; ++index) {
      const int frame = loop.frames[index];
      if (!loop.skip.empty() && loop.skip[index]) {
        ++report->skipped;
        continue;
      }
      const std::string where = loop.framed ? "frame " + std::to_string(frame) + ": " : "";
      if (!loop.source->load(index, &driver.points, &error)) {
        fail(LoopFault::Input, error);
        break;
      }
      if (!node.connectDriver(driver, loop.driverMatrix, &error)) {
        fail(LoopFault::Input, where + error);
        break;
      }
      double ms = 0.0;
      deformed.resize(3 * vertices);
      const MStatus status = node.deformInto(input, deformed.data(), loop.geometryMatrix, &ms);
      if (!status) {
        fail(LoopFault::Evaluation, where + "the evaluation failed " +
                                        status.errorString().asChar() + "; " +
                                        sink.describe(index) + " not written");
        break;
      }
      if (!session::allFinite(deformed.data(), deformed.size())) {
        fail(LoopFault::Evaluation, where + "the evaluation gave positions that are not finite; " +
                                        sink.describe(index) + " not written");
        break;
      }
      {
        std::lock_guard<std::mutex> lock(consoleLock);
        report->evaluations.add(ms);
      }
      if (loop.smoother) {
        smoothed.resize(deformed.size());
        loop.smoother->apply(deformed.data(), smoothed.data());
        deformed.swap(smoothed);  // `smoothed` keeps the node's own
      }
      job.frame = frame;
      job.index = index;
      job.slot = evaluations++ % 2;
      // The writer keeps the driver's points; the next frame fills the buffer
      // it gave back.
      job.driver.swap(driver.points);
      FrameView view;
      view.frame = frame;
      view.index = index;
      view.driver = &job.driver;
      view.deformed = &deformed;
      view.raw = loop.smoother ? &smoothed : &deformed;
      view.slot = job.slot;
      if (loop.onFrame) loop.onFrame(view);
      // The writer is done with this slot: it took the frame before last
      // before this one was evaluated.
      if (!sink.prepare(view, &error)) {
        fail(LoopFault::Output, error);
        break;
      }
      if (!writer.hand(&job)) break;  // the writer's message follows
    }
    // A failed write is of an earlier frame than anything else.
    if (!writer.finish(&error)) fail(LoopFault::Output, error);
  }
  if (fault == LoopFault::None && evaluations > 0 && !sink.finish(&error))
    fail(LoopFault::Output, error);
  // Which frames a full disk or a lost mount left whole.
  if (fault == LoopFault::Output && loop.written) failure += "; " + loop.written->describe();
  if (fault != LoopFault::None) console.error(failure);
  console.endProgress();
  return fault;
}

std::string summaryLine(const FrameLoopReport& report, std::size_t vertices, double wallMs) {
  const double seconds = wallMs / 1000.0;
  char time[64];
  std::snprintf(time, sizeof time, "%.2f s (%.1f frames/s)", seconds,
                seconds > 0.0 ? static_cast<double>(report.written) / seconds : 0.0);
  return "wrote " + meshio::plural(report.written, "frame", "frames") + " (" +
         std::to_string(report.skipped) + " skipped) of " +
         meshio::plural(vertices, "vertex", "vertices") + " in " + time;
}

std::string milliseconds(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, ms < 10.0 ? "%.2f ms" : "%.1f ms", ms);
  return text;
}

double elapsedMilliseconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
      .count();
}

}  // namespace skerrow::run
