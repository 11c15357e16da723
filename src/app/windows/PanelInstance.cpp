// SPDX-License-Identifier: MIT
#include "PanelInstance.h"

#include "AppLog.h"

#include <QWinEventNotifier>

#include <windows.h>

namespace tarnwick {

namespace {

// "Local\" names live in the user's own logon session.
constexpr wchar_t kEventName[] = L"Local\\Tarnwick.Panel";

} // namespace

PanelInstance::PanelInstance(QObject* parent)
    : QObject(parent)
{
}

PanelInstance::~PanelInstance()
{
    delete m_notifier;
    if (m_event)
        ::CloseHandle(m_event);
}

PanelInstance::Claim PanelInstance::claim()
{
    // Auto-reset: each wake-up of the first panel takes one request.
    HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, kEventName);
    if (!event) {
        qCDebug(lcApp) << "the panel's session event cannot be made; running anyway:" << ::GetLastError();
        return Claim::unguarded;
    }
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        const bool told = ::SetEvent(event);
        ::CloseHandle(event);
        return told ? Claim::handedOver : Claim::unguarded;
    }
    m_event = event;
    m_notifier = new QWinEventNotifier(event);
    connect(m_notifier, &QWinEventNotifier::activated, this, [this] {
        qCDebug(lcApp) << "a second start asked for the window";
        Q_EMIT showRequested();
    });
    return Claim::first;
}

} // namespace tarnwick
