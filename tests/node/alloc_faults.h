#pragma once
// Makes chosen allocations fail, for testing how the node survives them. The
// test program replaces the global allocation functions; the plug-in, loaded
// into the same process, allocates through them too.

#include <cstddef>
#include <vector>

namespace alloc_faults {

// The next `new (std::nothrow) T[]` of exactly `bytes` returns null.
void failNothrowArray(std::size_t bytes);
// The next plain `operator new` of exactly `bytes` throws std::bad_alloc.
void failPlain(std::size_t bytes);
// How many armed failures have happened since the last reset.
int fired();
// Disarms everything and forgets what was recorded.
void reset();

// Records the sizes of nothrow array allocations between start and stop
// (at most 64 of them).
void startRecording();
std::vector<std::size_t> stopRecording();

}  // namespace alloc_faults
