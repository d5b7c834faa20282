#pragma once
// Device nodes, FIFOs, sockets and directories where a test wants an output
// that must not be replaced.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>

// Makes a special file of `type` (S_IFIFO, S_IFCHR, S_IFDIR or S_IFSOCK);
// false when this system does not let us (a device node needs privileges).
inline bool makeSpecial(const std::string& path, mode_t type) {
  if (type == S_IFIFO) return mkfifo(path.c_str(), 0600) == 0;
  if (type == S_IFCHR) return mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  if (type == S_IFDIR) return mkdir(path.c_str(), 0700) == 0;
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    close(fd);
    return false;
  }
  std::copy(path.begin(), path.end(), address.sun_path);
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}
