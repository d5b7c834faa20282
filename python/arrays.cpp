/*
 * Checks Python arguments and converts them to Maya and mesh types, and hands results back as
 * numpy arrays. The converters follow one pattern: refuse the wrong kind of data, check the shape,
 * convert to a contiguous array, then check the values, with errors that name the argument. Points
 * are converted in parallel with the interpreter lock released. Results go into the caller's own
 * array or into a new one, whose memory comes from a small locked pool and returns there when
 * numpy drops it.
 */
#include "arrays.h"

#include <sys/mman.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

#include "mesh/placement.h"
#include "meshio/text.h"

namespace skerrow::python {

namespace {

using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
using IdArray = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// 17 significant digits identify a double exactly, so the message shows the very value that was
// refused. The longest such text has 24 characters, well within the buffer.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// A failed conversion yields an empty handle, with numpy's own error cleared, so the error raised
// here can name the argument. A list becomes a new array; an object that is an array already is
// used as it is.
py::array anyArray(const py::handle& object, const std::string& name) {
  if (object.is_none()) throw py::type_error(name + " must be an array, not None");
  py::array array = py::array::ensure(object);
  if (!array) throw py::type_error(name + " must be an array of numbers");
  return array;
}

// Integers and floats pass; booleans, complex numbers, text and objects do
// not, though numpy would cast some of them.
void requireReal(const py::array& array, const std::string& name) {
  // This has to be asked before the conversion to float64: the forcecast flag would accept complex
  // values and drop their imaginary part.
  const char kind = array.dtype().kind();
  if (kind == 'f' || kind == 'i' || kind == 'u') return;
  const std::string type = py::str(array.dtype());
  if (kind == 'b') throw py::type_error(name + " must hold numbers, not booleans");
  if (kind == 'c') throw py::type_error(name + " must hold real numbers, not " + type);
  throw py::type_error(name + " must hold numbers, not " + type);
}

// Booleans have a kind of their own, so they do not pass as vertex ids.
bool isIntegerKind(const py::array& array) {
  const char kind = array.dtype().kind();
  return kind == 'i' || kind == 'u';
}

// Appends one polygon to `faces` after checking all of it, so a refused polygon leaves the mesh as
// it was. `polygon` is used for the messages alone.
void addPolygon(Mesh& faces, const std::int64_t* ids, std::size_t corners, std::size_t polygon,
                const std::string& name, std::size_t vertexCount) {
  if (corners < 3)
    throw py::value_error(name + ": polygon " + std::to_string(polygon) + " has " +
                          std::to_string(corners) + (corners == 1 ? " corner" : " corners") +
                          "; a polygon needs at least 3");
  for (std::size_t k = 0; k < corners; ++k) {
    const std::int64_t id = ids[k];
    // The sign is tested first, because -1 cast to unsigned would be a huge id. With 8 vertices, 7
    // passes and 8 is refused.
    if (id < 0 || static_cast<std::uint64_t>(id) >= vertexCount)
      throw py::value_error(name + ": polygon " + std::to_string(polygon) + " names vertex " +
                            std::to_string(id) + ", but the ids run from 0 to " +
                            std::to_string(static_cast<long long>(vertexCount) - 1));
  }
  // Keeps the total number of corners within int, so that positions in faceVertices can be counted
  // in ints.
  if (faces.faceVertices.size() + corners >
      static_cast<std::size_t>(std::numeric_limits<int>::max()))
    throw py::value_error(name + ": too many polygon corners");
  faces.faceCounts.push_back(static_cast<int>(corners));
  for (std::size_t k = 0; k < corners; ++k) faces.faceVertices.push_back(static_cast<int>(ids[k]));
}

// Each row of the 2-D table is a polygon. The integer test comes before the conversion, which
// would quietly cut an id of 1.5 down to 1. A table without rows gives an empty mesh; rows with
// fewer than 3 columns are refused by addPolygon.
Mesh facesFromTable(const py::array& table, const std::string& name, std::size_t vertexCount) {
  if (!isIntegerKind(table))
    throw py::type_error(name + " must hold integer vertex ids, not " +
                         std::string(py::str(table.dtype())));
  const IdArray ids = IdArray::ensure(table);
  const std::size_t polygons = static_cast<std::size_t>(ids.shape(0));
  const std::size_t corners = static_cast<std::size_t>(ids.shape(1));
  Mesh faces;
  faces.faceCounts.reserve(polygons);
  faces.faceVertices.reserve(polygons * corners);
  // IdArray is C-contiguous, so row p starts at p * corners: with quads, row 2 starts at entry 8.
  for (std::size_t p = 0; p < polygons; ++p)
    addPolygon(faces, ids.data() + p * corners, corners, p, name, vertexCount);
  return faces;
}

}  // namespace

// Calls `body` on ranges that do not overlap and together cover 0 to n. Below 32768 items it runs
// once on the calling thread, also for n = 0. Above that it may run on several threads at once, so
// it must not touch Python objects or write to shared state without care.
void forRanges(std::size_t n, const std::function<void(std::size_t, std::size_t)>& body) {
  constexpr std::size_t kSerialBelow = 1u << 15;
  if (n < kSerialBelow) {
    body(0, n);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 8192),
                    [&](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); });
}

