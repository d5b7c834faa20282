/*
 * Turns evaluated frames into files in two stages: prepare encodes a frame into the buffer of its
 * slot, and write sends that buffer to disk. The frame loop runs write on another thread, possibly
 * while prepare fills the other slot, so the slot keeps the two apart. One sink commits a file per
 * frame; the other needs open first, then its frames in order, then finish.
 */
#include "run/frame_files.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>

namespace skerrow::run {

bool ObjFrameFiles::prepare(const FrameView& frame, std::string*) {
  const std::vector<double>& points = points_ == Points::Driver ? *frame.driver : *frame.deformed;
  writer_.format(points.data(), &text_[frame.slot]);
  return true;
}

bool ObjFrameFiles::write(const FrameView& frame, std::string* error) {
  const files::PlannedOutput& output = outputs_.at(frame.index);
  files::AtomicFile file;
  // The frame is recorded in the commit's callback, so a failed open or write, which ends the
  // chain, records nothing.
  if (file.open(output, error) && file.write(text_[frame.slot].pieces(), error) &&
      file.commit(error, [this, &frame] {
        if (written_) written_->add(frame.frame);
      }))
    return true;
  *error = output.path() + ": cannot write: " + *error;
  return false;
}

bool CacheFile::open(std::string* error) {
  count_ = 0;
  if (file_.open(output_, error) && file_.write(meshio::encodeCacheHeader(header_), error))
    return true;
  *error = output_.path() + ": cannot write: " + *error;
  return false;
}

bool CacheFile::prepare(const FrameView& frame, std::string* error) {
  const std::vector<double>& points = *frame.deformed;
  const std::size_t count = points.size() / 3;
  if (count != header_.pointCount) {
    *error = output_.path() + ": a frame of " + std::to_string(count) + " points in a cache of " +
             std::to_string(header_.pointCount);
    return false;
  }
  std::vector<char>& block = block_[frame.slot];
  block.resize(meshio::cacheFrameBytes(count));
  // Atomic because chunks on several threads may clear it; it is read once parallel_for has
  // returned.
  std::atomic<bool> finite{true};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 32768),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      // Three doubles in and 12 bytes out per point: a chunk starting at point
                      // 32768 reads from double 98304 and writes from byte 393216, so chunks never
                      // overlap.
                      if (!meshio::encodeCachePoints(header_.format, points.data() + 3 * r.begin(),
                                                     r.size(), block.data() + 12 * r.begin()))
                        finite = false;
                    });
  if (!finite) {
    *error = output_.path() + ": a position does not fit a float";
    return false;
  }
  return true;
}

bool CacheFile::write(const FrameView& frame, std::string* error) {
  if (count_ >= header_.sampleCount) {
    *error = output_.path() + ": more frames than the cache was made for";
    file_.discard();
    return false;
  }
  const std::vector<char>& block = block_[frame.slot];
  if (!file_.write(std::string_view(block.data(), block.size()), error)) {
    *error = output_.path() + ": cannot write: " + *error;
    return false;
  }
  ++count_;
  return true;
}

bool CacheFile::finish(std::string* error) {
  // The header already states the sample count, so a cache with fewer frames would contradict it
  // and is discarded.
  if (count_ != header_.sampleCount) {
    *error = output_.path() + ": " + std::to_string(count_) + " of " +
             std::to_string(header_.sampleCount) + " frames made; the cache is not written";
    file_.discard();
    return false;
  }
  if (file_.commit(error, [this] {
        if (written_)
          for (int frame : frames_) written_->add(frame);
      }))
    return true;
  *error = output_.path() + ": cannot write: " + *error;
  return false;
}

}  // namespace skerrow::run
