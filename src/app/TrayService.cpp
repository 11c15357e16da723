// SPDX-License-Identifier: MIT
#include "TrayService.h"

#include "Notifier.h"
#include "ViewFormat.h"

#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include <algorithm>

namespace tarnwick {

namespace {
// Builds the tray icon and its menu lazily in `init()` and keeps the icon image, tooltip and
// start/stop entries in step with the engine state and the threat flag. Threat notifications get
// increasing tokens and are remembered in a bounded hash, so a click reported by the notifier's
// `activated` signal can be mapped back to its alert. Menu clicks, icon presses and notification
// clicks all become request signals, and only while `m_listening` is set, which `init()` sets and
// `dispose()` clears. The menu entries table drives both the menu's construction and `menuKeys()`,
// through each action's data key.
struct MenuEntry {
    const char* key;   // nullptr: separator
    const char* label;
};
constexpr MenuEntry menuEntries[] = {
    {"show", "Open Tarnwick"},
    {nullptr, nullptr},
    {"start", "Start protection"},
    {"stop", "Stop protection"},
    {nullptr, nullptr},
    {"quit", "Quit"},
};
} // namespace

TrayService::TrayService(std::unique_ptr<Notifier> notifier, QObject* parent)
    : QObject(parent)
    , m_notifier(notifier ? std::move(notifier) : makeNotifier(*this))
{
    connect(m_notifier.get(), &Notifier::activated, this, &TrayService::onActivated);
}

TrayService::~TrayService() = default;

bool TrayService::systemTrayAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TrayService::hostAvailable() const
{
    return m_hostOverride.value_or(systemTrayAvailable());
}

void TrayService::init()
{
    // Set before the early return, so calling `init()` again after `dispose()` turns events back
    // on without making a second icon.
    m_listening = true;
    if (m_icon)
        return;
    m_menu = std::make_unique<QMenu>();
    for (const MenuEntry& e : menuEntries) {
        if (!e.key) {
            m_menu->addSeparator();
            continue;
        }
        QAction* action = m_menu->addAction(QString::fromLatin1(e.label));
        const QString key = QString::fromLatin1(e.key);
        action->setData(key);
        connect(action, &QAction::triggered, this, [this, key] { onTrayMenuItemClick(key); });
    }
    m_icon = std::make_unique<QSystemTrayIcon>();
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
        if (why == QSystemTrayIcon::Trigger)
            onTrayIconMouseDown();
        // Context: the icon pops up its context menu by itself.
    });
    // The engine state or threat flag may have been set before the icon existed, so image, tooltip
    // and entries are applied now.
    applyIcon();
    applyMenu();
    m_icon->show();
}

void TrayService::dispose()
{
    m_listening = false;
}

void TrayService::setThreatState(bool on)
{
    if (on == m_alerting)
        return;
    m_alerting = on;
    applyIcon();
    Q_EMIT alertingChanged(on);
}

void TrayService::applyIcon()
{
    if (!m_icon)
        return;
    // Icons are read from Qt resources, for example ":/assets/tray_ok.png".
    m_icon->setIcon(QIcon(QStringLiteral(":/") + iconPath()));
    m_icon->setToolTip(toolTip());
}

void TrayService::setEngineState(EngineState state)
{
    if (state == m_engineState)
        return;
    m_engineState = state;
    applyIcon();
    applyMenu();
}

void TrayService::applyMenu()
{
    if (!m_menu)
        return;
    const view::TrayActions offered = view::trayActions(m_engineState);
    // Only start and stop are shown or hidden; the other entries stay visible.
    for (QAction* a : m_menu->actions()) {
        const QString key = a->data().toString();
        if (key == QLatin1String("start"))
            a->setVisible(offered.start);
        else if (key == QLatin1String("stop"))
            a->setVisible(offered.stop);
    }
}

QString TrayService::iconPath() const
{
    switch (view::trayLook(m_engineState, m_alerting)) {
    case view::TrayLook::threat: return alertIcon;
    case view::TrayLook::protectedState: return okIcon;
    case view::TrayLook::off: break;
    }
    return offIcon;
}

QString TrayService::toolTip() const
{
    return view::trayToolTip(m_engineState, m_alerting);
}

QStringList TrayService::menuKeys() const
{
    QStringList keys;
    if (!m_menu)
        return keys;
    for (QAction* a : m_menu->actions()) {
        if (!a->isVisible())
            continue;
        // With both engine actions hidden, the actions read show, separator, separator, quit; the
        // second separator is skipped, giving "show", "", "quit".
        if (a->isSeparator() && (keys.isEmpty() || keys.last().isEmpty()))
            continue; // QMenu collapses these too
        keys.append(a->isSeparator() ? QString() : a->data().toString());
    }
    if (!keys.isEmpty() && keys.last().isEmpty())
        keys.removeLast();
    return keys;
}

void TrayService::notifyThreat(const Alert& alert)
{
    const quint64 token = m_nextToken++;
    m_notified.insert(token, alert);
    // Tokens only grow, so the smallest key is the oldest; the 65th notification evicts token 1.
    // `min_element` scans every key.
    if (m_notified.size() > kRemembered)
        m_notified.remove(*std::min_element(m_notified.keyBegin(), m_notified.keyEnd()));
    Notification n;
    n.title = QStringLiteral("Tarnwick \u00B7 ") + view::severityLabel(alert.severity);
    n.body = view::notificationBody(alert);
    n.image = view::notificationImage(alert.severity);
    n.urgency = alert.severity == Severity::critical ? Notification::Urgency::critical : Notification::Urgency::normal;
    n.token = token;
    m_notifier->notify(n);
}

void TrayService::notifySummary(int count, bool critical)
{
    if (count <= 0)
        return;
    Notification n;
    n.title = QStringLiteral("Tarnwick \u00B7 %1 more threats").arg(count);
    n.body = QStringLiteral("Open Tarnwick to review them.");
    n.urgency = critical ? Notification::Urgency::critical : Notification::Urgency::normal;
    n.image = view::notificationImage(critical ? Severity::critical : Severity::high);
    // Tokens start at 1, so 0 is never in `m_notified` and a click gives only `showRequested`.
    n.token = 0; // shows the window, no finding in particular
    m_notifier->notify(n);
}

void TrayService::onActivated(quint64 token)
{
    if (!m_listening)
        return;
    Q_EMIT showRequested();
    const auto it = m_notified.constFind(token);
    if (it != m_notified.constEnd())
        Q_EMIT alertActivated(*it);
}

void TrayService::onTrayMenuItemClick(const QString& key)
{
    if (!m_listening)
        return;
    if (key == QLatin1String("show"))
        Q_EMIT showRequested();
    else if (key == QLatin1String("start") && view::trayActions(m_engineState).start)
        Q_EMIT startRequested();
    else if (key == QLatin1String("stop") && view::trayActions(m_engineState).stop)
        Q_EMIT stopRequested();
    else if (key == QLatin1String("quit"))
        Q_EMIT quitRequested();
}

void TrayService::onTrayIconMouseDown()
{
    if (m_listening)
        Q_EMIT showRequested();
}

void TrayService::onTrayIconRightMouseDown()
{
    // Pops up at the cursor and only after `init()` has built the menu.
    if (m_listening && m_menu)
        m_menu->popup(QCursor::pos());
}

} // namespace tarnwick
