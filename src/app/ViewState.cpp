// SPDX-License-Identifier: MIT
#include "ViewState.h"

#include "AlertListModel.h"

#include <QMetaEnum>
#include <QQuickItem>
#include <QWindow>

namespace tarnwick {

namespace {

// A ListView's own method, looked up by name: these are QML-invokable
// members of Qt Quick's item views, not public C++ API. Asked across the
// middle of the list: rows may be inset from its edges.
int indexAt(QQuickItem* list, qreal y)
{
    int index = -1;
    QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, index), Q_ARG(qreal, list->width() / 2),
                              Q_ARG(qreal, y));
    return index;
}

QQuickItem* itemAtIndex(QQuickItem* list, int index)
{
    QQuickItem* item = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, index));
    return item;
}

int positionMode(const QQuickItem* list, const char* key)
{
    const QMetaObject* meta = list->metaObject();
    const int at = meta->indexOfEnumerator("PositionMode");
    return at < 0 ? 0 : meta->enumerator(at).keyToValue(key);
}

} // namespace

ViewState::ViewState(const AlertListModel& feed, QObject* parent)
    : QObject(parent)
    , m_feed(feed)
{
}

void ViewState::restoreFeed(QQuickItem* list)
{
    m_list = list;
    if (!list)
        return;
    // First the keyboard's row, which scrolls it into view; then the
    // scroll position, which has the last word.
    if (m_feedCurrent) {
        const int current = int(m_feed.items().indexOf(*m_feedCurrent));
        if (current > 0)
            list->setProperty("currentIndex", current);
        else
            m_feedCurrent.reset();
    }
    if (!m_feedTop)
        return;
    const int row = int(m_feed.items().indexOf(*m_feedTop));
    if (row < 0) {
        // The finding has left the feed (cleared, or beyond the tail read):
        // the top is the one place that still means something.
        m_feedTop.reset();
        m_feedTopOffset = 0;
        return;
    }
    const qreal offset = m_feedTopOffset;
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, row),
                              Q_ARG(int, positionMode(list, "Beginning")));
    list->setProperty("contentY", list->property("contentY").toReal() + offset);
    QMetaObject::invokeMethod(list, "returnToBounds");
    feedMoved(list);
}

void ViewState::feedMoved(QQuickItem* list)
{
    if (!list || list != m_list)
        return;
    const qreal contentY = list->property("contentY").toReal();
    const qreal top = list->property("originY").toReal() - list->property("topMargin").toReal();
    const int rows = int(m_feed.items().size());
    if (contentY <= top + 0.5 || rows == 0) {
        m_feedTop.reset();
        m_feedTopOffset = 0;
        return;
    }
    int index = indexAt(list, contentY);
    if (index < 0) // between two rows: the next one is the anchor
        index = indexAt(list, contentY + list->property("spacing").toReal() + 1);
    const QQuickItem* item = index >= 0 && index < rows ? itemAtIndex(list, index) : nullptr;
    if (!item)
        return; // laid out in a moment; the next move tells
    m_feedTop = m_feed.items().at(index);
    m_feedTopOffset = contentY - item->y();
}

void ViewState::stopFollowing()
{
    if (m_list) {
        const int current = m_list->property("currentIndex").toInt();
        if (current > 0 && current < m_feed.items().size())
            m_feedCurrent = m_feed.items().at(current);
        else
            m_feedCurrent.reset();
    }
    m_list = nullptr;
}

void ViewState::saveWindow(const QWindow& window)
{
    m_geometry = window.geometry();
    m_windowStates = window.windowStates() & ~Qt::WindowMinimized;
}

bool ViewState::restoreWindow(QWindow& window) const
{
    if (!m_geometry)
        return false;
    window.setGeometry(*m_geometry);
    window.setWindowStates(m_windowStates);
    return true;
}

} // namespace tarnwick
