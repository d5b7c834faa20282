#pragma once
// A plain HTTP/1.1 client over one loopback connection, for the tests and
// the benchmarks of the viewer's server: requests are sent exactly as
// written (no path is cleaned or encoded), answers read by their
// Content-Length, and the connection kept for the next request.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

struct HttpAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::size_t bodyBytes = 0;  // also when the body was not kept

  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

// Connects to `address`:`port`; -1, with errno, when refused.
inline int connectTo(const char* address, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, address, &to.sin_addr);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    const int why = errno;
    close(fd);
    errno = why;
    return -1;
  }
  return fd;
}

class HttpConnection {
 public:
  explicit HttpConnection(int port, const char* address = "127.0.0.1")
      : host_(std::string(address) + ":" + std::to_string(port)) {
    fd_ = connectTo(address, port);
    if (fd_ < 0) throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~HttpConnection() {
    if (fd_ >= 0) close(fd_);
  }
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // `extra`: header lines, each ending in \r\n. Without `keepBody` the body
  // is read and counted, not kept.
  HttpAnswer request(const std::string& method, const std::string& target,
                     const std::string& extra = "", bool keepBody = true) {
    const std::string text =
        method + " " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\n" + extra + "\r\n";
    for (std::size_t sent = 0; sent < text.size();) {
      const ssize_t n = send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      sent += static_cast<std::size_t>(n);
    }
    HttpAnswer answer;
    std::size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) throw std::runtime_error("the connection closed before an answer");
    const std::string head = pending_.substr(0, end);
    pending_.erase(0, end + 4);
    answer.status = std::stoi(head.substr(head.find(' ') + 1, 3));
    for (std::size_t at = head.find("\r\n"); at != std::string::npos;) {
      const std::size_t next = head.find("\r\n", at + 2);
      const std::string line =
          head.substr(at + 2, next == std::string::npos ? next : next - at - 2);
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        answer.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
      }
      at = next;
    }
    const std::string length = answer.header("content-length");
    std::size_t left = method == "HEAD" || length.empty() ? 0 : std::stoull(length);
    answer.bodyBytes = left;
    const std::size_t early = std::min(left, pending_.size());
    if (keepBody) answer.body.append(pending_, 0, early);
    pending_.erase(0, early);
    left -= early;
    // The rest straight from the socket, never past the body.
    buffer_.resize(1 << 20);
    while (left > 0) {
      const ssize_t n = recv(fd_, buffer_.data(), std::min(left, buffer_.size()), 0);
      if (n <= 0) throw std::runtime_error("the body was cut short");
      if (keepBody) answer.body.append(buffer_.data(), static_cast<std::size_t>(n));
      left -= static_cast<std::size_t>(n);
    }
    return answer;
  }

 private:
  bool fill() {
    buffer_.resize(1 << 20);
    const ssize_t n = recv(fd_, buffer_.data(), buffer_.size(), 0);
    if (n <= 0) return false;
    pending_.append(buffer_.data(), static_cast<std::size_t>(n));
    return true;
  }

  std::string host_;
  int fd_ = -1;
  std::string pending_;
  std::vector<char> buffer_;
};

// One request on a connection of its own.
inline HttpAnswer httpGet(int port, const std::string& target, const std::string& extra = "") {
  HttpConnection connection(port);
  return connection.request("GET", target, extra);
}
