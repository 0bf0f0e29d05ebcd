// What an exchange model includes: describing a record (json/describe.hpp), reading it (json/read.hpp), writing
// it (json/write.hpp), its debug text (text/debug.hpp) and the lenient field readers (utils/deserializer.hpp).
// None of these pulls in Boost.JSON.
#pragma once

#include "zt_core/json/describe.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/utils/deserializer.hpp"
