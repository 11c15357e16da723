// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

class QWinEventNotifier;

namespace tarnwick {

// One panel per user session. The first start creates the session's named
// event "Local\Tarnwick.Panel" and waits on it; a later start finds the
// event, signals it so the first panel shows its window, and ends, so there
// is one tray icon and one notification per finding. When the event cannot
// be made or opened (another account's, say) every start runs.
class PanelInstance : public QObject {
    Q_OBJECT

public:
    enum class Claim {
        first,      // this is the panel of the session
        handedOver, // another panel runs and was asked to show itself
        unguarded,  // no event to share: this one runs
    };

    explicit PanelInstance(QObject* parent = nullptr);
    ~PanelInstance() override;

    Claim claim();

Q_SIGNALS:
    void showRequested();

private:
    void* m_event = nullptr; // HANDLE of the named event while this panel owns it
    QWinEventNotifier* m_notifier = nullptr;
};

} // namespace tarnwick
