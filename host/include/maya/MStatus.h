#pragma once

#include <maya/MString.h>

// Result of every host operation. Any code but kSuccess is a failure.
class MStatus {
 public:
  enum MStatusCode {
    kSuccess = 0,
    kFailure = 1,
    kInsufficientMemory,
    kInvalidParameter,
    kLicenseFailure,
    kUnknownParameter,
    kNotImplemented,
    kNotFound,
    kEndOfFile
  };

  MStatus() = default;
  MStatus(MStatusCode code) : code_(code) {}  // NOLINT: implicit like the host's

  // Host side: a status with a description of what failed. `detail` must
  // outlive the status (the host passes string literals).
  MStatus(MStatusCode code, const char* detail) : code_(code), detail_(detail) {}

  bool operator==(const MStatus& other) const { return code_ == other.code_; }
  bool operator==(MStatusCode code) const { return code_ == code; }
  bool operator!=(const MStatus& other) const { return code_ != other.code_; }
  bool operator!=(MStatusCode code) const { return code_ != code; }
  explicit operator bool() const { return code_ == kSuccess; }
  bool error() const { return code_ != kSuccess; }
  MStatusCode statusCode() const { return code_; }
  void clear() {
    code_ = kSuccess;
    detail_ = nullptr;
  }

  MString errorString() const;
  // Writes "<text>: <errorString>" (or just the error string for an empty
  // text) and an end of line to standard error.
  void perror(const char* text) const;
  void perror(const MString& text) const;

 private:
  MStatusCode code_ = kSuccess;
  const char* detail_ = nullptr;
};

// Host code also spells the codes MS::kSuccess.
namespace MS {
using MStatusCode = MStatus::MStatusCode;
constexpr MStatusCode kSuccess = MStatus::kSuccess;
constexpr MStatusCode kFailure = MStatus::kFailure;
constexpr MStatusCode kInsufficientMemory = MStatus::kInsufficientMemory;
constexpr MStatusCode kInvalidParameter = MStatus::kInvalidParameter;
constexpr MStatusCode kLicenseFailure = MStatus::kLicenseFailure;
constexpr MStatusCode kUnknownParameter = MStatus::kUnknownParameter;
constexpr MStatusCode kNotImplemented = MStatus::kNotImplemented;
constexpr MStatusCode kNotFound = MStatus::kNotFound;
constexpr MStatusCode kEndOfFile = MStatus::kEndOfFile;
}  // namespace MS
