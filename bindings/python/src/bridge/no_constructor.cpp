// The refusal of classes without a constructor (see no_constructor.hpp).
#include "bridge/no_constructor.hpp"

namespace kestrelia::bridge {

PyObject* refuse_construction(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_TypeError, "No constructor defined");
  return nullptr;
}

}  // namespace kestrelia::bridge
