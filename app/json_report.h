#pragma once
// Reports for pipelines: JSON written whole, through the run's plan.

#include <nlohmann/json.hpp>
#include <string>

#include "files/file_plan.h"

namespace skerrow::app {

// Writes `report` (indented, one value a line) atomically to `output`;
// false with a message naming the file when it cannot.
bool writeJsonReport(const files::PlannedOutput& output, const nlohmann::json& report,
                     std::string* error);

// A float as the number it was written as (its shortest digits), not
// the double it widens to.
double jsonNumber(float value);

// A position as an array of three numbers.
nlohmann::json jsonPoint(const double* xyz);

}  // namespace skerrow::app
