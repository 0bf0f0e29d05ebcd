// Conversions between Python exceptions and zt_core::Error.
#include "bridge/py_error.hpp"

#include <string>

#include "bridge/text.hpp"
#include "kestrelia/trader/outcome.hpp"

namespace kestrelia::bridge {

namespace {

std::string text_of(nb::handle object) {
  PyObject* text = PyObject_Str(object.ptr());
  if (text == nullptr) {
    PyErr_Clear();
    return "<exception str() failed>";
  }
  std::optional<std::string> out = utf8_escaped(text);
  if (!out) PyErr_Clear();
  Py_DECREF(text);
  return out.value_or("");
}

// Takes the current error indicator as one normalised exception object (a new reference, or null).
PyObject* take_raised() {
#if PY_VERSION_HEX >= 0x030C0000
  return PyErr_GetRaisedException();
#else
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return nullptr;
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return value;
#endif
}

zt_core::Error from_exception(PyObject* exception) {
  if (exception == nullptr) return zt_core::Error{"SystemError: error return without exception set"};
  std::string display = exception_display(exception);
  auto value = std::make_shared<PyRef>(PyRef::steal(exception));
  return zt_core::Error::with_payload(std::move(display), PythonException{std::move(value)});
}

}  // namespace

std::string exception_display(nb::handle exception) {
  std::string name;
  PyObject* qualname = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), "__qualname__");
  if (qualname != nullptr) {
    name = text_of(qualname);
    Py_DECREF(qualname);
  } else {
    PyErr_Clear();
    name = Py_TYPE(exception.ptr())->tp_name;
  }
  return name + ": " + text_of(exception);
}

zt_core::Error error_from_python(nb::python_error& error) {
  error.restore();
  return fetch_python_error();
}

zt_core::Error fetch_python_error() { return from_exception(take_raised()); }

zt_core::Error error_from_exception(nb::handle exception) {
  Py_XINCREF(exception.ptr());
  return from_exception(exception.ptr());
}

nb::handle outcome_unknown_type() {
  // Kept for the life of the process, as the module that publishes it is.
  static PyObject* const type = PyErr_NewExceptionWithDoc(
      "kestrelia.trader.OutcomeUnknownError",
      "An order call got no whole answer and the account's records could not tell what it did: the exchange may "
      "hold the order placed, or cancelled. Never send it again blindly; look at the account first.",
      PyExc_Exception, nullptr);
  if (type == nullptr) throw nb::python_error();
  return type;
}

void throw_exception(const std::string& message) {
  PyErr_SetString(PyExc_Exception, message.c_str());
  throw nb::python_error();
}

nb::object to_exception(const zt_core::Error& error, std::string_view prefix) {
  std::string message{prefix};
  message += error.message();
  nb::object text = nb::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (!text.is_valid()) throw nb::python_error();
  PyObject* type = trader::outcome_unknown(error) ? outcome_unknown_type().ptr() : PyExc_Exception;
  nb::object exception = nb::steal(PyObject_CallOneArg(type, text.ptr()));
  if (!exception.is_valid()) throw nb::python_error();
  if (const auto* original = error.find_payload<PythonException>(); original && original->value && *original->value)
    PyException_SetCause(exception.ptr(), original->value->object().release().ptr());
  return exception;
}

}  // namespace kestrelia::bridge
