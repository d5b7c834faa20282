#pragma once
// Where a run's frames go: one OBJ file per frame, or every frame in one
// point cache. Both write through AtomicFile, so a frame's file is there
// whole or not at all, and record finished frames for an interruption.

#include <cstddef>
#include <string>
#include <vector>

#include "file_io.h"
#include "obj_io.h"
#include "point_cache.h"

namespace skerrow::app {

// One OBJ file per frame. A frame is made into text by prepare() and
// written by write(); each of two slots holds a frame's text, so one frame
// can be formatted while the one before it is written.
class ObjFrameFiles {
 public:
  // `recordsFrames`: a written file counts its frame as written.
  explicit ObjFrameFiles(const ObjWriter& writer, bool recordsFrames = true)
      : writer_(writer), records_(recordsFrames) {}
  void prepare(const std::vector<double>& points, std::size_t slot);
  // Writes the text prepared in `slot`; the error names the file.
  bool write(const std::string& path, int frame, std::size_t slot, std::string* error);
  // Both at once.
  bool write(const std::string& path, int frame, const std::vector<double>& points,
             std::string* error);

 private:
  const ObjWriter& writer_;
  bool records_;
  ObjText text_[2];  // their buffers are reused from frame to frame
};

// Streams frames into one cache: the header when opened, each frame as it
// comes, and the rename at the end, so an interrupted run leaves no cache.
// Frames are encoded and written in two steps, in two slots, as for
// ObjFrameFiles.
class CacheFile {
 public:
  // The error names the file.
  bool open(const std::string& path, const CacheHeader& header, std::string* error);
  bool prepare(const std::vector<double>& points, std::size_t slot, std::string* error);
  bool write(std::size_t slot, std::string* error);
  // Renames the cache into place once every frame of the header is in.
  bool finish(const std::vector<int>& frames, std::string* error);

 private:
  AtomicFile file_;
  std::string path_;
  CacheHeader header_;
  std::size_t written_ = 0;
  std::vector<char> block_[2];  // reused from frame to frame
};

}  // namespace skerrow::app
