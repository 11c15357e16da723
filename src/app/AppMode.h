// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace tarnwick {

// The process-wide display switches: dark or light, Turkish or English, and
// high contrast (which draws over either choice of dark or light). Written only by DashboardState;
// read everywhere. Setting a switch to the value it already has emits
// nothing, so bindings re-evaluate once per real change.
class AppMode : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    Q_PROPERTY(bool turkish READ turkish NOTIFY turkishChanged)
    Q_PROPERTY(bool highContrast READ highContrast NOTIFY highContrastChanged)

public:
    static AppMode& instance();
    // The QML engine gets the process-wide instance (it never owns it).
    static AppMode* create(QQmlEngine*, QJSEngine*);

    bool dark() const { return m_dark; }
    bool turkish() const { return m_turkish; }
    bool highContrast() const { return m_highContrast; }
    void setDark(bool on);
    void setTurkish(bool on);
    void setHighContrast(bool on);

Q_SIGNALS:
    void darkChanged(bool dark);
    void turkishChanged(bool turkish);
    void highContrastChanged(bool highContrast);

private:
    AppMode() = default;
    bool m_dark = true;
    bool m_turkish = false;
    bool m_highContrast = false;
};

} // namespace tarnwick
