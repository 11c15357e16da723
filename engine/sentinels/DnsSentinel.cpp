// SPDX-License-Identifier: MIT
#include "sentinels/DnsSentinel.h"

#include "EngineRecords.h"
#include "model/ExeCatalog.h"
#include "io/HostPaths.h"
#include "events/FolderWatcher.h"
#include "sentinels/PersistenceSentinel.h"
#include "model/ProcessHandle.h"
#include "model/ProcessInfo.h"
#include "rules/ProcessRules.h"
#include "io/SafeFiles.h"
#include "model/SocketTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <cstring>
#include <dirent.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace tarnwick::engine {

namespace {

// Each /etc file is read up to 1 MiB (1024 × 1024 bytes); readEtc turns any read that yields no
// value into an empty byte array, so the parsers then see no entries at all.
constexpr qint64 kFileCap = 1024 * 1024;
// The mask works on whole folders, so every file of /etc raises events; onEvent keeps only the
// names this sentinel cares about. IN_MOVED_TO and IN_CREATE catch a file replaced by rename,
// which is how editors and package tools usually write.
constexpr quint32 kFolderMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MODIFY;

// Files of /etc are root's: a link there (resolv.conf to systemd's stub
// file, say) is followed when nobody but root can change it.
QByteArray readEtc(const QString& path)
{
    // A missing or unreadable file parses as no mappings, no resolvers and no nsswitch lines. The
    // next successful read is compared against those empty lists, so everything in the file then
    // counts as added.
    return safefiles::readFile(path, kFileCap, safefiles::Links::trusted, safefiles::FinalLink::follow)
        .value_or(QByteArray());
}

// The process holding the socket `inode`, by a walk over /proc/*/fd.
std::optional<qint64> socketOwner(quint64 inode)
{
    // An fd link of a socket reads as "socket:[<inode>]"; for inode 4711 the wanted text is
    // "socket:[4711]", and only an exact match of the whole link text counts.
    const QByteArray want = "socket:[" + QByteArray::number(inode) + "]";
    // The first process found holding the inode wins. A socket shared after a fork is therefore
    // put down to whichever of its holders listPids yields first. The cost is one readlink per
    // open fd of every process.
    for (qint64 pid : listPids()) {
        const QByteArray fdDir = "/proc/" + QByteArray::number(pid) + "/fd";
        // A process that exited since listPids, or whose fd folder cannot be opened, is skipped
        // and the walk goes on.
        DIR* d = ::opendir(fdDir.constData());
        if (!d)
            continue;
        bool found = false;
        while (dirent* e = ::readdir(d)) {
            // Skips "." and ".." (fd numbers never start with a dot).
            if (e->d_name[0] == '.')
                continue;
            // 64 bytes hold the longest possible want: "socket:[" plus 20 decimal digits plus "]"
            // is 29 bytes. readlink does not add a terminating zero, so only the first n bytes are
            // compared.
            char buf[64];
            const QByteArray link = fdDir + '/' + e->d_name;
            const ssize_t n = ::readlink(link.constData(), buf, sizeof buf);
            // When readlink fails, n is -1 and can never equal want.size(). A longer link target
            // is cut at 64 bytes and then also fails the length test.
            if (n == want.size() && QByteArray(buf, int(n)) == want) {
                found = true;
                break;
            }
        }
        ::closedir(d);
        if (found)
            return pid;
    }
    return std::nullopt;
}

// The address as 16 bytes (IPv4 in its mapped IPv6 form); false when it
// is not an address.
bool addressBytes(const QString& text, unsigned char out[16])
{
    QString t = text;
    // Bracketed IPv6 text such as "[::1]" loses its brackets so that inet_pton can parse it.
    if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']')))
        t = t.mid(1, t.size() - 2);
    const QByteArray b = t.toLatin1();
    in_addr v4{};
    if (::inet_pton(AF_INET, b.constData(), &v4) == 1) {
        std::memset(out, 0, 10);
        out[10] = out[11] = 0xff;
        std::memcpy(out + 12, &v4, 4);
        return true;
    }
    // For AF_INET6, inet_pton writes all 16 bytes straight into out. Text it cannot parse, such as
    // a host name or an address with a zone suffix, returns false.
    return ::inet_pton(AF_INET6, b.constData(), out) == 1;
}