// Writes the shape as Python prints a tuple, with the trailing comma for one dimension: (5,) but
// (5, 3).
std::string shapeText(const py::array& array) {
  std::string text = "(";
  for (py::ssize_t d = 0; d < array.ndim(); ++d) {
    if (d > 0) text += ", ";
    text += std::to_string(array.shape(d));
  }
  if (array.ndim() == 1) text += ",";
  return text + ")";
}

// Fills the point array and looks for bad values in one parallel pass. Errors are raised after the
// pass, so the lowest bad index is reported whatever order the threads ran in.
MPointArray toPoints(const py::handle& object, const char* name) {
  const py::array array = anyArray(object, name);
  requireReal(array, name);
  if (array.ndim() != 2 || array.shape(1) != 3)
    throw py::value_error(std::string(name) + " must have shape (n, 3), not " + shapeText(array));
  if (array.shape(0) > std::numeric_limits<int>::max())
    throw py::value_error(std::string(name) + " holds too many points for the host");
  // No copy when the array already is C-contiguous float64.
  const DoubleArray xyz = DoubleArray::ensure(array);
  if (!xyz) throw py::type_error(std::string(name) + " cannot be read as float64");
  const std::size_t n = static_cast<std::size_t>(xyz.shape(0));
  const double* in = xyz.data();
  MPointArray points(static_cast<unsigned int>(n));
  // Holds the lowest bad index seen so far; n stands for none.
  std::atomic<std::size_t> firstBad{n};
  {
    // The loop reads a raw pointer into `xyz`, which stays alive here, and calls nothing in
    // Python, so other Python threads may run meanwhile.
    py::gil_scoped_release unlocked;
    forRanges(n, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) {
        const double* p = in + 3 * i;
        points[static_cast<unsigned int>(i)] = MPoint(p[0], p[1], p[2]);
        if (!meshio::fitsFloat(p[0]) || !meshio::fitsFloat(p[1]) || !meshio::fitsFloat(p[2])) {
          std::size_t seen = firstBad.load();
          // Lowers firstBad to i unless it is lower already. If this thread saw 70 and wants to
          // store 40 while another stores 12, the exchange fails, `seen` becomes 12 and the loop
          // stops.
          while (i < seen && !firstBad.compare_exchange_weak(seen, i)) {
          }
        }
      }
    });
  }
  if (const std::size_t bad = firstBad.load(); bad < n) {
    const double* p = in + 3 * bad;
    // fitsFloat refuses two kinds of value: 1e300 is finite but too large for a float, while NaN
    // and infinity are not finite. The message tells them apart.
    const bool finite = std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
    throw py::value_error(std::string(name) + "[" + std::to_string(bad) + "] " +
                          (finite ? meshio::kTooLargeForFloat : "is not finite") + ": (" +
                          number(p[0]) + ", " + number(p[1]) + ", " + number(p[2]) + ")");
  }
  return points;
}

