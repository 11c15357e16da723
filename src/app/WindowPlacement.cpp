// SPDX-License-Identifier: MIT
#include "WindowPlacement.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QWindow>

namespace tarnwick::placement {

// The first area holding the cursor wins, in list order; otherwise the area at `primary`, and the
// first area when `primary` is out of range, since QList::value falls back to its second argument.
QPoint centredOrigin(const QList<QRect>& areas, int primary, QPoint cursor, QSize size)
{
    if (areas.isEmpty())
        return {0, 0};
    QRect area = areas.value(primary, areas.first());
    for (const QRect& r : areas) {
        if (r.contains(cursor)) {
            area = r;
            break;
        }
    }
    // Halves truncate: with areas (0,0,1920x1080) and (1920,0,2560x1440), cursor (2000,100) and
    // size 1180x760, the second area is picked, its centre is (3200,720) and the origin
    // (2610,340).
    const QPoint centre(area.x() + area.width() / 2, area.y() + area.height() / 2);
    return {centre.x() - size.width() / 2, centre.y() - size.height() / 2};
}

void apply(QWindow& window)
{
    // A window the platform opened full screen, maximised or minimised is
    // made normal first, so the size below is the size it shows.
    if (window.windowStates() & (Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized))
        window.setWindowStates(Qt::WindowNoState);
    window.resize(startSize);

    // Available geometry leaves out the space taken by panels and taskbars; `primary` stays 0 when
    // no screen compares equal to the primary one.
    QList<QRect> areas;
    int primary = 0;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i) {
        areas.append(screens.at(i)->availableGeometry());
        if (screens.at(i) == QGuiApplication::primaryScreen())
            primary = i;
    }
    window.setPosition(centredOrigin(areas, primary, QCursor::pos(), startSize));
    window.setMinimumSize(minimumSize);
    if (auto* quick = qobject_cast<QQuickWindow*>(&window))
        quick->setColor(QColor::fromRgba(0xFF0A0A0B));
    window.setTitle(QStringLiteral("Tarnwick"));
}

} // namespace tarnwick::placement