bool sameAddress(const QString& a, const QString& b)
{
    unsigned char x[16], y[16];
    // When either side is not a parseable address, the two texts must match exactly. A host name
    // therefore only equals itself.
    if (!addressBytes(a, x) || !addressBytes(b, y))
        return a == b;
    return std::memcmp(x, y, 16) == 0;
}

} // namespace

QList<HostsMapping> parseHosts(const QByteArray& content)
{
    QList<HostsMapping> out;
    for (const QByteArray& raw : content.split('\n')) {
        QString line = QString::fromUtf8(raw);
        const qsizetype hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0)
            line.truncate(hash);
        const QStringList parts = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() < 2)
            continue;
        for (qsizetype i = 1; i < parts.size(); ++i)
            out.append({parts[0], parts[i].toLower()});
    }
    return out;
}

// Only lines whose first word is exactly "nameserver" count, and only their second word is kept.
// Comment lines, "search" lines and "options" lines are skipped. Order and duplicates are kept as
// in the file.
QStringList parseNameservers(const QByteArray& content)
{
    QStringList out;
    for (const QByteArray& raw : content.split('\n')) {
        const QStringList parts = QString::fromUtf8(raw).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (parts.size() >= 2 && parts[0] == QLatin1String("nameserver"))
            out << parts[1];
    }
    return out;
}

bool isWellKnownDomain(const QString& name)
{
    static const QStringList domains = {
        QStringLiteral("google.com"), QStringLiteral("googleapis.com"), QStringLiteral("gstatic.com"),
        QStringLiteral("youtube.com"), QStringLiteral("microsoft.com"), QStringLiteral("windowsupdate.com"),
        QStringLiteral("live.com"), QStringLiteral("office.com"), QStringLiteral("apple.com"),
        QStringLiteral("icloud.com"), QStringLiteral("amazon.com"), QStringLiteral("amazonaws.com"),
        QStringLiteral("cloudflare.com"), QStringLiteral("github.com"), QStringLiteral("githubusercontent.com"),
        QStringLiteral("gitlab.com"), QStringLiteral("facebook.com"), QStringLiteral("instagram.com"),
        QStringLiteral("paypal.com"), QStringLiteral("twitter.com"), QStringLiteral("x.com"),
        QStringLiteral("linkedin.com"), QStringLiteral("wikipedia.org"), QStringLiteral("debian.org"),
        QStringLiteral("ubuntu.com"), QStringLiteral("canonical.com"), QStringLiteral("fedoraproject.org"),
        QStringLiteral("mozilla.org"), QStringLiteral("mozilla.net"), QStringLiteral("python.org"),
        QStringLiteral("pypi.org"), QStringLiteral("npmjs.org"), QStringLiteral("npmjs.com"),
        QStringLiteral("docker.com"), QStringLiteral("docker.io"), QStringLiteral("ntfy.sh"),
        QStringLiteral("chase.com"), QStringLiteral("bankofamerica.com"), QStringLiteral("wellsfargo.com"),
        QStringLiteral("clamav.net"), QStringLiteral("virustotal.com"), QStringLiteral("letsencrypt.org"),
        // Where people sign in: identity providers, mail, work and money.
        QStringLiteral("microsoftonline.com"), QStringLiteral("microsoft.net"), QStringLiteral("windows.net"),
        QStringLiteral("azure.com"), QStringLiteral("outlook.com"), QStringLiteral("hotmail.com"), QStringLiteral("msn.com"),
        QStringLiteral("skype.com"), QStringLiteral("bing.com"), QStringLiteral("okta.com"), QStringLiteral("oktapreview.com"),
        QStringLiteral("auth0.com"), QStringLiteral("onelogin.com"), QStringLiteral("duosecurity.com"),
        QStringLiteral("pingidentity.com"), QStringLiteral("googleusercontent.com"), QStringLiteral("gmail.com"),
        QStringLiteral("yahoo.com"), QStringLiteral("aol.com"), QStringLiteral("zoho.com"), QStringLiteral("proton.me"),
        QStringLiteral("protonmail.com"), QStringLiteral("icloud.com"), QStringLiteral("dropbox.com"), QStringLiteral("box.com"),
        QStringLiteral("slack.com"), QStringLiteral("zoom.us"), QStringLiteral("salesforce.com"),
        QStringLiteral("atlassian.com"), QStringLiteral("atlassian.net"), QStringLiteral("bitbucket.org"),
        QStringLiteral("discord.com"), QStringLiteral("telegram.org"), QStringLiteral("whatsapp.com"),
        QStringLiteral("steampowered.com"), QStringLiteral("steamcommunity.com"), QStringLiteral("epicgames.com"),
        QStringLiteral("netflix.com"), QStringLiteral("ebay.com"), QStringLiteral("paypal.me"), QStringLiteral("stripe.com"),
        QStringLiteral("venmo.com"), QStringLiteral("americanexpress.com"), QStringLiteral("capitalone.com"),
        QStringLiteral("citibank.com"), QStringLiteral("hsbc.com"), QStringLiteral("barclays.co.uk"),
        QStringLiteral("santander.com"), QStringLiteral("coinbase.com"), QStringLiteral("binance.com"),
        QStringLiteral("kraken.com"), QStringLiteral("metamask.io")};
    // The name is lower-cased; the list entries are already lower case. A match is either the
    // domain itself or a name ending in "." plus the domain. "mail.google.com" matches google.com,
    // while "notgoogle.com" does not. An entry listed twice only repeats a test.
    const QString n = name.toLower();
    for (const QString& d : domains) {
        if (n == d || n.endsWith(QLatin1Char('.') + d))
            return true;
    }
    return false;
}

