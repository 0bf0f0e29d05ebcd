// The refusal shared by every class that Python code cannot construct (records made only by the binding,
// StrategyTrader, DataSourceResult, the bridge's private helpers): calling the class raises TypeError "No
// constructor defined" instead of the binding library's own text.
//
//   nb::class_<StrategyTrader>(module, "StrategyTrader", nb::type_slots(bridge::kNoConstructorSlots));
#pragma once

#include <nanobind/nanobind.h>

namespace kestrelia::bridge {

PyObject* refuse_construction(PyTypeObject*, PyObject*, PyObject*);  // TypeError "No constructor defined"

inline PyType_Slot kNoConstructorSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&refuse_construction)},
    {0, nullptr},
};

}  // namespace kestrelia::bridge
