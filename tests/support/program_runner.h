#pragma once
// Runs the skerrow program as a user would: its own process, a working
// directory, captured output and exit status.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

struct ProgramRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Sees the program's process id and its standard error so far, each time
// more arrives; a test can signal the program from here.
using ErrorWatcher = std::function<void(pid_t pid, const std::string& err)>;

// Limits the program runs under, as setrlimit takes them.
struct ProgramLimits {
  rlim_t addressSpace = RLIM_INFINITY;  // bytes of memory it may map
  rlim_t fileSize = RLIM_INFINITY;      // bytes any file it writes may reach
};

// A run's status and what it printed, for a failed expectation's message.
inline std::string describe(const ProgramRun& run) {
  return "exit " + std::to_string(run.status) + "\nstdout:\n" + run.out + "stderr:\n" + run.err;
}

// With `terminal`, standard error is a pseudo-terminal.
inline ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                             const std::string& directory, bool terminal = false,
                             const ErrorWatcher& watch = {}, const ProgramLimits& limits = {}) {
  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (terminal) {
    if (openpty(&errPipe[0], &errPipe[1], nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty failed");
    fcntl(errPipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(errPipe[1], F_SETFD, FD_CLOEXEC);
  } else if (pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (chdir(directory.c_str()) != 0) _exit(126);
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    const rlimit memory{limits.addressSpace, limits.addressSpace};
    const rlimit size{limits.fileSize, limits.fileSize};
    if (setrlimit(RLIMIT_AS, &memory) != 0 || setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(125);
    execv(program.c_str(), raw.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);

  ProgramRun run;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
        if (i == 1 && watch) watch(pid, run.err);
      } else if (n == 0 || errno != EINTR) {  // a closed pseudo-terminal reads as EIO
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}
