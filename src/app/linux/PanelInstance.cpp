// SPDX-License-Identifier: MIT
#include "PanelInstance.h"

#include "AppLog.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

#include <unistd.h>

namespace tarnwick {

PanelInstance::PanelInstance(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
}

PanelInstance::~PanelInstance()
{
    // Only the owner holds the name and the object; a start that lost the name already withdrew
    // its object in claim().
    if (m_owner) {
        m_bus.unregisterService(serviceName);
        m_bus.unregisterObject(objectPath);
    }
}

PanelInstance::Claim PanelInstance::claim()
{
    // A bus that is not connected gives no interface, so the start runs unguarded.
    QDBusConnectionInterface* bus = m_bus.isConnected() ? m_bus.interface() : nullptr;
    if (!bus)
        return Claim::unguarded;
    // The object is exported before the name is asked for, so a Show call that arrives as soon as
    // the name is owned finds it.
    m_bus.registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots);
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus->registerService(
        serviceName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        m_owner = true;
        return Claim::first;
    }
    m_bus.unregisterObject(objectPath);

    // Hand over only to a panel of this same user.
    const QDBusReply<uint> owner = bus->serviceUid(serviceName);
    // A uid that cannot be read counts as someone else's, and the start runs unguarded.
    if (!owner.isValid() || owner.value() != ::getuid()) {
        qCDebug(lcApp) << "the panel's bus name belongs to someone else; running anyway";
        return Claim::unguarded;
    }
    const QDBusMessage show = QDBusMessage::createMethodCall(serviceName, objectPath, serviceName,
                                                             QStringLiteral("Show"));
    // Waits up to 5000 ms for the owner's reply; a timeout comes back as an error message, so this
    // start then runs on its own.
    const QDBusMessage answer = m_bus.call(show, QDBus::Block, 5000);
    if (answer.type() == QDBusMessage::ErrorMessage) {
        qCDebug(lcApp) << "the running panel did not answer:" << answer.errorMessage();
        return Claim::unguarded;
    }
    return Claim::handedOver;
}

// Reached over the bus as a scriptable slot, exported by registerObject in claim().
void PanelInstance::Show()
{
    qCDebug(lcApp) << "a second start asked for the window";
    Q_EMIT showRequested();
}

} // namespace tarnwick
