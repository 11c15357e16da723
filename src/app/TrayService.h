// SPDX-License-Identifier: MIT
#pragma once

#include "Alert.h"
#include "EngineState.h"
#include "Notifier.h"

#include <QHash>

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QMenu;
class QSystemTrayIcon;

namespace tarnwick {


// The tray icon in one of three looks (protected, protection off, threat),
// a tooltip that always says whether protection is on, a menu that offers
// only the engine action that applies, and the threat notifications. It only reports intent: the owner connects the request
// signals.
class TrayService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool alerting READ alerting NOTIFY alertingChanged)

public:
    static inline const QString okIcon = QStringLiteral("assets/tray_ok.png");
    static inline const QString alertIcon = QStringLiteral("assets/tray_alert.png");
    static inline const QString offIcon = QStringLiteral("assets/tray_off.png");

    // `notifier` null: the platform's own (makeNotifier).
    explicit TrayService(std::unique_ptr<Notifier> notifier = nullptr, QObject* parent = nullptr);
    ~TrayService() override;

    // Creates the icon with the normal image, its tooltip and the menu, and
    // shows it. Idempotent.
    void init();
    // Forgets the tray's events; the icon stays.
    void dispose();

    bool alerting() const { return m_alerting; }
    // Switches image and tooltip when `on` differs from the current state.
    void setThreatState(bool on);
    // The engine's state, which the tooltip tells while there is no threat.
    void setEngineState(EngineState state);
    EngineState engineState() const { return m_engineState; }
    // One new notification for `alert`: "Tarnwick · <LABEL>", title + LF +
    // detail, at critical urgency for a critical finding. A click on it
    // asks for the window and that finding (alertActivated).
    void notifyThreat(const Alert& alert);
    // One new notification for `count` findings held back: "Tarnwick · N
    // more threats", "Open Tarnwick to review them."; at critical urgency
    // when a critical finding is among them.
    void notifySummary(int count, bool critical);
    // Findings whose notifications a click can still bring back; the oldest
    // are forgotten first.
    static constexpr qsizetype kRemembered = 64;

    QString iconPath() const;   // okIcon, offIcon or alertIcon
    QString toolTip() const;
    // The menu entries shown, in order: key, or empty for a separator
    // (never two separators in a row).
    QStringList menuKeys() const;
    QSystemTrayIcon* icon() const { return m_icon.get(); }
    Notifier* notifier() const { return m_notifier.get(); }
    // Whether the platform has somewhere to show the icon.
    static bool systemTrayAvailable();
    // systemTrayAvailable(), unless overridden (tests).
    bool hostAvailable() const;
    void overrideHostAvailable(std::optional<bool> available) { m_hostOverride = available; }

    // The menu item with `key` was chosen ("show", "start", "stop", "quit").
    void onTrayMenuItemClick(const QString& key);
    void onTrayIconMouseDown();        // left press: show the window
    void onTrayIconRightMouseDown();   // right press: pop up the menu

Q_SIGNALS:
    void showRequested();
    void startRequested();
    void stopRequested();
    void quitRequested();
    void alertingChanged(bool alerting);
    // A click on the notification of this finding.
    void alertActivated(const tarnwick::Alert& alert);

private:
    void applyIcon();
    void applyMenu();
    void onActivated(quint64 token);
    bool m_alerting = false;
    EngineState m_engineState = EngineState::stopped;
    quint64 m_nextToken = 1;
    QHash<quint64, Alert> m_notified; // by token; tokens grow, so the smallest is the oldest
    bool m_listening = false;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<Notifier> m_notifier;
    std::optional<bool> m_hostOverride;
};

} // namespace tarnwick