std::optional<Finding> hostsFinding(const QString& path, const QList<HostsMapping>& added)
{
    // Nothing added means no finding, including when mappings were only removed.
    if (added.isEmpty())
        return std::nullopt;
    // Severity starts low. It rises to high as soon as one added mapping sends a well-known name
    // somewhere other than a blocking address.
    Finding f;
    f.source = Source::dns;
    f.severity = Severity::low;
    QStringList shown;
    for (const HostsMapping& m : added) {
        // Sent to an address of someone's choosing; a name mapped to
        // nowhere (0.0.0.0, loopback) is blocked, as ad blockers do.
        const bool blocked = isLoopbackPeer(m.address) || m.address == QLatin1String("0.0.0.0")
                          || m.address == QLatin1String("::");
        const bool known = isWellKnownDomain(m.name) && !blocked;
        if (known)
            f.severity = Severity::high;
        // Collects the first five mappings of any kind, plus every well-known one found later. The
        // Entry line below still prints only the first five collected.
        if (shown.size() < 5 || known)
            shown << m.address + QLatin1Char(' ') + m.name;
    }
    f.title = f.severity == Severity::high ? QStringLiteral("Well-known domain redirected")
                                           : QStringLiteral("Hosts file changed");
    f.summary = f.severity == Severity::high
                    ? QStringLiteral("The hosts file now sends a well-known domain to an address of its own choosing.")
                    : QStringLiteral("The hosts file has new mappings.");
    f.extra << QStringLiteral("Location: ") + path;
    f.extra << QStringLiteral("Entry: ") + shown.mid(0, 5).join(QStringLiteral(", "));
    // The score passed with the technique depends only on the severity chosen above.
    f.technique = MitreTechnique{QStringLiteral("T1565.001"), QStringLiteral("Data Manipulation: Stored Data Manipulation"),
                        f.severity == Severity::high ? 7.4 : 3.1};
    f.rule = QStringLiteral("dns/hosts");
    return f;
}

std::optional<Finding> resolversFinding(const QString& path, const QStringList& before, const QStringList& after)
{
    QStringList fresh;
    for (const QString& a : after) {
        bool known = false;
        for (const QString& b : before)
            known = known || sameAddress(a, b);
        if (!known)
            fresh << a;
    }
    if (fresh.isEmpty())
        return std::nullopt;
    Finding f;
    f.source = Source::dns;
    // A home router or a local cache is what a network change brings; a
    // public resolver nobody chose is what a hijack brings.
    f.severity = Severity::low;
    for (const QString& a : fresh) {
        if (!isLoopbackPeer(a) && !isPrivatePeer(a))
            f.severity = Severity::medium;
    }
    f.title = QStringLiteral("Resolver changed");
    f.summary = QStringLiteral("Name look-ups now go to another resolver.");
    f.extra << QStringLiteral("Location: ") + path;
    f.extra << QStringLiteral("Entry: nameserver ") + fresh.join(QStringLiteral(", "));
    // The Before line is left out when the file named no resolver earlier, for example at first
    // start with an empty resolv.conf.
    if (!before.isEmpty())
        f.extra << QStringLiteral("Before: ") + before.join(QStringLiteral(", "));
    f.technique = MitreTechnique{QStringLiteral("T1557"), QStringLiteral("Adversary-in-the-Middle"),
                        f.severity == Severity::medium ? 6.5 : 3.7};
    f.rule = QStringLiteral("dns/resolv");
    return f;
}

