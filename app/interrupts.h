#pragma once
// SIGINT, SIGTERM and SIGHUP end the program cleanly: the temporary files
// in flight are removed, a line says which frames were written, and the
// process exits with 128 + the signal's number.

#include <mutex>
#include <string>
#include <vector>

namespace skerrow::app {

// Blocks the three signals in the calling thread, and so in every thread
// started after it, and waits for them on a thread of its own; ignores
// SIGPIPE. Call first thing in main, before any other thread exists.
void handleInterruptions();

// The lock every line for the terminal is printed under. The handler
// takes it for good before its own line, so nothing follows that line.
std::mutex& outputLock();

// Records a frame as complete on disk, for the closing line. Call only
// from an AtomicFile::commit callback, which runs under the lock the
// handler takes.
void recordWrittenFrame(int frame);

// Frames as a compact list: "1-7", "1-9x2,20", "3".
std::string compactFrameList(std::vector<int> frames);

// "stopped by SIGTERM; frames 1-7 were written" for a signal and frames.
std::string stopMessage(int signal, const std::vector<int>& written);

}  // namespace skerrow::app
