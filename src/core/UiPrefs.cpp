// SPDX-License-Identifier: MIT
#include "UiPrefs.h"

#include "AtomicWrite.h"
#include "JsonRead.h"

namespace tarnwick {

UiPrefs readUiPrefs(const QString& path)
{
    using namespace jsonread;
    const auto bytes = readWholeFile(path);
    if (!bytes)
        return {};
    const auto object = parseObject(view(*bytes));
    if (!object)
        return {};
    return UiPrefs{flagDefaultTrue(*object, "dark"), flagDefaultFalse(*object, "turkish")};
}

bool writeUiPrefs(const QString& path, const UiPrefs& prefs)
{
    QByteArray bytes = "{\"dark\":";
    bytes += prefs.dark ? "true" : "false";
    bytes += ",\"turkish\":";
    bytes += prefs.turkish ? "true" : "false";
    bytes += '}';
    return writeFileAtomically(path, bytes);
}

} // namespace tarnwick
