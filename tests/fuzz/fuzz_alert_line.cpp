// SPDX-License-Identifier: MIT
// One line of the alert log, as the engine (or anyone who can write the data
// folder) may have written it.

#include "Alert.h"
#include "FuzzSupport.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view line = fuzz::bytesView(data, size);
    const std::optional<Alert> alert = Alert::tryParse(line);
    if (!alert)
        return 0;
    FUZZ_CHECK(alert->ts.isValid());
    FUZZ_CHECK(alert->severity >= Severity::info && alert->severity <= Severity::critical);
    FUZZ_CHECK(alert->source >= Source::network && alert->source <= Source::system);
    // A line that parses is well-formed UTF-8, so the text overload must
    // read the same alert from it.
    const std::optional<Alert> again = Alert::tryParse(QString::fromUtf8(line.data(), static_cast<qsizetype>(size)));
    FUZZ_CHECK(again && *again == *alert);
    return 0;
}
