// SPDX-License-Identifier: MIT
#include "WindowBehaviour.h"

#include "TrayService.h"

#include <QCoreApplication>
#include <QEvent>

namespace tarnwick {

WindowBehaviour::WindowBehaviour(TrayService* tray, QObject* parent)
    : QObject(parent)
    , m_tray(tray)
{
}

WindowBehaviour::~WindowBehaviour()
{
    // The window may outlive this object. Removing the filter stops it from calling into a deleted
    // filter. The QPointer is null if the window has already gone.
    if (m_window)
        m_window->removeEventFilter(this);
}

void WindowBehaviour::attachWindow(QWindow* window)
{
    // The filter is taken off the previous window first, so at most one window is watched. Passing
    // null only detaches.
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window)
        m_window->installEventFilter(this);
}

bool WindowBehaviour::eventFilter(QObject* watched, QEvent* event)
{
    // Only a close of the attached window while prevention is on is swallowed. ignore() keeps the
    // window open, and returning true stops further delivery.
    if (watched == m_window && event->type() == QEvent::Close && m_preventClose) {
        event->ignore();
        hideToTray();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void WindowBehaviour::hideToTray()
{
    if (!m_window)
        return;
    // Without a tray host a hidden window could never come back.
    if (m_tray && m_tray->hostAvailable())
        m_window->hide();
    else
        m_window->showMinimized();
}

void WindowBehaviour::showWindow()
{
    if (!m_window) {
        Q_EMIT windowWanted();
        return;
    }
    // show() alone leaves a minimised window minimised; showNormal restores it.
    if (m_window->windowStates() & Qt::WindowMinimized)
        m_window->showNormal();
    else
        m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

void WindowBehaviour::quit()
{
    // Prevention is lifted first; otherwise close() would pass the filter and only hide the
    // window.
    m_preventClose = false;
    if (m_window)
        m_window->close();
    QCoreApplication::quit();
}

} // namespace tarnwick
