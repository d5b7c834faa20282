/*
 * Declares the options that say how a geometry is bound to its rest driver, then turns their
 * values into matrices and meshes. The add functions tie CLI11 to the caller's strings, so these
 * must live until parsing is over; parseMatrixOption and loadBindMeshes read them afterwards. Both
 * report through fail, which fills the Fault and returns false: a bad matrix is a usage fault, a
 * bad mesh an input fault.
 */
#include "app/bind_options.h"

#include <CLI/CLI.hpp>
#include <cmath>

#include "meshio/load.h"
#include "meshio/text.h"
#include "session/points.h"

namespace skerrow::app {

namespace {

const char* const kMatrixHelp =
    " local-to-world matrix: 16 numbers row by row, translation in the last row (default "
    "identity)";

// A matrix the node can place meshes with: affine, and invertible.
bool checkMatrix(const double m[4][4], std::string* why) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!std::isfinite(m[r][c])) {
        *why = "the numbers must be finite";
        return false;
      }
  // Points are row vectors here, so the translation sits in m[3][0] to m[3][2]. A matrix typed the
  // other way round is caught by this test unless its translation is zero.
  if (m[0][3] != 0.0 || m[1][3] != 0.0 || m[2][3] != 0.0 || m[3][3] != 1.0) {
    *why = "the last column must be 0 0 0 1 (the translation goes in the last row)";
    return false;
  }
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  // Against the rows' lengths, so a uniformly tiny scale still passes.
  double bound = 1.0;
  for (int r = 0; r < 3; ++r)
    bound *= std::sqrt(m[r][0] * m[r][0] + m[r][1] * m[r][1] + m[r][2] * m[r][2]);
  // A uniform scale of 1e-6 gives a determinant and a bound of 1e-18 each, so it passes, while two
  // parallel rows give a determinant near 0 and fail. The negated comparison also refuses NaN,
  // which overflowing products can leave.
  if (bound == 0.0 || !(std::fabs(det) > 1e-12 * bound)) {
    *why = "the upper 3x3 cannot be inverted";
    return false;
  }
  return true;
}

}  // namespace

void addBindMeshOptions(CLI::App* command, std::string* restDriver, std::string* geometry,
                        const std::string& geometryHelp) {
  command->add_option("--rest-driver", *restDriver, "Driver mesh in its rest pose")
      ->required()
      ->type_name("FILE");
  command->add_option("--geometry", *geometry, geometryHelp)->required()->type_name("FILE");
}

void addUseTransformOption(CLI::App* command, std::string* value) {
  command
      ->add_option("--use-transform", *value,
                   "Bind and deform in world space through the geometry's matrix")
      ->check(CLI::IsMember({"on", "off"}).description(""))
      ->type_name("on|off")
      ->capture_default_str();
}

void addMatrixOption(CLI::App* command, const std::string& name, std::string* text,
                     const std::string& whose) {
  command->add_option(name, *text, whose + kMatrixHelp)->type_name("M");
}

bool parseMatrixOption(const std::string& option, const std::string& text, double matrix[4][4],
                       Fault* fault) {
  std::string why;
  // The order matters: checkMatrix reads the numbers parseMatrix has just stored. After a refusal
  // the matrix may hold the refused numbers, so the caller must not use it.
  if (!text.empty() && (!meshio::parseMatrix(text, matrix, &why) || !checkMatrix(matrix, &why)))
    return fail(fault, kExitUsage, option + ": " + why);
  return true;
}

bool loadBindMeshes(const std::string& restDriver, const std::string& geometry, bool geometryLayout,
                    meshio::ObjFile* rest, meshio::ObjFile* geometryFile, Fault* fault) {
  std::string error;
  // A rest driver that fails to load ends the call before the geometry is read.
  if (!meshio::loadObj(restDriver, false, rest, &error) ||
      !meshio::loadObj(geometry, geometryLayout, geometryFile, &error))
    return fail(fault, kExitInput, error);
  if (rest->mesh.faceCounts.empty())
    return fail(fault, kExitInput, restDriver + ": a driver needs at least one face");
  return true;
}

MMatrix bindQueryMatrix(bool useTransform, const double geometryMatrix[4][4]) {
  return useTransform ? session::toMatrix(geometryMatrix) : MMatrix();
}

}  // namespace skerrow::app
