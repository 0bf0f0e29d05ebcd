// Compiled, not run, by the CTest cases beside exchanges' tests: a rate-limit row that does not say what it holds
// must not compile, whichever table it is in (a code row, a label row, a status refusal), and the same rows saying
// it must. Which row is built is picked on the compiler's command line (-DCODE_ROW, -DLABEL_ROW, -DSTATUS_ROW);
// with none, every row holds.
#include "zt_core/client/error_handler.hpp"
#include "zt_exchanges/common/error_table.hpp"

namespace rate_limit_rows {

namespace errors = zt_exchanges::common::errors;
using errors::Kind;
using errors::Scope;

constexpr errors::CodeRule kCodes[] = {
#ifdef CODE_ROW
    errors::code(429, Kind::RateLimit).say("too many"),
#else
    errors::code(429, Kind::RateLimit).say("too many").holds(Scope::Account),
#endif
    errors::code(400, Kind::UnviableParameter),
};

constexpr errors::LabelRule kLabels[] = {
#ifdef LABEL_ROW
    errors::label("TOO_MANY_REQUESTS", Kind::RateLimit),
#else
    errors::label("TOO_MANY_REQUESTS", Kind::RateLimit).holds(Scope::Route),
#endif
    {"INVALID_KEY", Kind::Authentication},
};

constexpr zt_core::client::error_handler::StatusRefusal kRefusals[] = {
#ifdef STATUS_ROW
    {.status = 418, .heading = "banned", .wait = std::chrono::minutes{2}},
#else
    {.status = 418, .heading = "banned", .scope = Scope::Address, .wait = std::chrono::minutes{2}},
#endif
};

constexpr errors::ErrorTable kTable{kCodes, kLabels};

}  // namespace rate_limit_rows
