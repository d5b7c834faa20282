#pragma once
// The sinks a run's frames go to: one OBJ file per frame, or every frame
// in one point cache. Both write through AtomicFile, so a frame's file is
// there whole or not at all, and record finished frames for an
// interruption.

#include <cstddef>
#include <string>
#include <vector>

#include "files/atomic_file.h"
#include "meshio/obj_writer.h"
#include "meshio/point_cache.h"
#include "run/frame_loop.h"

namespace skerrow::run {

// One OBJ file per frame, the output of frame index i being outputs[i].
// Each of two slots holds a frame's text, so one frame can be formatted
// while the one before it is written.
class ObjFrameFiles : public FrameSink {
 public:
  // Which of a frame's meshes the files hold.
  enum class Points { Deformed, Driver };

  // `written`, when given, records each frame whose file is in place.
  ObjFrameFiles(const meshio::ObjWriter& writer, std::vector<files::PlannedOutput> outputs,
                WrittenFrames* written, Points points = Points::Deformed)
      : writer_(writer), outputs_(std::move(outputs)), written_(written), points_(points) {}

  std::string describe(std::size_t index) const override { return outputs_.at(index).path(); }
  bool prepare(const FrameView& frame, std::string* error) override;
  // The error names the file.
  bool write(const FrameView& frame, std::string* error) override;

 private:
  const meshio::ObjWriter& writer_;
  std::vector<files::PlannedOutput> outputs_;
  WrittenFrames* written_;
  Points points_;
  meshio::ObjText text_[2];  // their buffers are reused from frame to frame
};

// Streams frames into one cache: the header when opened, each frame as it
// comes, and the rename once all are in, so an interrupted run leaves no
// cache. Frames are encoded and written in two slots, as for
// ObjFrameFiles.
class CacheFile : public FrameSink {
 public:
  // `frames` are the run's, which the header was made for; `written`, when
  // given, records them all once the cache is in place.
  CacheFile(files::PlannedOutput output, meshio::CacheHeader header, std::vector<int> frames,
            WrittenFrames* written)
      : output_(std::move(output)),
        header_(std::move(header)),
        frames_(std::move(frames)),
        written_(written) {}

  // Starts the file with its header; the error names the file.
  bool open(std::string* error);
  std::string describe(std::size_t) const override { return output_.path(); }
  bool prepare(const FrameView& frame, std::string* error) override;
  bool write(const FrameView& frame, std::string* error) override;
  // Renames the cache into place once every frame of the header is in.
  bool finish(std::string* error) override;

 private:
  files::AtomicFile file_;
  files::PlannedOutput output_;
  meshio::CacheHeader header_;
  std::vector<int> frames_;
  WrittenFrames* written_;
  std::size_t count_ = 0;       // frames written
  std::vector<char> block_[2];  // reused from frame to frame
};

}  // namespace skerrow::run
