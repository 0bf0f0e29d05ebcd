// The trading library's error object and result type. The library shares the core's error object: it is
// heap-allocated, immutable and thread-safe, and its display text (message()) is what strategy responses and
// the Python layer carry. Operations of the library return Result<T> and never throw.
#pragma once

#include "zt_core/error.hpp"

namespace kestrelia {

using Error = zt_core::Error;
template <class T = void>
using Result = zt_core::Result<T, Error>;
using zt_core::fail;

}  // namespace kestrelia