// Takes a 2-D integer array, a list that numpy can read as one, or a sequence of polygons of mixed
// sizes. The first two go through facesFromTable, the last through the loop at the end; both rely
// on addPolygon for sizes and ids.
Mesh toFaces(const py::handle& object, const char* name, std::size_t vertexCount) {
  if (object.is_none()) throw py::type_error(std::string(name) + " must be polygons, not None");
  // Text is a sequence in Python too, so it is turned away before the sequence test below would
  // let it in.
  if (py::isinstance<py::str>(object) || py::isinstance<py::bytes>(object))
    throw py::type_error(std::string(name) + " must be polygons, not text");
  if (py::isinstance<py::array>(object)) {
    const py::array array = py::reinterpret_borrow<py::array>(object);
    if (array.ndim() == 2) return facesFromTable(array, name, vertexCount);
    // A 1-D array of objects is how numpy holds polygons of mixed sizes, so it goes on to the
    // loop.
    if (array.ndim() != 1 || array.dtype().kind() != 'O')
      throw py::value_error(std::string(name) +
                            " must be a 2-D array of equal-sized polygons or a list of polygons, "
                            "not an array of shape " +
                            shapeText(array));
  } else if (!py::isinstance<py::sequence>(object)) {
    throw py::type_error(std::string(name) + " must be a list of polygons, not " +
                         std::string(py::str(object.get_type().attr("__name__"))));
  } else {
    // Equal-sized polygons in a list read as one table, without a pass per
    // polygon; ragged ones make numpy refuse, and go one by one below.
    py::array table;
    try {
      table = py::array::ensure(object);
    } catch (const py::error_already_set&) {
      table = py::array();
    }
    // [[0, 1, 2], [2, 3, 0]] reads as a 2 by 3 table and is done here. An empty list reads as
    // one-dimensional, so it falls through to the loop and gives an empty mesh.
    if (table && table.ndim() == 2 && table.shape(1) >= 3) {
      return facesFromTable(table, name, vertexCount);
    }
  }
  const py::sequence polygons = py::reinterpret_borrow<py::sequence>(object);
  const std::size_t count = static_cast<std::size_t>(py::len(polygons));
  Mesh faces;
  faces.faceCounts.reserve(count);
  for (std::size_t p = 0; p < count; ++p) {
    const py::object item = polygons[p];
    const std::string which = std::string(name) + ": polygon " + std::to_string(p);
    if (py::isinstance<py::str>(item) || py::isinstance<py::bytes>(item))
      throw py::type_error(which + " must be vertex ids, not text");
    py::array ids = py::array::ensure(item);
    if (!ids) throw py::type_error(which + " must be a sequence of integer vertex ids");
    if (ids.ndim() != 1)
      throw py::value_error(which + " must be a flat sequence of vertex ids, not of shape " +
                            shapeText(ids));
    // An empty polygon reads as float64; it is refused for its size below.
    if (ids.size() > 0 && !isIntegerKind(ids))
      throw py::type_error(which + " must hold integer vertex ids, not " +
                           std::string(py::str(ids.dtype())));
    const IdArray values = IdArray::ensure(ids);
    if (!values) throw py::type_error(which + " cannot be read as integer vertex ids");
    addPolygon(faces, values.data(), static_cast<std::size_t>(values.size()), p, name, vertexCount);
  }
  return faces;
}

// None means the identity, which is what MMatrix starts as. Rows and columns are copied in the
// order given, without transposing, and checkPlacementMatrix then decides whether the matrix is
// usable and says why not.
MMatrix toMatrix(const py::handle& object, const char* name) {
  if (object.is_none()) return MMatrix();
  const py::array array = anyArray(object, name);
  requireReal(array, name);
  if (array.ndim() != 2 || array.shape(0) != 4 || array.shape(1) != 4)
    throw py::value_error(std::string(name) + " must be a 4x4 matrix, not of shape " +
                          shapeText(array));
  const DoubleArray values = DoubleArray::ensure(array);
  MMatrix m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m.matrix[r][c] = values.at(r, c);
  std::string why;
  if (!checkPlacementMatrix(m.matrix, &why)) throw py::value_error(std::string(name) + ": " + why);
  return m;
}

// None gives full weight, 1, to all vertices. Values are not clamped: 2 or -0.5 pass as they are,
// since the test is that they fit a float.
std::vector<float> toWeights(const py::handle& object, const char* name, std::size_t vertexCount) {
  if (object.is_none()) return std::vector<float>(vertexCount, 1.0f);
  const py::array array = anyArray(object, name);
  requireReal(array, name);
  if (array.ndim() != 1 || static_cast<std::size_t>(array.shape(0)) != vertexCount)
    throw py::value_error(std::string(name) + " must have shape (" + std::to_string(vertexCount) +
                          ",), one weight per vertex, not " + shapeText(array));
  const DoubleArray values = DoubleArray::ensure(array);
  std::vector<float> weights(vertexCount);
  for (std::size_t i = 0; i < vertexCount; ++i) {
    const double w = values.data()[i];
    if (!meshio::fitsFloat(w))
      throw py::value_error(std::string(name) + "[" + std::to_string(i) + "] = " + number(w) +
                            " is not a finite float");
    weights[i] = static_cast<float>(w);
  }
  return weights;
}

// A Python bool is an int and a complex number passes the number check, so both are refused by
// name. As with the weights, the value is not limited to 0 to 1.
float toEnvelope(const py::handle& object, const char* name) {
  if (py::isinstance<py::bool_>(object) || !PyNumber_Check(object.ptr()) ||
      PyComplex_Check(object.ptr()))
    throw py::type_error(std::string(name) + " must be a real number, not " +
                         std::string(py::str(object.get_type().attr("__name__"))));
  const double value = py::float_(py::reinterpret_borrow<py::object>(object));
  if (!meshio::fitsFloat(value))
    throw py::value_error(std::string(name) + " = " + number(value) + " is not a finite float");
  return static_cast<float>(value);
}

