/*
 * Checks how a frame run loads, deforms and writes its frames, and how it sums up what was written
 * and how long evaluations took. The two summary classes are tested on plain values. The loop
 * tests bind a real deformer node to a small grid, then run it between a fake driver source and a
 * fake sink that record their calls. Each driver mesh is raised by its frame number, so a written
 * height tells which frame it came from. Both fakes can be told to fail, which shows where the
 * loop stops and what it keeps.
 */
#include "run/frame_loop.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scene/procedural_scene.h"
#include "session/deformer.h"

namespace skerrow::run {
namespace {

TEST(WrittenFramesTest, SayWhatTheRunGotDone) {
  // Order and repeats in the input don't matter: 9, 1, 5 reads as first 1, last 9 and step 4,
  // hence "1-9x4". A step of 1 gets no suffix, and a repeated single frame still counts as one.
  const struct {
    std::vector<int> frames;
    const char* text;
  } cases[] = {{{1, 2, 3, 4, 5, 6, 7}, "frames 1-7 were written"},
               {{4}, "frame 4 was written"},
               {{4, 4}, "frame 4 was written"},
               {{}, "no frames were written"},
               {{9, 1, 5}, "frames 1-9x4 were written"}};
  for (const auto& c : cases) {
    WrittenFrames written;
    for (int f : c.frames) written.add(f);
    EXPECT_EQ(written.describe(), c.text);
  }
}

TEST(FrameTimesTest, TheFirstEvaluationBindsAndStaysOutOfTheMedian) {
  FrameTimes times;
  EXPECT_EQ(times.first(), 0.0);
  times.add(100.0);
  // With one time there is nothing after the first to take a median of, so the first itself is
  // returned.
  EXPECT_EQ(times.medianAfterFirst(), 100.0);
  for (double ms : {5.0, 1.0, 3.0}) times.add(ms);
  EXPECT_EQ(times.first(), 100.0);
  EXPECT_EQ(times.medianAfterFirst(), 3.0);
  times.add(9.0);
  // An even count averages the middle two: 1, 3, 5, 9 gives (3 + 5) / 2 = 4. Counting the first
  // 100 would give 5.
  EXPECT_EQ(times.medianAfterFirst(), 4.0);
}

// The driver a grid moved up by its frame number, or a fault at one frame.
class Lifted : public DriverFrames {
 public:
  // The mesh and the frame list are held by reference, so both must outlive this object. The
  // tests' frames start at 1, so a failAt of 0 never fails.
  Lifted(const Mesh& rest, const std::vector<int>& frames, int failAt)
      : rest_(rest), frames_(frames), failAt_(failAt) {}
  bool load(std::size_t index, std::vector<double>* points, std::string* error) override {
    // Recorded before the fault check, so a failed load is listed too.
    loaded.push_back(frames_[index]);
    if (frames_[index] == failAt_) {
      *error = "no driver for frame " + std::to_string(failAt_);
      return false;
    }
    *points = rest_.points;
    // Points are packed x, y, z, so starting at 1 and stepping by 3 touches only y.
    for (std::size_t i = 1; i < points->size(); i += 3) (*points)[i] += frames_[index];
    return true;
  }
  std::vector<int> loaded;

 private:
  const Mesh& rest_;
  const std::vector<int>& frames_;
  int failAt_;
};

// Keeps what it is given, and fails where it is told to.
class Kept : public FrameSink {
 public:
  enum class Fails { Never, Prepare, Write, Finish };
  explicit Kept(Fails fails = Fails::Never, int at = 0) : fails_(fails), at_(at) {}
  std::string describe(std::size_t index) const override { return "out." + std::to_string(index); }
  bool prepare(const FrameView& frame, std::string* error) override {
    if (fails_ == Fails::Prepare && frame.frame == at_) return refuse("prepare", error);
    // The points must be copied here, since write() gets no deformed points. The slot is the only
    // link between the two calls, so a frame has to be written before its slot is prepared again.
    prepared_[frame.slot] = *frame.deformed;
    return true;
  }
  bool write(const FrameView& frame, std::string* error) override {
    EXPECT_EQ(frame.deformed, nullptr) << "a frame's points are gone by the time it is written";
    if (fails_ == Fails::Write && frame.frame == at_) return refuse("write", error);
    frames.push_back(frame.frame);
    heights.push_back(prepared_[frame.slot][1]);
    return true;
  }
  bool finish(std::string* error) override {
    // Counted before the fault check, so a finish that fails still shows as called.
    ++finished;
    if (fails_ == Fails::Finish) return refuse("finish", error);
    return true;
  }
  std::vector<int> frames;
  std::vector<double> heights;  // y of each written frame's first vertex
  int finished = 0;

