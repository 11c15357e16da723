// SPDX-License-Identifier: MIT
#pragma once

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace tarnwick {

// The panel's texts for QML. `L.t("key")` is a notifying property holding a
// function, so every binding that calls it re-words itself when the language
// (or the push server named in "phone_alerts") changes, without a rebuild.
// One instance per QML engine; the lookup itself is stateless.
class L : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QJSValue t READ t NOTIFY textsChanged)
    Q_PROPERTY(bool turkish READ turkish NOTIFY textsChanged)

public:
    explicit L(QJSEngine* engine, QObject* parent = nullptr);
    static L* create(QQmlEngine*, QJSEngine* engine);

    // The text of `key` in the current language (AppMode.turkish), falling
    // back to English, then to the key itself.
    static QString text(const QString& key);
    // The same as t(key), for callers outside bindings.
    Q_INVOKABLE QString lookup(const QString& key) const { return text(key); }

    // The push server whose host name ends the "phone_alerts" text.
    static void setPushServer(const QString& baseUrl);
    static QString pushServer();

    QJSValue t() const { return m_t; }
    bool turkish() const;

Q_SIGNALS:
    void textsChanged();

private:
    QJSValue m_t;
};

} // namespace tarnwick
