// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QTimer>

#include <chrono>
#include <memory>

class QQmlApplicationEngine;

namespace tarnwick {

class DashboardState;

// The panel's window and its QML engine, which exist only while the window
// is wanted: built when it is to be shown (at start, from the tray, a
// notification or a second start), destroyed with their scene, renderer and
// compiled QML a moment after the window was hidden to the tray, and the
// freed heap returned to the system. DashboardState, its models and its
// ViewState outlive them, so a rebuilt window shows what the last one did.
// A window that is minimised (no tray host) stays.
class WindowHost : public QObject {
    Q_OBJECT

public:
    // How long a hidden window is kept in case it is shown again at once.
    static constexpr std::chrono::milliseconds kTeardownDelay{1000};

    explicit WindowHost(DashboardState& state, QObject* parent = nullptr);
    ~WindowHost() override;

    void setTeardownDelay(std::chrono::milliseconds delay) { m_teardown.setInterval(delay); }

    // Builds the window when there is none and shows it; false when the QML
    // scene could not be built.
    bool show();
    QQuickWindow* window() const { return m_window; }
    bool built() const { return m_window != nullptr; }

Q_SIGNALS:
    void windowBuilt(QQuickWindow* window);
    // The window and engine are gone and their memory handed back.
    void tornDown();
    // The first frame of a newly built window is on screen, `ms` after the
    // request that built it.
    void firstFrameShown(qint64 ms);

private:
    bool build();
    void teardown();
    void onVisibleChanged(bool visible);

    DashboardState& m_state;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QPointer<QQuickWindow> m_window;
    QTimer m_teardown;
    QElapsedTimer m_sinceRequest;
    bool m_placed = false; // the first window got the start-up placement
};

} // namespace tarnwick
