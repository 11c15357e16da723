// SPDX-License-Identifier: MIT
#include "L.h"

#include "Alert.h"
#include "AppMode.h"
#include "GuardConfig.h"
#include "Texts.h"

#include <QJSEngine>
#include <QList>

namespace tarnwick {

namespace {
QString& serverStore()
{
    // Starts at the configured default server and is shared by every instance and by the static
    // text().
    static QString server = GuardConfig::defaultNtfyServer();
    return server;
}
QList<QPointer<L>>& liveInstances()
{
    // Destroyed instances turn into null pointers here. They are pruned only when a new instance
    // is made.
    static QList<QPointer<L>> list;
    return list;
}
} // namespace

L::L(QJSEngine* engine, QObject* parent)
    : QObject(parent)
{
    if (engine) {
        // A plain JS function over lookup(): reading the notifying property
        // `t` is what ties each calling binding to the language.
        const QJSValue wrap = engine->evaluate(
            QStringLiteral("(function (o) { return function (key) { return o.lookup(key); }; })"));
        // m_t is a JS function bound to this object. Without an engine it stays an undefined
        // QJSValue.
        m_t = wrap.call({engine->newQObject(this)});
    }
    connect(&AppMode::instance(), &AppMode::turkishChanged, this, &L::textsChanged);
    // Dead entries are removed before appending, so the list does not keep growing across engines.
    liveInstances().removeAll(nullptr);
    liveInstances().append(this);
}

L* L::create(QQmlEngine*, QJSEngine* engine)
{
    return new L(engine);
}

QString L::text(const QString& key)
{
    return texts::lookup(key, AppMode::instance().turkish(), serverStore());
}

void L::setPushServer(const QString& baseUrl)
{
    // Setting the same server again emits nothing.
    if (serverStore() == baseUrl)
        return;
    serverStore() = baseUrl;
    // Each engine has its own instance, so every live one must notify for all bindings to re-word.
    for (const QPointer<L>& l : liveInstances())
        if (l)
            Q_EMIT l->textsChanged();
}

QString L::pushServer()
{
    return serverStore();
}

bool L::turkish() const
{
    return AppMode::instance().turkish();
}

} // namespace tarnwick
