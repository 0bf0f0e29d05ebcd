// Precompiled for the trading library: the Asio facade and the toolkit headers that nearly every source of it
// includes. Parsing them took most of a source file's compile time.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "zt_core/asio.hpp"
#include "zt_core/client/rest/exchange_client.hpp"
#include "zt_core/domain/exchanges/common.hpp"
#include "zt_core/domain/exchanges/traits.hpp"
#include "zt_core/error.hpp"
#include "zt_core/json/model.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/write.hpp"
#include "zt_core/log.hpp"
#include "zt_core/runtime.hpp"
#include "zt_core/sync/mpsc.hpp"
#include "zt_core/text/debug.hpp"
#include "zt_core/text/float.hpp"
#include "zt_core/utils/time.hpp"
