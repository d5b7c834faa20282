/*
 * Turns evaluated points into bytes held in a slot, then puts a slot's bytes into a file that
 * appears under its final name only on commit. The OBJ path opens and commits a file per frame,
 * while the cache keeps one file open from open() to finish() and counts the frames that go in. A
 * slot must be prepared before it is written, and not prepared again until that write is done.
 */
#include "frame_outputs.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>

#include "interrupts.h"

namespace skerrow::app {

void ObjFrameFiles::prepare(const std::vector<double>& points, std::size_t slot) {
  writer_.format(points.data(), &text_[slot]);
}

bool ObjFrameFiles::write(const std::string& path, int frame, std::size_t slot,
                          std::string* error) {
  AtomicFile file;
  // The steps stop at the first failure, and leaving the function then destroys the uncommitted
  // file, which removes its temporary. The frame is recorded inside commit(), so an interruption
  // cannot fall between the rename and the record.
  if (file.open(path, error) && file.write(text_[slot].pieces(), error) &&
      file.commit(error, [this, frame] {
        if (records_) recordWrittenFrame(frame);
      }))
    return true;
  *error = path + ": cannot write: " + *error;
  return false;
}

bool ObjFrameFiles::write(const std::string& path, int frame, const std::vector<double>& points,
                          std::string* error) {
  prepare(points, 0);
  return write(path, frame, 0, error);
}

bool CacheFile::open(const std::string& path, const CacheHeader& header, std::string* error) {
  path_ = path;
  header_ = header;
  written_ = 0;
  if (file_.open(path, error) && file_.write(encodeCacheHeader(header), error)) return true;
  *error = path + ": cannot write: " + *error;
  return false;
}

bool CacheFile::prepare(const std::vector<double>& points, std::size_t slot, std::string* error) {
  const std::size_t count = points.size() / 3;
  if (count != header_.pointCount) {
    *error = path_ + ": a frame of " + std::to_string(count) + " points in a cache of " +
             std::to_string(header_.pointCount);
    return false;
  }
  std::vector<char>& block = block_[slot];
  block.resize(cacheFrameBytes(count));
  std::atomic<bool> finite{true};
  // The block already has its full size, so ranges can fill separate parts of it at once. At 12
  // bytes a point, a range starting at point 1000 reads from double 3000 and writes from byte
  // 12000.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 32768),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      if (!encodeCachePoints(header_.format, points.data() + 3 * r.begin(),
                                             r.size(), block.data() + 12 * r.begin()))
                        finite = false;
                    });
  if (!finite) {
    *error = path_ + ": a position does not fit a float";
    return false;
  }
  return true;
}

bool CacheFile::write(std::size_t slot, std::string* error) {
  if (written_ >= header_.sampleCount) {
    *error = path_ + ": more frames than the cache was made for";
    file_.discard();
    return false;
  }
  const std::vector<char>& block = block_[slot];
  if (!file_.write(std::string_view(block.data(), block.size()), error)) {
    *error = path_ + ": cannot write: " + *error;
    return false;
  }
  ++written_;
  return true;
}

bool CacheFile::finish(const std::vector<int>& frames, std::string* error) {
  // A short count throws the whole cache away. Frames are recorded only at the commit, since none
  // of them exists under the final name before it.
  if (written_ != header_.sampleCount) {
    *error = path_ + ": " + std::to_string(written_) + " of " +
             std::to_string(header_.sampleCount) + " frames made; the cache is not written";
    file_.discard();
    return false;
  }
  if (file_.commit(error, [&frames] {
        for (int frame : frames) recordWrittenFrame(frame);
      }))
    return true;
  *error = path_ + ": cannot write: " + *error;
  return false;
}

}  // namespace skerrow::app
