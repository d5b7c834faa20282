#pragma once
// An object made with Type.__new__ alone was never constructed, yet
// pybind11 would hand its methods fresh, unconstructed storage as one:
// every method and property of such a class takes its object from here.

#include <pybind11/pybind11.h>

#include <string>
#include <typeinfo>

namespace skerrow::python {

namespace py = pybind11;

// `self` as a T, or TypeError naming `name` (say "skerrow.Wrap") and `made`,
// how one is made.
template <typename T>
T& initialised(const py::handle& self, const char* name, const char* made) {
  if (!py::isinstance<T>(self))
    throw py::type_error(std::string("expected a ") + name + ", not " +
                         std::string(py::str(self.get_type().attr("__name__"))));
  auto* instance = reinterpret_cast<py::detail::instance*>(self.ptr());
  const py::detail::value_and_holder held =
      instance->get_value_and_holder(py::detail::get_type_info(typeid(T)));
  if (!held.holder_constructed())
    throw py::type_error(std::string("this ") + name + " is not initialised; " + made);
  return *held.value_ptr<T>();
}

}  // namespace skerrow::python
