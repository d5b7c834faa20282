// A stop hook: what an interruption runs before the process ends, and the
// wait of the thread whose work it stopped.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "files/interrupts.h"

namespace skerrow::files {
namespace {

class StopHookTest : public testing::Test {
 protected:
  // The handler's thread would outlive a fork of the test program.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The hook stops a loop on the main thread and waits until it has ended;
// the main thread then leaves the hook's scope, where it must wait for the
// handler to end the process rather than go on to exit 0.
[[noreturn]] void loopStoppedByHook(int signal) {
  handleInterruptions();
  std::atomic<bool> running{true};
  std::atomic<bool> wound{false};
  {
    StopHook hook([&] {
      running = false;
      while (!wound) std::this_thread::yield();
      std::fputs("hook: the loop has wound down\n", stderr);
    });
    kill(getpid(), signal);
    while (running) std::this_thread::yield();
    wound = true;
  }
  std::fputs("went on past the hook\n", stderr);
  _exit(0);
}

TEST_F(StopHookTest, RunsBeforeTheProcessEndsAndHoldsBackTheThreadItStopped) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP})
    EXPECT_EXIT(loopStoppedByHook(signal), testing::ExitedWithCode(128 + signal),
                "hook: the loop has wound down\nskerrow: stopped by SIG(INT|TERM|HUP)\n$")
        << "signal " << signal;
}

// A hook whose scope has ended is never run; the work after it goes on
// until a signal ends the process the usual way.
[[noreturn]] void signalAfterTheHook() {
  handleInterruptions();
  {
    StopHook hook([] { std::fputs("a hook that is gone ran\n", stderr); });
  }
  std::fputs("past the hook\n", stderr);
  kill(getpid(), SIGTERM);
  for (;;) pause();
}

TEST_F(StopHookTest, IsForgottenWhenItsScopeEnds) {
  EXPECT_EXIT(signalAfterTheHook(), testing::ExitedWithCode(128 + SIGTERM),
              "^past the hook\nskerrow: stopped by SIGTERM\n$");
}

}  // namespace
}  // namespace skerrow::files