DnsSentinel::DnsSentinel(SentinelContext ctx, int scanMs, QObject* parent)
    : QObject(parent), m_ctx(std::move(ctx)), m_scanMs(scanMs)
{
    // Registering the type lets Finding travel through queued signal connections between threads.
    qRegisterMetaType<tarnwick::engine::Finding>();
    // Each restart of the single-shot 100 ms timer pushes the check back. A burst of events less
    // than 100 ms apart thus leads to one checkFiles(true), reading the files after the last
    // write.
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(100);
    connect(&m_debounce, &QTimer::timeout, this, [this] { checkFiles(true); });
    // The scan timer is only connected here; start() is what runs it.
    connect(&m_scanTimer, &QTimer::timeout, this, &DnsSentinel::scanSockets);
}

DnsSentinel::~DnsSentinel() = default;

// Order matters. The watch on /etc comes first so that no change is lost. checkFiles(false) then
// takes the baseline without reporting, so entries already present are never findings. The return
// value tells only whether /etc itself could be watched.
bool DnsSentinel::start()
{
    m_etc = underRoot(m_ctx.rootPrefix, QStringLiteral("/etc"));
    m_watcher = new FolderWatcher(m_ctx.fileEvents, this);
    connect(m_watcher, &FolderWatcher::event, this, &DnsSentinel::onEvent);
    // After an overflow some events were lost, so all three files are read again as if one had
    // changed.
    connect(m_watcher, &FolderWatcher::overflow, this, [this] { m_debounce.start(); });
    const bool ok = m_watcher->watch(m_etc, kFolderMask);
    followResolvLink();
    checkFiles(false);
    m_scanTimer.start(m_scanMs);
    return ok;
}

void DnsSentinel::setSlowdown(int factor)
{
    // A factor below 1 counts as 1. With scanMs 2000 and factor 5, the sockets are looked at every
    // 10000 ms.
    m_scanTimer.setInterval(m_scanMs * std::max(1, factor));
}

void DnsSentinel::followResolvLink()
{
    // /etc/resolv.conf is often a link (to systemd-resolved's or
    // resolvconf's file): the file it leads to is watched too.
    const QString link = m_etc + QStringLiteral("/resolv.conf");
    // canonicalFilePath resolves the whole chain of links and is empty when the final target is
    // missing. When resolv.conf is a plain file, target is empty and no extra folder is watched.
    const QString target = QFileInfo(link).isSymLink() ? QFileInfo(link).canonicalFilePath() : QString();
    if (target == m_resolvTarget)
        return;
    // The old target's folder stops being watched unless it is /etc itself, which must stay
    // watched for hosts and nsswitch.conf.
    if (!m_resolvTarget.isEmpty() && QFileInfo(m_resolvTarget).absolutePath() != m_etc)
        m_watcher->unwatch(QFileInfo(m_resolvTarget).absolutePath());
    m_resolvTarget = target;
    // The folder holding the target is watched rather than the file, so a target replaced by
    // rename is still seen.
    if (!target.isEmpty())
        m_watcher->watch(QFileInfo(target).absolutePath(), kFolderMask);
}

void DnsSentinel::onEvent(const FileEvent& e)
{
    // nsswitch.conf and hosts count only as entries of /etc. Only resolv.conf has its link
    // followed to a second place.
    const bool ours = (e.dir == m_etc
                       && (e.name == QLatin1String("hosts") || e.name == QLatin1String("resolv.conf")
                           || e.name == QLatin1String("nsswitch.conf")))
                   || (!m_resolvTarget.isEmpty() && e.dir + QLatin1Char('/') + e.name == m_resolvTarget);
    if (!ours)
        return;
    // Only the writer of the latest event is kept. After the debounce, the package manager check
    // therefore judges the last write of a burst.
    if (e.writer.known())
        m_lastWriter = Writer{e.writer.pid, e.writer.startTime};
    else
        m_lastWriter.reset();
    m_debounce.start();
}

