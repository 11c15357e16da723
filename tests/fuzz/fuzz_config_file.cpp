// SPDX-License-Identifier: MIT
// The configuration file. Whatever parses must survive the panel's own
// writer: written, re-read and re-parsed it is the same record. A NUL byte
// splits the input into a key and a JSON value for the single-key setter.

#include "FuzzSupport.h"
#include "GuardConfig.h"

using namespace tarnwick;

namespace {

void checkRecord(const GuardConfig& c)
{
    const std::optional<GuardConfig> reparsed = GuardConfig::fromJson(fuzz::bytesView(
        reinterpret_cast<const uint8_t*>(c.toJson().constData()), static_cast<size_t>(c.toJson().size())));
    FUZZ_CHECK(reparsed && *reparsed == c);

    const QString path = fuzz::scratchDir() + QStringLiteral("/Tarnwick.config.json");
    FUZZ_CHECK(writeConfig(path, c));
    FUZZ_CHECK(readConfig(path) == c);

    // A preset always reads back as itself.
    for (const char* name : {"Monitor", "Balanced", "Aggressive", "Enterprise"})
        FUZZ_CHECK(c.withIntensity(QLatin1String(name)).intensity() == QLatin1String(name));
    FUZZ_CHECK(c.withIntensity(QStringLiteral("Custom")) == c);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input = fuzz::bytesView(data, size);
    if (const auto config = GuardConfig::fromJson(input))
        checkRecord(*config);

    const size_t nul = input.find('\0');
    if (nul != std::string_view::npos) {
        const QString key = QString::fromUtf8(input.data(), static_cast<qsizetype>(nul));
        if (const auto changed = GuardConfig{}.withKey(key, input.substr(nul + 1)))
            checkRecord(*changed);
    }

    // Read straight from disk too: the file as the engine or a forger left it.
    const QString path = fuzz::writeScratch(QStringLiteral("Tarnwick.config.json"), data, size);
    FUZZ_CHECK(readConfig(path) == GuardConfig::fromJson(input).value_or(GuardConfig{}));
    return 0;
}
