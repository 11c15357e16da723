// SPDX-License-Identifier: MIT
#include "AppMode.h"

#include <QQmlEngine>

namespace tarnwick {

AppMode& AppMode::instance()
{
    // Allocated once, on the first call, and never deleted, so the object stays valid for every
    // reader until the process ends.
    static AppMode* mode = new AppMode; // lives as long as the process
    return *mode;
}

AppMode* AppMode::create(QQmlEngine*, QJSEngine*)
{
    AppMode* mode = &instance();
    // Every QML engine gets this same object, and C++ ownership keeps an engine from deleting it
    // when the engine goes away.
    QQmlEngine::setObjectOwnership(mode, QQmlEngine::CppOwnership);
    return mode;
}

void AppMode::setDark(bool on)
{
    if (m_dark == on)
        return;
    m_dark = on;
    Q_EMIT darkChanged(on);
}

void AppMode::setTurkish(bool on)
{
    if (m_turkish == on)
        return;
    m_turkish = on;
    Q_EMIT turkishChanged(on);
}

void AppMode::setHighContrast(bool on)
{
    if (m_highContrast == on)
        return;
    m_highContrast = on;
    Q_EMIT highContrastChanged(on);
}

} // namespace tarnwick