void DnsSentinel::checkFiles(bool report)
{
    // resolv.conf may have been swapped for a link to a new place since the last look, so the
    // watch follows it before anything is read.
    followResolvLink();
    const QString hostsPath = m_etc + QStringLiteral("/hosts");
    const QString resolvPath = m_etc + QStringLiteral("/resolv.conf");
    const QString nssPath = m_etc + QStringLiteral("/nsswitch.conf");
    const QList<HostsMapping> hosts = parseHosts(readEtc(hostsPath));
    const QStringList resolvers = parseNameservers(readEtc(resolvPath));
    const QStringList nss = entryLines(readEtc(nssPath));

    QList<HostsMapping> addedHosts;
    // A mapping is new when the same address and name pair was absent from the previous read.
    // Removals are not reported, and a pair written twice is listed twice.
    for (const HostsMapping& m : hosts) {
        if (!m_hosts.contains(m))
            addedHosts << m;
    }
    const QStringList addedNss = addedEntries(m_nsswitch, nss);
    // The old list is kept aside because the baseline is replaced before the findings are built.
    const QStringList oldResolvers = m_resolvers;
    // The baseline is updated before the report decision. A change excused below, or read with
    // report false, is never reported later either.
    m_hosts = hosts;
    m_resolvers = resolvers;
    m_nsswitch = nss;
    if (!report)
        return;
    // The package manager's own changes; an unnamed writer while it works.
    const auto writer = std::exchange(m_lastWriter, std::nullopt);
    // The excuse covers all three files at once: a package run that touches one of them silences
    // the findings of the others in the same check.
    if (m_ctx.packageManagerExcuses
        && m_ctx.packageManagerExcuses(writer ? std::optional(writer->pid) : std::nullopt, writer ? writer->startTime : 0))
        return;
    if (auto f = hostsFinding(hostsPath, addedHosts))
        Q_EMIT finding(*f);
    if (auto f = resolversFinding(resolvPath, oldResolvers, resolvers))
        Q_EMIT finding(*f);
    if (!addedNss.isEmpty()) {
        Finding f;
        f.source = Source::dns;
        f.severity = Severity::medium;
        f.title = QStringLiteral("Name service switch changed");
        f.summary = QStringLiteral("The order or the modules of name look-ups changed; a new module is loaded by every program.");
        f.extra << QStringLiteral("Location: ") + nssPath;
        // Only the first new nsswitch line is shown, however many there are.
        f.extra << QStringLiteral("Entry: ") + addedNss.front();
        f.technique = MitreTechnique{QStringLiteral("T1574"), QStringLiteral("Hijack Execution Flow"), 6.7};
        f.rule = QStringLiteral("dns/nsswitch");
        Q_EMIT finding(f);
    }
}

bool DnsSentinel::configuredResolver(const QString& addr) const
{
    for (const QString& r : m_resolvers) {
        if (sameAddress(r, addr))
            return true;
    }
    // systemd-resolved answers on both of its stub addresses.
    return m_resolvers.contains(QStringLiteral("127.0.0.53")) && addr == QLatin1String("127.0.0.54");
}

void DnsSentinel::reportLookup(const std::optional<ProcessInfo>& p, const QString& remoteAddr)
{
    // IPv6 is put in brackets so the appended ":53" stays readable, e.g. "[2001:db8::1]:53".
    const QString addr = remoteAddr.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(remoteAddr) : remoteAddr;
    Finding f;
    if (p)
        f = processFinding(*p, Severity::medium, QStringLiteral("dns/resolver"),
                           QStringLiteral("Look-up to an unknown resolver"),
                           QStringLiteral("A program sends name look-ups to a resolver the system does not use."));
    else {
        f.severity = Severity::medium;
        f.title = QStringLiteral("Look-up to an unknown resolver");
        f.summary = QStringLiteral("A program sends name look-ups to a resolver the system does not use.");
        f.rule = QStringLiteral("dns/resolver");
    }
    f.source = Source::dns;
    f.extra << QStringLiteral("Resolver: %1:53").arg(addr);
    f.extra << QStringLiteral("Configured: ")
                   + (m_resolvers.isEmpty() ? QStringLiteral("none") : m_resolvers.join(QStringLiteral(", ")));
    f.technique = MitreTechnique{QStringLiteral("T1071.004"), QStringLiteral("Application Layer Protocol: DNS"), 6.5};
    Q_EMIT finding(f);
}

