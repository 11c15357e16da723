// SPDX-License-Identifier: MIT
#include "UiPrefs.h"

#include "AtomicWrite.h"
#include "JsonRead.h"

namespace tarnwick {

std::optional<RendererPref> rendererPrefFrom(const QString& text)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("software"))
        return RendererPref::software;
    if (t == QLatin1String("gpu"))
        return RendererPref::gpu;
    if (t == QLatin1String("auto"))
        return RendererPref::automatic;
    return std::nullopt;
}

QString rendererPrefName(RendererPref pref)
{
    switch (pref) {
    case RendererPref::software:
        return QStringLiteral("software");
    case RendererPref::gpu:
        return QStringLiteral("gpu");
    case RendererPref::automatic:
        break;
    }
    return QStringLiteral("auto");
}

// A missing or unreadable file, or content that is not a JSON object, yields the
// default-constructed prefs: dark, English, no high contrast, automatic renderer.
UiPrefs readUiPrefs(const QString& path)
{
    using namespace jsonread;
    const auto bytes = readWholeFile(path);
    if (!bytes)
        return {};
    const auto object = parseObject(view(*bytes));
    if (!object)
        return {};
    UiPrefs prefs;
    prefs.dark = flagDefaultTrue(*object, "dark");
    prefs.turkish = flagDefaultFalse(*object, "turkish");
    prefs.highContrast = flagDefaultFalse(*object, "high_contrast");
    const auto renderer = object->find("renderer");
    // A "renderer" value that is not a string, or a string that rendererPrefFrom rejects, leaves
    // the renderer automatic instead of failing the whole read.
    if (renderer != object->end() && renderer->is_string())
        prefs.renderer = rendererPrefFrom(textForm(*renderer)).value_or(RendererPref::automatic);
    return prefs;
}

bool writeUiPrefs(const QString& path, const UiPrefs& prefs)
{
    // The JSON is built by hand. Only "dark" and "turkish" are always written, and the other two
    // appear only when they differ from their defaults, so default prefs produce
    // {"dark":true,"turkish":false}.
    QByteArray bytes = "{\"dark\":";
    bytes += prefs.dark ? "true" : "false";
    bytes += ",\"turkish\":";
    bytes += prefs.turkish ? "true" : "false";
    if (prefs.highContrast)
        bytes += ",\"high_contrast\":true";
    if (prefs.renderer != RendererPref::automatic)
        bytes += ",\"renderer\":\"" + rendererPrefName(prefs.renderer).toLatin1() + '"';
    bytes += '}';
    return writeFileAtomically(path, bytes);
}

} // namespace tarnwick
