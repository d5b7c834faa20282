/*
 * Dumps a report as indented text through the atomic file writer, and shapes floats and points
 * into JSON values.
 */
#include "app/json_report.h"

#include <cstdio>
#include <cstdlib>

#include "files/atomic_file.h"

namespace skerrow::app {

bool writeJsonReport(const files::PlannedOutput& output, const nlohmann::json& report,
                     std::string* error) {
  std::string why;
  if (files::writeFileAtomic(output, report.dump(2) + "\n", &why)) return true;
  *error = output.path() + ": cannot write: " + why;
  return false;
}

double jsonNumber(float value) {
  char text[32];
  // 0.1f widens to 0.10000000149011612, prints as "0.1" and reads back as the double 0.1.
  std::snprintf(text, sizeof text, "%.7g", static_cast<double>(value));
  return std::strtod(text, nullptr);
}

nlohmann::json jsonPoint(const double* xyz) {
  return nlohmann::json::array({xyz[0], xyz[1], xyz[2]});
}

}  // namespace skerrow::app