void DnsSentinel::connectionMade(const KernelConnect& c, const ProcessInfo& owner)
{
    // Unspecified destinations and anything not sent to port 53 are ignored before any lookup work
    // is done.
    if (c.port != 53 || c.addr.isEmpty() || c.addr == QLatin1String("0.0.0.0") || c.addr == QLatin1String("::"))
        return;
    // Cheapest tests come first; the per-process and catalog tests only run for look-ups to an
    // unconfigured resolver.
    if (configuredResolver(c.addr))
        return;
    if (!m_ctx.reportLocalPeers && (isLoopbackPeer(c.addr) || isPrivatePeer(c.addr)))
        return;
    if (!owner.exeReadable || (m_ctx.watchedProcess && !m_ctx.watchedProcess(owner)))
        return;
    // A catalogued resolver daemon forwards look-ups by design and is never reported.
    if (m_ctx.catalog && m_ctx.catalog->is(ExeRole::resolver, owner.exeId))
        return;
    const QString key = QStringLiteral("%1/%2/%3").arg(c.pid).arg(c.start).arg(c.addr);
    if (m_reportedLookups.contains(key))
        return;
    m_reportedLookups.insert(key);
    // The periodic look at the sockets will meet it again while it lasts.
    if (c.socketIno)
        m_reportedSockets.insert(c.socketIno);
    reportLookup(owner, c.addr);
}

void DnsSentinel::scanSockets()
{
    QList<SocketEntry> candidates;
    QSet<quint64> live;
    // Keeps only port-53 sockets whose inode and remote address are known.
    for (const SocketEntry& s : readSockets(0, true)) {
        if (s.remotePort != 53 || s.inode == 0 || s.remoteAddr.isEmpty())
            continue;
        if (s.remoteAddr == QLatin1String("0.0.0.0") || s.remoteAddr == QLatin1String("::"))
            continue;
        // live takes every such socket, configured ones included, before the filters below. The
        // pruning pass then keeps any inode that is still open.
        live.insert(s.inode);
        if (configuredResolver(s.remoteAddr) || m_reportedSockets.contains(s.inode))
            continue;
        if (!m_ctx.reportLocalPeers && (isLoopbackPeer(s.remoteAddr) || isPrivatePeer(s.remoteAddr)))
            continue;
        candidates << s;
    }
    // Forget sockets that are gone, so the set follows the table.
    for (auto it = m_reportedSockets.begin(); it != m_reportedSockets.end();) {
        if (!live.contains(*it))
            it = m_reportedSockets.erase(it);
        else
            ++it;
    }
    for (const SocketEntry& s : std::as_const(candidates)) {
        // The inode is recorded before the owner is looked up, so a socket whose owner cannot be
        // found is not looked up again on every scan.
        m_reportedSockets.insert(s.inode);
        const auto pid = socketOwner(s.inode);
        const auto handle = pid ? ProcessHandle::open(*pid) : std::nullopt;
        // Each step may fail: no holder found, a process gone before it could be opened, or one
        // that could not be read. Each failure leaves p empty.
        const auto p = handle ? handle->read() : std::nullopt;
        // A resolver daemon forwards look-ups where it is told to: known by
        // its executable file, not by the name it gives itself.
        if (p && ((m_ctx.catalog && m_ctx.catalog->is(ExeRole::resolver, handle->exeId()))
                  || (m_ctx.watchedProcess && !m_ctx.watchedProcess(*p))))
            continue;
        if (!p && m_ctx.watchedProcess)
            continue; // owner unknown: nothing to tell it from the engine's own
        // Reached with an empty p only when the context gives no watchedProcess predicate.
        reportLookup(p, s.remoteAddr);
    }
}

} // namespace tarnwick::engine