namespace {

// Freed result arrays kept for the next results: a loop that drops each
// result before it asks for the one after next never waits on the kernel
// for memory.
struct ResultPool {
  // Guards `free`, which is used by threads asking for results and by those dropping the last
  // reference to one.
  std::mutex lock;
  std::vector<std::pair<void*, std::size_t>> free;  // memory, bytes
  static constexpr std::size_t kKept = 2;
};
ResultPool& resultPool() {
  static auto* pool = new ResultPool;  // outlives the interpreter's last arrays
  return *pool;
}

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Hands out a pooled block of exactly this size, or a new one. Either way the contents are
// undefined, with old results still in a reused block, so the caller has to write all of it. The
// lock is let go before allocating, so a slow allocation holds up nobody else.
void* takeMemory(std::size_t bytes) {
  ResultPool& pool = resultPool();
  {
    std::lock_guard<std::mutex> guard(pool.lock);
    for (auto it = pool.free.begin(); it != pool.free.end(); ++it)
      if (it->second == bytes) {
        void* memory = it->first;
        pool.free.erase(it);
        return memory;
      }
  }
  // aligned_alloc wants a size that is a multiple of the alignment; resultPoints rounds up to
  // whole huge pages and so provides it.
  void* memory = std::aligned_alloc(kHugePage, bytes);
  if (!memory) throw std::bad_alloc();
  madvise(memory, bytes, MADV_HUGEPAGE);  // a hint: without huge pages it is plain memory
  return memory;
}

void giveBack(void* memory, std::size_t bytes) {
  ResultPool& pool = resultPool();
  std::lock_guard<std::mutex> guard(pool.lock);
  // A full pool frees its oldest block to make room: with A and B kept, returning C frees A and
  // leaves B and C.
  if (pool.free.size() == ResultPool::kKept) {
    std::free(pool.free.front().first);
    pool.free.erase(pool.free.begin());
  }
  pool.free.emplace_back(memory, bytes);
}

}  // namespace

// Makes an n by 3 array over pooled memory without clearing it. The capsule is the array's base,
// so the memory goes back to the pool when the last array or view using it is gone, not when this
// function returns.
py::array_t<double> resultPoints(std::size_t n) {
  // Whole huge pages, so that pooled memory is told apart by its size alone.
  const std::size_t bytes = std::max<std::size_t>(
      kHugePage, (n * 3 * sizeof(double) + kHugePage - 1) / kHugePage * kHugePage);
  struct Held {
    void* memory;
    std::size_t bytes;
  };
  auto* held = new Held{takeMemory(bytes), bytes};
  py::capsule owner(held, [](void* p) {
    auto* h = static_cast<Held*>(p);
    giveBack(h->memory, h->bytes);
    delete h;
  });
  const auto rows = static_cast<py::ssize_t>(n);
  // Passing an owner makes numpy use the memory in place; without one, pybind11 would copy it.
  return py::array_t<double>({rows, py::ssize_t{3}}, static_cast<double*>(held->memory), owner);
}

// Results are written straight into the caller's array, so nothing is converted here: a converted
// copy would take the values and the caller's array would stay unchanged. That is why type, shape,
// layout and write access must all fit as they are.
double* outputPoints(const py::handle& object, const char* name, std::size_t n) {
  if (!py::isinstance<py::array>(object))
    throw py::type_error(std::string(name) + " must be a numpy array, not " +
                         std::string(py::str(object.get_type().attr("__name__"))));
  py::array array = py::reinterpret_borrow<py::array>(object);
  if (!array.dtype().is(py::dtype::of<double>()))
    throw py::type_error(std::string(name) + " must hold float64, not " +
                         std::string(py::str(array.dtype())));
  if (array.ndim() != 2 || array.shape(0) != static_cast<py::ssize_t>(n) || array.shape(1) != 3)
    throw py::value_error(std::string(name) + " must have shape (" + std::to_string(n) +
                          ", 3), not " + shapeText(array));
  // The returned pointer is used as n tightly packed rows of three, which a transposed or strided
  // view would not match.
  if (!(array.flags() & py::array::c_style))
    throw py::value_error(std::string(name) + " must be C-contiguous");
  if (!array.writeable()) throw py::value_error(std::string(name) + " is read-only");
  return static_cast<double*>(array.mutable_data());
}

// `data` points into the memory of `array`, so it is valid as long as that reference is held. When
// `out` is given, `array` is the caller's own object, so it can be returned to Python as the
// result.
ResultPoints resultOrOut(const py::handle& out, const char* name, std::size_t n) {
  ResultPoints result;
  if (out.is_none()) {
    py::array_t<double> made = resultPoints(n);
    result.data = made.mutable_data();
    // Moving the handle leaves the numbers where they are, so the pointer taken above still holds.
    result.array = std::move(made);
  } else {
    result.data = outputPoints(out, name, n);
    result.array = py::reinterpret_borrow<py::object>(out);
  }
  return result;
}

}  // namespace skerrow::python
