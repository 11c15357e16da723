// SPDX-License-Identifier: MIT
#pragma once

#include "io/RecentMap.h"
#include "rules/Finding.h"
#include "events/FolderWatcher.h"
#include "events/KernelEvents.h"
#include "sentinels/SentinelContext.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>

namespace tarnwick::engine {

class FolderWatcher;
struct FileEvent;

// One "address name" pair of a hosts file.
struct HostsMapping {
    QString address;
    QString name;
    bool operator==(const HostsMapping&) const = default;
};
QList<HostsMapping> parseHosts(const QByteArray& content);
// The "nameserver" addresses of a resolv.conf, in order.
QStringList parseNameservers(const QByteArray& content);
// Whether `name` is, or is below, a domain that attackers like to redirect
// (search engines, software updates, code hosting, banks, security vendors).
bool isWellKnownDomain(const QString& name);
// The finding for mappings added to the hosts file; nullopt for none.
std::optional<Finding> hostsFinding(const QString& path, const QList<HostsMapping>& added);
// The finding for a changed resolver list; nullopt when no resolver is new.
std::optional<Finding> resolversFinding(const QString& path, const QStringList& before, const QStringList& after);

// Watches the name resolution files (/etc/hosts, /etc/resolv.conf,
// /etc/nsswitch.conf below the root prefix) and the look-ups the machine
// sends: a connection to port 53 of a resolver that resolv.conf does not
// name is a finding (resolver daemons excepted).
class DnsSentinel : public QObject {
    Q_OBJECT
public:
    explicit DnsSentinel(SentinelContext ctx, int scanMs = 2000, QObject* parent = nullptr);
    ~DnsSentinel() override;

    bool start();
    // One look at the sockets now.
    void scanSockets();
    // A connection or first datagram from the kernel's record: a look-up
    // to port 53 is judged at once, however short it was.
    void connectionMade(const tarnwick::engine::KernelConnect& c, const tarnwick::engine::ProcessInfo& owner);
    // Game mode: look at the sockets this many times less often.
    void setSlowdown(int factor);
    QStringList configuredResolvers() const { return m_resolvers; }

Q_SIGNALS:
    void finding(const tarnwick::engine::Finding& f);

private:
    void onEvent(const FileEvent& e);
    void followResolvLink();
    // Whether a look-up to `addr` goes to a resolver the system uses.
    bool configuredResolver(const QString& addr) const;
    void reportLookup(const std::optional<ProcessInfo>& owner, const QString& addr);
    void checkFiles(bool report);

    SentinelContext m_ctx;
    int m_scanMs;
    FolderWatcher* m_watcher = nullptr;
    QString m_resolvTarget;     // the file resolv.conf links to, when it is a link
    struct Writer {
        qint64 pid = 0;
        quint64 startTime = 0;
    };
    std::optional<Writer> m_lastWriter; // of the last change, when the event named it
    QTimer m_scanTimer;
    QTimer m_debounce;
    QString m_etc;
    QList<HostsMapping> m_hosts;
    QStringList m_resolvers;
    QStringList m_nsswitch;
    QSet<quint64> m_reportedSockets;
    RecentSet<QString> m_reportedLookups{4096}; // "pid/start/addr" from the kernel's records
};

} // namespace tarnwick::engine
