/*
 * Turns status codes into text and prints them to stderr. Both forms of perror go through
 * errorString(), so a printed line and a returned message word the same status alike.
 */
#include <maya/MStatus.h>

#include <cstdio>
#include <string>

namespace {

// The switch has no default, so compilers can warn when an enumerator is added without a name. A
// value outside the enumeration falls through to "kFailure".
const char* codeName(MStatus::MStatusCode code) {
  switch (code) {
    case MStatus::kSuccess:
      return "kSuccess";
    case MStatus::kFailure:
      return "kFailure";
    case MStatus::kInsufficientMemory:
      return "kInsufficientMemory";
    case MStatus::kInvalidParameter:
      return "kInvalidParameter";
    case MStatus::kLicenseFailure:
      return "kLicenseFailure";
    case MStatus::kUnknownParameter:
      return "kUnknownParameter";
    case MStatus::kNotImplemented:
      return "kNotImplemented";
    case MStatus::kNotFound:
      return "kNotFound";
    case MStatus::kEndOfFile:
      return "kEndOfFile";
  }
  return "kFailure";
}

const char* codeDescription(MStatus::MStatusCode code) {
  switch (code) {
    case MStatus::kSuccess:
      return "Success";
    case MStatus::kFailure:
      return "Unexpected failure";
    case MStatus::kInsufficientMemory:
      return "Insufficient memory";
    case MStatus::kInvalidParameter:
      return "Invalid parameter";
    case MStatus::kLicenseFailure:
      return "License failure";
    case MStatus::kUnknownParameter:
      return "Unknown parameter";
    case MStatus::kNotImplemented:
      return "Not implemented";
    case MStatus::kNotFound:
      return "Not found";
    case MStatus::kEndOfFile:
      return "End of file";
  }
  return "Unexpected failure";
}

}  // namespace

MString MStatus::errorString() const {
  std::string text = "(";
  text += codeName(code_);
  text += "): ";
  // A detail text replaces the general description: kNotFound without one gives "(kNotFound): Not
  // found".
  text += detail_ ? detail_ : codeDescription(code_);
  return MString(text);
}

void MStatus::perror(const char* text) const {
  // Null and empty text both drop the prefix and its colon. The line is put together first and
  // written with one call, which keeps its pieces from being split by other output.
  std::string line = text ? text : "";
  if (!line.empty()) line += ": ";
  line += errorString().asChar();
  line += '\n';
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void MStatus::perror(const MString& text) const { perror(text.asChar()); }
