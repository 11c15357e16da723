// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

namespace tarnwick {

class TrayService;

// What the window does with the tray: closing hides it to the tray (or
// minimises it where there is no tray host), the tray and notifications
// show it again, Quit ends the panel. The window may come and go: until one
// is attached, a request to show it is passed on as windowWanted().
class WindowBehaviour : public QObject {
    Q_OBJECT

public:
    // `tray` may be null (no tray host known: close minimises).
    explicit WindowBehaviour(TrayService* tray, QObject* parent = nullptr);
    ~WindowBehaviour() override;

    void attachWindow(QWindow* window);
    QWindow* window() const { return m_window; }

    // While set, the close button hides instead of closing.
    void setPreventClose(bool on) { m_preventClose = on; }
    bool preventClose() const { return m_preventClose; }

    void showWindow();
    void hideToTray();
    // Lifts the close prevention, closes the window and ends the event loop.
    // The engine keeps running.
    void quit();

Q_SIGNALS:
    void windowWanted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<TrayService> m_tray;
    QPointer<QWindow> m_window;
    bool m_preventClose = false;
};

} // namespace tarnwick
