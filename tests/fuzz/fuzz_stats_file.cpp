// SPDX-License-Identifier: MIT
// The stats file, parsed from memory and read from disk.

#include "FuzzSupport.h"
#include "GuardStats.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::optional<GuardStats> parsed = GuardStats::fromJson(fuzz::bytesView(data, size));
    if (parsed) {
        // Any counter, negative or near the 64-bit limits, gives a label.
        const QString label = parsed->uptimeLabel();
        FUZZ_CHECK(label.endsWith(QLatin1Char('s')) || label.endsWith(QLatin1Char('m')));
    }
    const QString path = fuzz::writeScratch(QStringLiteral("Tarnwick.stats.json"), data, size);
    FUZZ_CHECK(readStats(path) == parsed.value_or(GuardStats{}));
    return 0;
}
