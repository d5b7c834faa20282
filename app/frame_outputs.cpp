#include "frame_outputs.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>

#include "interrupts.h"

namespace skerrow::app {

bool ObjFrameFiles::write(const std::string& path, int frame, const std::vector<double>& points,
                          std::string* error) {
  writer_.format(points.data(), &text_);
  AtomicFile file;
  if (file.open(path, error) && file.write(text_.pieces(), error) &&
      file.commit(error, [this, frame] {
        if (records_) recordWrittenFrame(frame);
      }))
    return true;
  *error = path + ": cannot write: " + *error;
  return false;
}

bool CacheFile::open(const std::string& path, const CacheHeader& header, std::string* error) {
  path_ = path;
  header_ = header;
  written_ = 0;
  if (file_.open(path, error) && file_.write(encodeCacheHeader(header), error)) return true;
  *error = path + ": cannot write: " + *error;
  return false;
}

bool CacheFile::write(const std::vector<double>& points, std::string* error) {
  const std::size_t count = points.size() / 3;
  if (count != header_.pointCount || written_ >= header_.sampleCount) {
    *error = path_ + ": a frame that does not fit the cache";
    file_.discard();
    return false;
  }
  block_.resize(cacheFrameBytes(count));
  std::atomic<bool> finite{true};
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 32768),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      if (!encodeCachePoints(header_.format, points.data() + 3 * r.begin(),
                                             r.size(), block_.data() + 12 * r.begin()))
                        finite = false;
                    });
  if (!finite) {
    *error = path_ + ": a position does not fit a float";
    file_.discard();
    return false;
  }
  if (!file_.write(std::string_view(block_.data(), block_.size()), error)) {
    *error = path_ + ": cannot write: " + *error;
    return false;
  }
  ++written_;
  return true;
}

bool CacheFile::finish(const std::vector<int>& frames, std::string* error) {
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
