// SPDX-License-Identifier: MIT
#include "WindowHost.h"

#include "AppLog.h"
#include "DashboardState.h"
#include "FW.h"
#include "MemoryTrim.h"
#include "ViewState.h"
#include "WindowBehaviour.h"
#include "WindowPlacement.h"

#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

namespace tarnwick {

WindowHost::WindowHost(DashboardState& state, QObject* parent)
    : QObject(parent)
    , m_state(state)
{
    // The engine must never take the controller for its own.
    QQmlEngine::setObjectOwnership(&m_state, QQmlEngine::CppOwnership);
    m_teardown.setSingleShot(true);
    m_teardown.setInterval(kTeardownDelay);
    connect(&m_teardown, &QTimer::timeout, this, &WindowHost::teardown);
    // A request to show while there is no window (tray, notification,
    // second start) builds one first.
    connect(m_state.windowBehaviour(), &WindowBehaviour::windowWanted, this, &WindowHost::show);
}

WindowHost::~WindowHost()
{
    m_state.view()->stopFollowing();
    if (m_window) {
        m_state.windowBehaviour()->attachWindow(nullptr);
        m_window->disconnect(this);
    }
    m_engine.reset(); // while the members its window's signals reach still live
}

bool WindowHost::show()
{
    m_teardown.stop();
    if (!m_window && !build())
        return false;
    m_state.windowBehaviour()->showWindow();
    return true;
}

bool WindowHost::build()
{
    m_sinceRequest.start();
    // The models catch up before the scene binds to them.
    m_state.setViewsShown(true);
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->setInitialProperties({{QStringLiteral("dashboard"), QVariant::fromValue(&m_state)}});
    m_engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Tarnwick/Main.qml")));
    auto* window = m_engine->rootObjects().isEmpty()
        ? nullptr
        : qobject_cast<QQuickWindow*>(m_engine->rootObjects().constFirst());
    if (!window) {
        qCWarning(lcApp) << "the window could not be built";
        m_engine.reset();
        m_state.setViewsShown(false);
        return false;
    }
    m_window = window;
    // The first window opens where a new one belongs; a rebuilt one where
    // the last one was.
    if (!m_placed || !m_state.view()->restoreWindow(*window))
        placement::apply(*window);
    m_placed = true;
    connect(window, &QWindow::visibleChanged, this, &WindowHost::onVisibleChanged);
    connect(
        window, &QQuickWindow::frameSwapped, this,
        [this] {
            const qint64 ms = m_sinceRequest.elapsed();
            qCDebug(lcApp) << "first frame of the window after" << ms << "ms";
            Q_EMIT firstFrameShown(ms);
        },
        Qt::SingleShotConnection);
    m_state.windowBehaviour()->attachWindow(window);
    qCDebug(lcApp) << "window built in" << m_sinceRequest.elapsed() << "ms";
    Q_EMIT windowBuilt(window);
    return true;
}

void WindowHost::onVisibleChanged(bool visible)
{
    if (visible)
        m_teardown.stop();
    else
        m_teardown.start();
}

void WindowHost::teardown()
{
    if (!m_window || m_window->isVisible())
        return;
    m_state.view()->stopFollowing();
    m_state.view()->saveWindow(*m_window);
    m_state.windowBehaviour()->attachWindow(nullptr);
    m_window->disconnect(this);
    // The engine deletes the window it made, with its scene and renderer.
    m_engine.reset();
    m_state.setViewsShown(false);
    // Some of the scene goes with deferred deletes: those run first, then
    // the heap is trimmed.
    QTimer::singleShot(0, this, [this] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        FW::releaseFontCaches();
        memory::returnFreedToSystem();
        qCDebug(lcApp) << "window and QML engine released";
        Q_EMIT tornDown();
    });
}

} // namespace tarnwick
