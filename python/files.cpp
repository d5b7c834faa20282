/*
 * Reads OBJ meshes and point caches for Python, writes point caches, and expands frame lists and
 * file-name patterns. A read turns its path argument into text with pathText, takes a cache's
 * format from the name, loads the bytes through readWhole and hands them to a meshio parser, whose
 * result is copied into numpy arrays. A write goes the other way: the arguments are checked and
 * narrowed into a PointCache first, and the file is touched last. Trouble with the file itself
 * gives OSError or its subclass FileNotFoundError, while bad content or arguments give ValueError
 * or TypeError.
 */
#include "files.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "arrays.h"
#include "files/atomic_file.h"
#include "files/file_plan.h"
#include "files/read_file.h"
#include "meshio/frames.h"
#include "meshio/obj_reader.h"
#include "meshio/point_cache.h"
#include "meshio/text.h"

namespace py = pybind11;

namespace skerrow::python {

// os.fspath does the type check: an int, which some Python calls accept as an open descriptor,
// raises TypeError here. os.fsdecode then turns bytes into str, so the rest of the code handles
// one kind of text.
std::string pathText(const py::handle& path) {
  const py::module_ os = py::module_::import("os");
  std::string text = py::str(os.attr("fsdecode")(os.attr("fspath")(path)));
  // The file system would stop reading the name at the NUL.
  if (text.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
  return text;
}

namespace {

// For Python exception types that pybind11 has no C++ class for. It sets the interpreter's error
// state, so it must be called with the interpreter lock held; callers leave their unlocked block
// first.
[[noreturn]] void raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  throw py::error_already_set();
}

std::string readWhole(const std::string& path, const files::ReadOptions& options = {}) {
  std::error_code ec;
  // Checked first so that a missing file gets its own exception type. FileNotFoundError derives
  // from OSError, so a caller catching OSError gets all three failures of this function.
  if (!std::filesystem::exists(path, ec)) raise(PyExc_FileNotFoundError, path + ": no such file");
  // Refused as the program refuses its inputs: a FIFO would be waited on
  // for good, a device read without end.
  files::FilePlan plan;
  plan.addInput("", path);
  files::PlanFault fault;
  if (!plan.checkInputs(&fault)) raise(PyExc_OSError, fault.message);
  std::string bytes;
  std::string why;
  bool ok = false;
  {
    // Only C++ strings are touched while the lock is released. The scope ends before the result is
    // tested, because raise needs the lock back.
    py::gil_scoped_release unlocked;
    ok = files::readFile(path, &bytes, &why, options);
  }
  if (!ok) raise(PyExc_OSError, path + ": cannot read: " + why);
  return bytes;
}

// The format comes from the name alone, never from the content. Callers ask for it before they
// read or write, so a wrong extension is refused without opening the file.
meshio::CacheFormat formatOf(const std::string& path) {
  meshio::CacheFormat format;
  if (!meshio::cacheFormatOf(path, &format))
    throw py::value_error(path + ": a point cache is named .pc2 or .mdd");
  return format;
}

py::tuple readObjFile(const py::handle& pathObject) {
  const std::string path = pathText(pathObject);
  // A binary file is refused at its first byte that is not text.
  const std::string text = readWhole(path, files::ReadOptions{true});
  meshio::ObjFile file;
  meshio::ReadError problem;
  bool ok = false;
  {
    py::gil_scoped_release unlocked;
    ok = meshio::readObj(text, &file, &problem, false);
  }
  if (!ok) throw py::value_error(problem.format(path));
  const Mesh& mesh = file.mesh;
  const std::size_t n = mesh.vertexCount();
  // The mesh keeps its points as one flat run of x, y, z, which is the memory order of a fresh (n,
  // 3) array, so a single copy of 3n values fills it.
  py::array_t<double> points({static_cast<py::ssize_t>(n), py::ssize_t{3}});
  std::copy(mesh.points.begin(), mesh.points.end(), points.mutable_data());
  py::list faces(mesh.faceCounts.size());
  // faceVertices holds the ids of all faces end to end, and corner is where the current face
  // begins. With faceCounts 4 and 3, the first face takes ids 0 to 3, corner becomes 4, and the
  // second takes ids 4 to 6.
  std::size_t corner = 0;
  for (std::size_t f = 0; f < mesh.faceCounts.size(); ++f) {
    const auto count = static_cast<std::size_t>(mesh.faceCounts[f]);
    py::array_t<std::int32_t> ids(static_cast<py::ssize_t>(count));
    std::copy(mesh.faceVertices.begin() + static_cast<std::ptrdiff_t>(corner),
              mesh.faceVertices.begin() + static_cast<std::ptrdiff_t>(corner + count),
              ids.mutable_data());
    faces[f] = std::move(ids);
    corner += count;
  }
  return py::make_tuple(std::move(points), std::move(faces));
}

// The keys of the dict depend on the format: a PC2 cache gives start and rate, any other gives one
// time per sample. A caller should look at "format" before reading them.
py::dict readCacheFile(const py::handle& pathObject) {
  const std::string path = pathText(pathObject);
  const meshio::CacheFormat format = formatOf(path);
  const std::string bytes = readWhole(path);
  meshio::PointCache cache;
  std::string why;
  bool ok = false;
  {
    py::gil_scoped_release unlocked;
    ok = meshio::readPointCache(bytes, format, &cache, &why);
  }
  if (!ok) throw py::value_error(path + ": " + why);
  py::array_t<float> frames({static_cast<py::ssize_t>(cache.sampleCount),
                             static_cast<py::ssize_t>(cache.pointCount), py::ssize_t{3}});
  std::copy(cache.points.begin(), cache.points.end(), frames.mutable_data());
  py::dict result;
  result["frames"] = std::move(frames);
  result["format"] = format == meshio::CacheFormat::Pc2 ? "pc2" : "mdd";
  if (format == meshio::CacheFormat::Pc2) {
    result["start"] = cache.start;
    result["rate"] = cache.rate;
  } else {
    // Given a pointer and no owner, pybind11 copies the values, so the array outlives the local
    // cache.
    result["times"] =
        py::array_t<float>(static_cast<py::ssize_t>(cache.times.size()), cache.times.data());
  }
  return result;
}

// Narrows a header number to the float the cache stores, or raises ValueError naming the field.
float headerValue(double value, const char* name) {
  if (!meshio::fitsFloat(value))
    throw py::value_error(std::string(name) + " = " + std::to_string(value) +
                          " is not a finite float");
  return static_cast<float>(value);
}

// Every argument is checked and converted before the file is planned, so a refused call leaves an
// existing file as it was.
void writeCacheFile(const py::handle& pathObject, const py::handle& framesObject, double start,
                    double rate, double fps) {
  const std::string path = pathText(pathObject);
  const meshio::CacheFormat format = formatOf(path);
  if (framesObject.is_none()) throw py::type_error("frames must be an array, not None");
  // ensure gives an empty object on failure instead of throwing. None is caught above because
  // numpy would wrap it in an object array and the message would speak of dtypes.
  const py::array any = py::array::ensure(framesObject);
  if (!any) throw py::type_error("frames must be an array of numbers");
  // Must be tested before the conversion to double below: forcecast would quietly convert bools
  // and drop the imaginary part of complex numbers.
  const char kind = any.dtype().kind();
  if (kind != 'f' && kind != 'i' && kind != 'u')
    throw py::type_error("frames must hold real numbers, not " + std::string(py::str(any.dtype())));
  if (any.ndim() != 3 || any.shape(2) != 3 || any.shape(0) < 1)
    throw py::value_error("frames must have shape (f, n, 3) with f >= 1, not " + shapeText(any));
  // Written as !(x > 0) so that NaN, which fails every comparison, is refused too.
  if (!(rate > 0.0)) throw py::value_error("rate must be above 0");
  if (!(fps > 0.0) || !std::isfinite(fps))
    throw py::value_error("fps must be a finite number above 0");
  using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
  const DoubleArray xyz = DoubleArray::ensure(any);
  meshio::PointCache cache;
  cache.format = format;
  cache.sampleCount = static_cast<std::size_t>(xyz.shape(0));
  cache.pointCount = static_cast<std::size_t>(xyz.shape(1));
  // The readers refuse a cache without points, so none is written.
  if (cache.pointCount == 0) throw py::value_error("frames must hold at least one point per frame");
  // Dividing by 3 keeps the number of coordinates in a frame within int32 as well: the largest
  // count let through is 715827882 points, or 2147483646 coordinates.
  if (cache.sampleCount > INT32_MAX || cache.pointCount > INT32_MAX / 3)
    throw py::value_error("frames is too large for a point cache");
  // Each format is checked only for the header fields it stores.
  if (format == meshio::CacheFormat::Pc2) {
    cache.start = headerValue(start, "start");
    cache.rate = headerValue(rate, "rate");
  } else {
    // start and rate count frames, and fps turns them into times. With start 0, rate 2 and fps 24,
    // sample 12 is at (0 + 12 * 2) / 24 = 1.
    for (std::size_t k = 0; k < cache.sampleCount; ++k)
      cache.times.push_back(headerValue((start + static_cast<double>(k) * rate) / fps, "time"));
  }
  const std::size_t values = cache.sampleCount * cache.pointCount * 3;
  cache.points.resize(values);
  const double* in = xyz.data();
  for (std::size_t i = 0; i < values; ++i) {
    const float v = static_cast<float>(in[i]);
    // Tested after narrowing, so a finite double too large for a float is refused along with NaN
    // and infinity. With 4 points per frame, value 17 belongs to point 5 overall and is reported
    // as frames[1, 1].
    if (!std::isfinite(v)) {
      const std::size_t point = i / 3;
      throw py::value_error("frames[" + std::to_string(point / cache.pointCount) + ", " +
                            std::to_string(point % cache.pointCount) +
                            "] is not finite as a float");
    }
    cache.points[i] = v;
  }
  std::string why;
  bool ok = false;
  {
    // Encoding runs unlocked along with the write, since cache is a C++ local that Python cannot
    // reach.
    py::gil_scoped_release unlocked;
    // A plan of the one file it replaces.
    files::FilePlan plan;
    const files::PlannedOutput output = plan.output(plan.addOutput("", path));
    ok = files::writeFileAtomic(output, meshio::encodePointCache(cache), &why);
  }
  if (!ok) raise(PyExc_OSError, path + ": cannot write: " + why);
}

std::vector<int> cacheFrameList(const py::handle& pathObject, double fps) {
  const std::string path = pathText(pathObject);
  const meshio::CacheFormat format = formatOf(path);
  const std::string bytes = readWhole(path);
  meshio::PointCache cache;
  std::string why;
  std::vector<int> frames;
  // The second call runs only if the first succeeded, so why holds the message of whichever step
  // failed.
  if (!meshio::readPointCache(bytes, format, &cache, &why) ||
      !meshio::cacheFrames(cache, fps, &frames, &why))
    throw py::value_error(path + ": " + why);
  return frames;
}

std::vector<int> frameList(const std::string& text) {
  std::vector<int> frames;
  std::string why;
  if (!meshio::parseFrameList(text, &frames, &why)) throw py::value_error(why);
  return frames;
}

// The pattern is parsed once and expanded per frame. Names come back in the order of frames, and a
// repeated frame gives a repeated name.
std::vector<std::string> expandPattern(const std::string& text, const std::vector<int>& frames) {
  meshio::FramePattern pattern;
  std::string why;
  if (!meshio::parseFramePattern(text, &pattern, &why)) throw py::value_error(why);
  std::vector<std::string> names;
  names.reserve(frames.size());
  for (int f : frames) names.push_back(pattern.expand(f));
  return names;
}

}  // namespace

void bindFiles(py::module_& m) {
  m.def("read_obj", &readObjFile, py::arg("path"), R"doc(
read_obj(path) -> (points, faces)

Reads an OBJ file with the skerrow program's own reader.

points  (n, 3) float64, the `v` lines in order
faces   a list of int32 arrays, one per face: its 0-based vertex ids

A missing file raises FileNotFoundError, and one that is not a regular file
(a FIFO, a device) OSError, as the program refuses it; a malformed one raises
ValueError naming the file and line.
)doc");
  m.def("_read_cache", &readCacheFile, py::arg("path"),
        "Reads a .pc2 or .mdd file into a dict: frames, format, and start and rate or times.");
  m.def("_write_cache", &writeCacheFile, py::arg("path"), py::arg("frames"), py::arg("start"),
        py::arg("rate"), py::arg("fps"),
        "Writes frames (f, n, 3) as a .pc2 or .mdd file, atomically.");
  m.attr("_DEFAULT_FPS") = meshio::kDefaultFps;  // the program's MDD rate, given no --fps
  m.def("_cache_frames", &cacheFrameList, py::arg("path"), py::arg("fps"),
        "The frame of every sample of a .pc2 or .mdd file, as `skerrow wrap` maps them.");
  m.def(
      "_printable", [](const std::string& text) { return meshio::printable(text); },
      py::arg("text"), "The text with the bytes a terminal would act on written as \\xNN.");
  m.def("_frame_list", &frameList, py::arg("text"),
        "The frames of a frame list such as '1-100x5,120', ascending, each once.");
  m.def("_expand_pattern", &expandPattern, py::arg("pattern"), py::arg("frames"),
        "The file name of each frame: '#' runs, %d or %0Nd stand for the frame number.");
}

}  // namespace skerrow::python
