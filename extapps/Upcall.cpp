// SPDX-License-Identifier: GPL-3.0-or-later
#include "extapps/Upcall.h"

namespace vlmExtApps {
namespace upcall_detail {

void reportFailedUpcall(const char *operation, const char *reason) noexcept
{
    // One formatted print, so the line is never split by other threads' output.
    std::fprintf(stderr, "ERROR: %s upcall threw (%s); the caller gets a system exception\n", operation,
                 reason ? reason : "");
    std::fflush(stderr);
}

void reportIncorrectType(const char *operation, const IncorrectTypeException &e) noexcept
{
    char reason[96];
    std::snprintf(reason, sizeof reason, "message entry of type %d read as type %d",
                  static_cast<int>(e.actualType), static_cast<int>(e.expectedType));
    reportFailedUpcall(operation, reason);
}

} // namespace upcall_detail
} // namespace vlmExtApps
