/*
 * Ties the binding options to the caller's strings, then turns those strings into meshes and
 * matrices. CLI11 keeps references to the strings and fills them during the parse, so they must
 * outlive it. The parse and load functions come after that and report failure by filling `fault`
 * and returning false.
 */
#include "app/bind_options.h"

#include <CLI/CLI.hpp>

#include "mesh/placement.h"
#include "meshio/load.h"
#include "meshio/text.h"
#include "session/points.h"

namespace skerrow::app {

namespace {

// Starts with a space because addMatrixOption joins it straight onto `whose`.
const char* const kMatrixHelp =
    " local-to-world matrix: 16 numbers row by row, translation in the last row (default "
    "identity)";

}  // namespace

void addBindMeshOptions(CLI::App* command, std::string* restDriver, std::string* geometry,
                        const std::string& geometryHelp) {
  command->add_option("--rest-driver", *restDriver, "Driver mesh in its rest pose")
      ->required()
      ->type_name("FILE");
  command->add_option("--geometry", *geometry, geometryHelp)->required()->type_name("FILE");
}

void addUseTransformOption(CLI::App* command, std::string* value) {
  // The default shown in the help is read from `value` during this call, so it must be set
  // beforehand.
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
  // Parsing comes first because the placement check reads the matrix it fills; an empty text skips
  // both.
  if (!text.empty() &&
      (!meshio::parseMatrix(text, matrix, &why) || !checkPlacementMatrix(matrix, &why)))
    return fail(fault, kExitUsage, option + ": " + why);
  return true;
}

bool loadBindMeshes(const std::string& restDriver, const std::string& geometry, bool geometryLayout,
                    meshio::ObjFile* rest, meshio::ObjFile* geometryFile, Fault* fault) {
  std::string error;
  if (!meshio::loadObj(restDriver, false, rest, &error) ||
      !meshio::loadObj(geometry, geometryLayout, geometryFile, &error))
    return fail(fault, kExitInput, error);
  // Tested once both files have loaded, so an unreadable geometry is reported before a faceless
  // driver.
  if (rest->mesh.faceCounts.empty())
    return fail(fault, kExitInput, restDriver + ": a driver needs at least one face");
  return true;
}

MMatrix bindQueryMatrix(bool useTransform, const double geometryMatrix[4][4]) {
  return useTransform ? session::toMatrix(geometryMatrix) : MMatrix();
}

}  // namespace skerrow::app