 private:
  bool refuse(const char* step, std::string* error) {
    *error = std::string("cannot ") + step;
    return false;
  }
  Fails fails_;
  int at_;
  std::vector<double> prepared_[2];
};

class FrameLoopTest : public testing::Test {
 protected:
  // A failed ASSERT here ends the setup and keeps the test body from running, so run() can
  // dereference node_ unchecked.
  void SetUp() override {
    std::string error;
    plugin_ = session::DeformerPlugin::load(SKERROW_PLUGIN_PATH, &error);
    ASSERT_TRUE(plugin_) << error;
    node_ = session::DeformerNode::create(plugin_, &error);
    ASSERT_TRUE(node_) << error;
    ASSERT_TRUE(node_->connectRest(rest_, MMatrix(), &error)) << error;
    ASSERT_TRUE(node_->configure(true, false, 1.0f, std::vector<float>(4, 1.0f), &error)) << error;
    // Four points a little above the grid's middle.
    geometry_ = {1.2, 0.3, 1.2, 1.8, 0.3, 1.2, 1.2, 0.3, 1.8, 1.8, 0.3, 1.8};
  }

  // The loop gets bare pointers to the fixture's members and the caller's fakes, which is enough
  // because the run is over before this returns. An empty skip list leaves no frame out.
  LoopFault run(const std::vector<int>& frames, const std::vector<bool>& skip, Lifted* source,
                Kept* sink, FrameLoopReport* report) {
    FrameLoop loop;
    loop.frames = frames;
    loop.skip = skip;
    loop.driverTopology = &rest_;
    loop.geometry = &geometry_;
    loop.source = source;
    loop.sink = sink;
    session::Console console(/*quiet=*/true);
    return runFrameLoop(*node_, loop, console, report);
  }

  const Mesh rest_ = scene::grid(3, 3, 1.0);
  std::vector<double> geometry_;
  std::shared_ptr<session::DeformerPlugin> plugin_;
  // Declared after plugin_, so it is destroyed before the fixture lets go of the plugin.
  std::unique_ptr<session::DeformerNode> node_;
};

TEST_F(FrameLoopTest, EveryFrameNotSkippedGoesToTheSinkInOrder) {
  const std::vector<int> frames = {1, 2, 3, 5, 8};
  Lifted source(rest_, frames, 0);
  Kept sink;
  FrameLoopReport report;
  EXPECT_EQ(run(frames, {false, true, false, false, false}, &source, &sink, &report),
            LoopFault::None);
  EXPECT_EQ(source.loaded, (std::vector<int>{1, 3, 5, 8}));
  EXPECT_EQ(sink.frames, (std::vector<int>{1, 3, 5, 8}));
  // Each frame's own points, though two slots take turns.
  ASSERT_EQ(sink.heights.size(), 4u);
  // Frame 5 should come out at 0.3 + 5 = 5.3. The written frames lie at least 2 apart, so a height
  // taken from another frame's slot would miss the tolerance by far.
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_NEAR(sink.heights[i], 0.3 + sink.frames[i], 1e-5) << sink.frames[i];
  EXPECT_EQ(sink.finished, 1);
  EXPECT_EQ(report.written, 4u);
  EXPECT_EQ(report.skipped, 1u);
}

TEST_F(FrameLoopTest, NothingEvaluatedFinishesNothing) {
  const std::vector<int> frames = {1, 2};
  Lifted source(rest_, frames, 0);
  Kept sink;
  FrameLoopReport report;
  EXPECT_EQ(run(frames, {true, true}, &source, &sink, &report), LoopFault::None);
  // With every frame skipped the sink is never finished, yet the run still counts as a success.
  EXPECT_EQ(sink.finished, 0);
  EXPECT_EQ(report.skipped, 2u);
}

TEST_F(FrameLoopTest, AFaultStopsTheLoopAndKeepsWhatCameBefore) {
  const std::vector<int> frames = {1, 2, 3, 4};
  // Frame 3 is where the first three cases fail, and frames 1 and 2 must still reach the sink,
  // even if one was waiting to be written. The finish case ignores the frame number and fails
  // after all four are written.
  const struct {
    const char* name;
    int failingDriver;
    Kept::Fails fails;
    LoopFault fault;
    std::vector<int> written;
  } cases[] = {
      {"driver", 3, Kept::Fails::Never, LoopFault::Input, {1, 2}},
      {"prepare", 0, Kept::Fails::Prepare, LoopFault::Output, {1, 2}},
      {"write", 0, Kept::Fails::Write, LoopFault::Output, {1, 2}},
      {"finish", 0, Kept::Fails::Finish, LoopFault::Output, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    Lifted source(rest_, frames, c.failingDriver);
    Kept sink(c.fails, 3);
    FrameLoopReport report;
    EXPECT_EQ(run(frames, {}, &source, &sink, &report), c.fault) << c.name;
    EXPECT_EQ(sink.frames, c.written) << c.name;
    // A fault in an earlier step leaves finish() uncalled; only the case that fails in finish()
    // itself gets there, once.
    EXPECT_EQ(sink.finished, c.fails == Kept::Fails::Finish ? 1 : 0) << c.name;
  }
}

}  // namespace
}  // namespace skerrow::run
