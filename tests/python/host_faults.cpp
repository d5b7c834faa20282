// For the tests alone, never in the package: host operations made to fail,
// in the host library the package's module uses too.

#include <pybind11/pybind11.h>
#include <skhost/runtime.h>

namespace py = pybind11;

PYBIND11_MODULE(skerrow_host_faults, m) {
  m.doc() = "Host operations made to fail, for the skerrow package's tests.";
  m.def(
      "inject",
      [](const std::string& operation, int skip, int times) {
        skhost::injectFault(operation, skip, times);
      },
      py::arg("operation"), py::arg("skip") = 0, py::arg("times") = 1,
      "After `skip` calls, the next `times` calls of a host operation fail.");
  m.def("clear", &skhost::clearFaults, "No host operation fails.");
}
