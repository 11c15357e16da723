// SPDX-License-Identifier: MIT
#include "TrayService.h"

#include "L.h"
#include "Notifier.h"

#include <QAction>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace tarnwick {

namespace {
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
    connect(m_notifier.get(), &Notifier::activated, this, [this] {
        if (m_listening)
            Q_EMIT showRequested();
    });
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
    applyIcon();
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
    m_icon->setIcon(QIcon(QStringLiteral(":/") + iconPath()));
    m_icon->setToolTip(toolTip());
}

QString TrayService::iconPath() const
{
    return m_alerting ? alertIcon : okIcon;
}

QString TrayService::toolTip() const
{
    return m_alerting ? QStringLiteral("Tarnwick \u2014 THREAT DETECTED") : QStringLiteral("Tarnwick \u2014 protected");
}

QStringList TrayService::menuKeys() const
{
    QStringList keys;
    if (!m_menu)
        return keys;
    for (QAction* a : m_menu->actions())
        keys.append(a->isSeparator() ? QString() : a->data().toString());
    return keys;
}

void TrayService::notifyThreat(const Alert& alert)
{
    m_notifier->notify(QStringLiteral("Tarnwick \u00B7 ") + L::severityLabel(int(alert.severity)),
                       alert.title + QLatin1Char('\n') + alert.detail);
}

void TrayService::onTrayMenuItemClick(const QString& key)
{
    if (!m_listening)
        return;
    if (key == QLatin1String("show"))
        Q_EMIT showRequested();
    else if (key == QLatin1String("start"))
        Q_EMIT startRequested();
    else if (key == QLatin1String("stop"))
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
    if (m_listening && m_menu)
        m_menu->popup(QCursor::pos());
}

} // namespace tarnwick
