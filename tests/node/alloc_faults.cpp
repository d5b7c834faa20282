/*
 * Replaces nothrow array new and plain new so that a chosen byte size can fail once. An armed size
 * sits in an atomic, where zero means disarmed, and take clears it on a match and counts the
 * failure. While recording is on, nothrow array sizes are also logged, including those that then
 * fail.
 */
#include "alloc_faults.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace alloc_faults {
namespace {

std::atomic<std::size_t> nothrowArrayBytes{0};
std::atomic<std::size_t> plainBytes{0};
std::atomic<int> fireCount{0};

// Fixed storage: recording must not allocate.
constexpr int kMaxRecorded = 64;
std::atomic<bool> recording{false};
std::atomic<int> recordedCount{0};
std::atomic<std::size_t> recorded[kMaxRecorded];

// The compare-exchange matches and disarms in one step, so two threads cannot both consume one
// armed failure. A zero request would match the disarmed value, so it is refused first.
bool take(std::atomic<std::size_t>& armed, std::size_t bytes) {
  std::size_t expected = bytes;
  if (bytes == 0 || !armed.compare_exchange_strong(expected, 0)) return false;
  fireCount.fetch_add(1);
  return true;
}

}  // namespace

void failNothrowArray(std::size_t bytes) { nothrowArrayBytes.store(bytes); }
void failPlain(std::size_t bytes) { plainBytes.store(bytes); }
int fired() { return fireCount.load(); }

void reset() {
  nothrowArrayBytes.store(0);
  plainBytes.store(0);
  fireCount.store(0);
  recording.store(false);
  recordedCount.store(0);
}

void startRecording() {
  recordedCount.store(0);
  recording.store(true);
}

std::vector<std::size_t> stopRecording() {
  recording.store(false);
  std::vector<std::size_t> sizes;
  const int n = recordedCount.load();
  // The count goes on rising past 64 although nothing more is stored, hence the second bound.
  for (int i = 0; i < n && i < kMaxRecorded; ++i) sizes.push_back(recorded[i].load());
  return sizes;
}

}  // namespace alloc_faults

void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  if (alloc_faults::recording.load()) {
    const int slot = alloc_faults::recordedCount.fetch_add(1);
    if (slot < alloc_faults::kMaxRecorded) alloc_faults::recorded[slot].store(bytes);
  }
  if (alloc_faults::take(alloc_faults::nothrowArrayBytes, bytes)) return nullptr;
  try {
    // The default array form calls the plain operator new below, so a size armed there comes back
    // as null here.
    return ::operator new[](bytes);
  } catch (...) {
    return nullptr;
  }
}

void* operator new(std::size_t bytes) {
  if (alloc_faults::take(alloc_faults::plainBytes, bytes)) throw std::bad_alloc();
  // malloc(0) may return null, which would look like exhaustion.
  if (void* p = std::malloc(bytes ? bytes : 1)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
