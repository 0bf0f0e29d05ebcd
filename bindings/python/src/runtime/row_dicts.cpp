// The row-dict cache: entries not used by the latest call are dropped once the cache outgrows the window.
#include "runtime/row_dicts.hpp"

#include <algorithm>
#include <iterator>

namespace nb = nanobind;

namespace kestrelia::runtime::binding {
namespace {

nb::object text(std::string_view value) {
  PyObject* object = PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size()));
  if (object == nullptr) throw nb::python_error();
  return nb::steal(object);
}

}  // namespace

nb::object RowDicts::name(std::string_view value) { return named(value).first; }

std::pair<nb::object, RowDicts::Names::const_iterator> RowDicts::named(std::string_view value) {
  // Names are few (a topic's fields, the run's topics), but the map is bounded all the same.
  constexpr std::size_t kMaxNames = 1024;
  if (auto found = names_.find(value); found != names_.end()) return {found->second.object(), found};
  nb::object made = text(value);
  if (names_.size() >= kMaxNames) return {std::move(made), names_.end()};
  PyObject* interned = made.release().ptr();
  PyUnicode_InternInPlace(&interned);
  const auto kept = names_.emplace(std::string{value}, bridge::PyRef::steal(interned)).first;
  return {kept->second.object(), kept};
}

nb::object RowDicts::dict_of(const datasource::Row& row) {
  nb::dict out;
  std::size_t place = 0;
  for (const auto field : row) {
    nb::object name;
    if (place < last_row_names_.size() && last_row_names_[place]->first == field.name) {
      name = last_row_names_[place]->second.object();
    } else {
      auto [made, kept] = named(field.name);
      name = std::move(made);
      // The places from here on are this row's; a name the map could not keep ends the hints there.
      last_row_names_.resize(std::min(last_row_names_.size(), place));
      if (last_row_names_.size() == place && kept != names_.end()) last_row_names_.push_back(kept);
    }
    ++place;
    nb::object value = text(field.value);
    if (PyDict_SetItem(out.ptr(), name.ptr(), value.ptr()) != 0) throw nb::python_error();
  }
  return std::move(out);
}

nb::object RowDicts::copy_of(const datasource::RowPtr& row) {
  const datasource::RowPtr& shown = row ? row : datasource::Row::empty_row();
  auto [entry, inserted] = entries_.try_emplace(shown.get());
  if (inserted) {
    try {
      entry->second.dict = bridge::PyRef::steal(dict_of(*shown).release().ptr());
    } catch (...) {
      entries_.erase(entry);
      throw;
    }
    entry->second.row = shown;
  }
  entry->second.generation = generation_;
  PyObject* copy = PyDict_Copy(entry->second.dict.ptr());
  if (copy == nullptr) throw nb::python_error();
  return nb::steal(copy);
}

nb::dict RowDicts::by_topic(const datasource::RowsByTopic& rows) {
  ++generation_;
  std::size_t used = 0;
  nb::dict out;
  for (const auto& [topic, topic_rows] : rows) {
    nb::list list = nb::steal<nb::list>(PyList_New(static_cast<Py_ssize_t>(topic_rows.size())));
    if (!list.is_valid()) throw nb::python_error();
    for (std::size_t i = 0; i < topic_rows.size(); ++i)
      PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), copy_of(topic_rows[i]).release().ptr());
    nb::object key = name(topic);
    if (PyDict_SetItem(out.ptr(), key.ptr(), list.ptr()) != 0) throw nb::python_error();
    used += topic_rows.size();
  }
  if (entries_.size() > 2 * used + 64)
    std::erase_if(entries_, [this](const auto& entry) { return entry.second.generation != generation_; });
  return out;
}

}  // namespace kestrelia::runtime::binding
