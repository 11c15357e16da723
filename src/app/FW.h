// SPDX-License-Identifier: MIT
#pragma once

#include "Palette.h"

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace tarnwick {

// The colour roles of the current mode, the six accents and the theme of the
// controls. The roles follow AppMode.dark and notify on every mode switch,
// so bindings such as `color: FW.surface` repaint without a rebuild.
class FW : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor bg READ bg NOTIFY paletteChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY paletteChanged)
    Q_PROPERTY(QColor surfaceHi READ surfaceHi NOTIFY paletteChanged)
    Q_PROPERTY(QColor stroke READ stroke NOTIFY paletteChanged)
    Q_PROPERTY(QColor text READ text NOTIFY paletteChanged)
    Q_PROPERTY(QColor textDim READ textDim NOTIFY paletteChanged)
    Q_PROPERTY(QColor textFaint READ textFaint NOTIFY paletteChanged)
    // Hover and press overlay: white 10 % on dark, black 12 % on light.
    Q_PROPERTY(QColor splash READ splash NOTIFY paletteChanged)
    Q_PROPERTY(bool dark READ dark NOTIFY paletteChanged)
    Q_PROPERTY(bool highContrast READ highContrast NOTIFY paletteChanged)
    Q_PROPERTY(QColor green READ green NOTIFY paletteChanged)
    Q_PROPERTY(QColor orange READ orange NOTIFY paletteChanged)
    Q_PROPERTY(QColor red READ red NOTIFY paletteChanged)
    Q_PROPERTY(QColor amber READ amber NOTIFY paletteChanged)
    Q_PROPERTY(QColor blue READ blue NOTIFY paletteChanged)
    Q_PROPERTY(QColor grey READ grey NOTIFY paletteChanged)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(QString monoFamily READ monoFamily CONSTANT)
    Q_PROPERTY(QString iconFamily READ iconFamily CONSTANT)
    // The QPalette the controls are drawn with (also set application-wide by theme()).
    Q_PROPERTY(QPalette palette READ palette NOTIFY paletteChanged)

public:
    static FW& instance();
    static FW* create(QQmlEngine*, QJSEngine*);

    // The palette of the current mode: high contrast while AppMode.highContrast,
    // else the dark one while AppMode.dark, else the light one.
    static const Palette& p();

    QColor bg() const { return QColor::fromRgba(p().bg); }
    QColor surface() const { return QColor::fromRgba(p().surface); }
    QColor surfaceHi() const { return QColor::fromRgba(p().surfaceHi); }
    QColor stroke() const { return QColor::fromRgba(p().stroke); }
    QColor text() const { return QColor::fromRgba(p().text); }
    QColor textDim() const { return QColor::fromRgba(p().textDim); }
    QColor textFaint() const { return QColor::fromRgba(p().textFaint); }
    QColor splash() const;
    bool dark() const;
    bool highContrast() const;
    QColor green() const { return QColor::fromRgba(p().accents.green); }
    QColor orange() const { return QColor::fromRgba(p().accents.orange); }
    QColor red() const { return QColor::fromRgba(p().accents.red); }
    QColor amber() const { return QColor::fromRgba(p().accents.amber); }
    QColor blue() const { return QColor::fromRgba(p().accents.blue); }
    QColor grey() const { return QColor::fromRgba(p().accents.grey); }
    QString fontFamily() const { return QStringLiteral("Segoe UI"); }
    QString monoFamily() const { return QStringLiteral("Consolas"); }
    QString iconFamily() const;

    // The controls' palette built from the current roles.
    QPalette palette() const;
    // Applies palette() and the text font to the application's controls;
    // runs again by itself after every mode switch.
    Q_INVOKABLE void theme();

    // Severity (Severity as int) to its accent: critical red, high orange,
    // medium amber, low blue, anything else grey.
    Q_INVOKABLE QColor severityColor(int severity) const;
    // Source (Source as int) to its Material Icons glyph name.
    Q_INVOKABLE QString sourceIcon(int source) const;
    // Peak-risk band colour: >= 70 red, >= 40 orange, >= 15 amber, else green.
    Q_INVOKABLE QColor riskColor(qint64 risk) const;

    // Registers the embedded icon font with the application; idempotent.
    static void loadFonts();
    // Lets go of every loaded font (glyph caches, open font files, the list
    // of the system's fonts); each comes back on its next use. For when no
    // window draws text.
    static void releaseFontCaches();

Q_SIGNALS:
    void paletteChanged();

private:
    FW();
};

} // namespace tarnwick
