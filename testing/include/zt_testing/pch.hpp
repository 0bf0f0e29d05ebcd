// Precompiled for every test program and the test support library: the test framework, the Asio facade and the
// toolkit headers that nearly every test includes. Parsing them took most of a test file's compile time.
#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zt_core/asio.hpp"
#include "zt_core/cache/cache.hpp"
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
#include "zt_testing/env.hpp"
#include "zt_testing/fake_http_server.hpp"
#include "zt_testing/fake_ws_server.hpp"
#include "zt_testing/reference_signers.hpp"
#include "zt_testing/support.hpp"
