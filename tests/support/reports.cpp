/*
 * Turns report text, source files and live script output into values a test can compare. The
 * parser looks for report headers and takes the line after a header as its message, while two
 * small readers go from a line number to its text and back. ScriptCapture puts its own sink in
 * place of the host's and hands out copies made under a lock.
 */
#include "reports.h"

#include <fstream>

namespace skerrow_test {

std::vector<ApiErrorReport> parseApiErrorReports(const std::string& text) {
  static const std::string head = "\nAPI error detected in ";
  static const std::string atLine = " at line ";
  std::vector<ApiErrorReport> reports;
  size_t pos = 0;
  while ((pos = text.find(head, pos)) != std::string::npos) {
    const size_t fileStart = pos + head.size();
    const size_t lineEnd = text.find('\n', fileStart);
    const size_t at = text.rfind(atLine, lineEnd);
    if (lineEnd == std::string::npos || at == std::string::npos || at < fileStart) break;
    ApiErrorReport report;
    report.file = text.substr(fileStart, at - fileStart);
    const std::string number = text.substr(at + atLine.size(), lineEnd - at - atLine.size());
    // The digit check keeps out signs and leading spaces, which stoi would accept.
    report.line = number.empty() || number.find_first_not_of("0123456789") != std::string::npos
                      ? -1
                      : std::stoi(number);
    const size_t messageEnd = text.find('\n', lineEnd + 1);
    report.message =
        text.substr(lineEnd + 1,
                    messageEnd == std::string::npos ? std::string::npos : messageEnd - lineEnd - 1);
    reports.push_back(report);
    // Resumes on the newline itself, since the match for the next header starts with one.
    pos = lineEnd;
  }
  return reports;
}

std::string sourceLine(const std::string& path, int line) {
  std::ifstream in(path);
  std::string text;
  for (int i = 1; i <= line && std::getline(in, text); ++i)
    if (i == line) return text;
  return std::string();
}

int lineHolding(const std::string& path, const std::string& text) {
  std::ifstream in(path);
  std::string content;
  int found = 0;
  for (int i = 1; std::getline(in, content); ++i) {
    if (content.find(text) == std::string::npos) continue;
    if (found != 0) return 0;
    found = i;
  }
  return found;
}

std::string baseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

ScriptCapture::ScriptCapture() {
  // The sink holds this object's address, so nested captures must end in reverse order; otherwise
  // the inner one would put back a sink whose object is gone.
  previous_ = skhost::setScriptOutput([this](skhost::MessageKind kind, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back({kind, text});
  });
}

ScriptCapture::~ScriptCapture() { skhost::setScriptOutput(std::move(previous_)); }

std::vector<ScriptMessage> ScriptCapture::messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

std::vector<std::string> ScriptCapture::texts(skhost::MessageKind kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const ScriptMessage& m : messages_)
    if (m.kind == kind) out.push_back(m.text);
  return out;
}

}  // namespace skerrow_test

// Global, like MStatus itself, so that GoogleTest finds it by argument-dependent lookup.
void PrintTo(const MStatus& status, std::ostream* os) { *os << status.errorString().asChar(); }
