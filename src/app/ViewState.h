// SPDX-License-Identifier: MIT
#pragma once

#include "Alert.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QRect>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QWindow;

namespace tarnwick {

class AlertListModel;

// Where the user left the screen, kept outside the QML scene so that the
// scene can be destroyed while the window waits in the tray and rebuilt as
// it was: the window's geometry and state, the feed's scroll position (the
// finding at the top of the list and how far it is scrolled past, or
// simply "at the top", which then shows the newest findings) and the
// finding the keyboard stands on. The tab and the filters live in
// DashboardState.
class ViewState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by DashboardState")

public:
    explicit ViewState(const AlertListModel& feed, QObject* parent = nullptr);

    // The feed's list view (a ListView over the feed model) has been built:
    // scrolls it to where the last one stood and follows it from now on.
    Q_INVOKABLE void restoreFeed(QQuickItem* list);
    // The followed list scrolled (or its rows moved under it).
    Q_INVOKABLE void feedMoved(QQuickItem* list);
    // The scene is going away: takes note of the list's current finding;
    // nothing the scene does from now on moves the anchor.
    void stopFollowing();

    // The finding at the top of the feed and how far (in pixels) it is
    // scrolled past; none when the feed stands at its top.
    const std::optional<Alert>& feedTop() const { return m_feedTop; }
    qreal feedTopOffset() const { return m_feedTopOffset; }
    // The finding the keyboard stood on when the list went; none when it
    // stood on the first row.
    const std::optional<Alert>& feedCurrent() const { return m_feedCurrent; }

    void saveWindow(const QWindow& window);
    // Gives `window` the geometry and state saved last; false when nothing
    // was saved (the window then keeps its start-up placement).
    bool restoreWindow(QWindow& window) const;

private:
    const AlertListModel& m_feed;
    QPointer<QQuickItem> m_list;
    std::optional<Alert> m_feedTop;
    qreal m_feedTopOffset = 0;
    std::optional<Alert> m_feedCurrent;
    std::optional<QRect> m_geometry;
    Qt::WindowStates m_windowStates;
};

} // namespace tarnwick
