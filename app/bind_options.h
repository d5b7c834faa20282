#pragma once
// How a geometry is bound to its rest driver, as the commands that bind
// take it: the two meshes, the matrices that place them and
// --use-transform. `wrap` and `inspect` share these, so that both bind
// alike.

#include <maya/MMatrix.h>

#include <string>

#include "app/command.h"
#include "meshio/obj_layout.h"

namespace CLI {
class App;
}

namespace skerrow::app {

// --rest-driver and --geometry, required; `geometryHelp` says what the
// command does with the geometry.
void addBindMeshOptions(CLI::App* command, std::string* restDriver, std::string* geometry,
                        const std::string& geometryHelp);
// --use-transform on|off.
void addUseTransformOption(CLI::App* command, std::string* value);
// A local-to-world matrix option: `whose` opens its help ("Geometry's").
void addMatrixOption(CLI::App* command, const std::string& name, std::string* text,
                     const std::string& whose);

// A local-to-world matrix a command takes from an option, in the host's
// row-vector convention: the identity until one is given. It passes for
// the double[4][4] it holds.
struct MatrixValue {
  using Rows = double (*)[4];
  using ConstRows = const double (*)[4];
  double rows[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  operator Rows() { return rows; }
  operator ConstRows() const { return rows; }
};

// A matrix option's text into `matrix` (left as it is when the text is
// empty): 16 numbers, affine and invertible, or a usage fault naming the
// option.
bool parseMatrixOption(const std::string& option, const std::string& text, double matrix[4][4],
                       Fault* fault);

// The rest driver (it needs a face) and the geometry (with its file's
// layout when asked), or an input fault.
bool loadBindMeshes(const std::string& restDriver, const std::string& geometry, bool geometryLayout,
                    meshio::ObjFile* rest, meshio::ObjFile* geometryFile, Fault* fault);

// What takes the geometry's points to where the node binds them: its
// matrix under use_transform, identity otherwise.
MMatrix bindQueryMatrix(bool useTransform, const double geometryMatrix[4][4]);

}  // namespace skerrow::app
