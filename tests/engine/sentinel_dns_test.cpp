// SPDX-License-Identifier: MIT
#include "SentinelTestSupport.h"

#include "events/FanotifyHub.h"
#include "sentinels/DnsSentinel.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::engine;
using tarnwick::test::detailLine;
using tarnwick::test::pumpUntil;
using tarnwick::test::writeFile;

namespace {

// Fixture that writes a hosts file, a resolv.conf and an nsswitch.conf under a temporary root
// before each test. startSentinel then watches that root and collects every finding in `found`.
// The socket tests keep one UDP descriptor in `sock`, which TearDown closes.
class DnsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // If the temporary directory could not be made, every path below would point nowhere. The
        // fatal assert stops SetUp, and gtest then skips the test body.
        ASSERT_TRUE(tmp.isValid());
        root = tmp.path() + QStringLiteral("/root");
        ASSERT_TRUE(writeFile(root + QStringLiteral("/etc/hosts"), "127.0.0.1 localhost\n::1 localhost ip6-localhost\n"));
        ASSERT_TRUE(writeFile(root + QStringLiteral("/etc/resolv.conf"), "nameserver 127.0.0.53\noptions edns0\n"));
        ASSERT_TRUE(writeFile(root + QStringLiteral("/etc/nsswitch.conf"), "hosts: files dns\n"));
    }
    void TearDown() override
    {
        // `sock` stays -1 unless connectUdp ran. A test that closes the socket and connects again
        // leaves only its newest descriptor here.
        if (sock >= 0)
            ::close(sock);
    }
    // reportLocal becomes reportLocalPeers and `watched` picks the processes whose sockets count.
    // When `hub` is given, file events come from its fanotify marks; an empty pointer leaves the
    // sentinel to its own watches. A second call replaces the sentinel, because assigning to the
    // unique_ptr destroys the previous one.
    void startSentinel(bool reportLocal, std::function<bool(const ProcessInfo&)> watched = {},
                       std::shared_ptr<FanotifyHub> hub = {})
    {
        SentinelContext ctx;
        ctx.fileEvents = std::move(hub);
        ctx.rootPrefix = root;
        ctx.reportLocalPeers = reportLocal;
        ctx.watchedProcess = std::move(watched);
        // Always false, so no change is ever excused as a package manager's work.
        ctx.packageManagerExcuses = [](std::optional<qint64>, quint64) { return false; };
        sentinel = std::make_unique<DnsSentinel>(ctx, 60000);
        // Findings are appended in the order they are emitted, so the tests can index found[0],
        // found[1], … in the order they made their changes.
        QObject::connect(sentinel.get(), &DnsSentinel::finding, [this](const Finding& f) { found << f; });
        // A fatal assert inside a helper leaves only the helper. gtest still marks the test as
        // failed.
        ASSERT_TRUE(sentinel->start());
    }
    // The sentinel sees every socket of the machine; these tests judge only
    // their own process's, whatever other work runs beside them.
    static bool thisProcess(const ProcessInfo& p) { return p.pid == qint64(::getpid()); }
    // A UDP socket of this process connected to `addr`:53, as a resolver
    // client holds it while it waits for the answer.
    void connectUdp(const char* addr)
    {
        // SOCK_CLOEXEC keeps the descriptor out of any program this process might exec.
        sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(sock, 0);
        // Zero-initialised, so the padding bytes of sockaddr_in are zero.
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(53);
        // inet_pton returns 1 only for a valid dotted IPv4 address, and returns 0 or -1 otherwise.
        ASSERT_EQ(::inet_pton(AF_INET, addr, &sa.sin_addr), 1);
        // connect on a UDP socket sends no packet; it only fixes the peer. The socket therefore
        // shows `addr`:53 as its remote end without any resolver answering.
        ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    }

    // Owns the directory tree and removes it when the fixture is destroyed.
    QTemporaryDir tmp;
    QString root;
    int sock = -1;
    std::unique_ptr<DnsSentinel> sentinel;
    QList<Finding> found;
};

} // namespace

// Each of the three watched files is changed once, and each change must give exactly one finding
// before the next change is made.
TEST_F(DnsFixture, HostsResolverAndNsswitchChangesAreReported)
{
    startSentinel(false);
    // Read from the baseline resolv.conf when the sentinel starts.
    EXPECT_EQ(sentinel->configuredResolvers(), QStringList{QStringLiteral("127.0.0.53")});

    // The file already holds the localhost lines. The Entry checked below is only the added line,
    // so a finding names what changed rather than the whole file.
    ASSERT_TRUE(writeFile(root + QStringLiteral("/etc/hosts"), "203.0.113.7 security.debian.org\n", true));
    // Waiting for an exact count means that a second finding from one write would make the later
    // waits miss their counts.
    ASSERT_TRUE(pumpUntil([&] { return found.size() == 1; }));
    // A public address for a well-known name is treated as a redirect and gives high severity.
    EXPECT_EQ(found[0].severity, Severity::high);
    EXPECT_EQ(detailLine(found[0], QStringLiteral("Entry")), QStringLiteral("203.0.113.7 security.debian.org"));
    EXPECT_TRUE(found[0].mitre().startsWith(QStringLiteral("MITRE ATT&CK: T1565.001 ")));

    ASSERT_TRUE(writeFile(root + QStringLiteral("/etc/hosts"), "192.168.1.20 nas.lan\n", true));
    ASSERT_TRUE(pumpUntil([&] { return found.size() == 2; }));
    // The same kind of edit with a private address gives low severity instead.
    EXPECT_EQ(found[1].severity, Severity::low) << "a private name is an administrator's edit";

    // An editor's replace-by-rename, to a public resolver.
    ASSERT_TRUE(writeFile(root + QStringLiteral("/etc/resolv.conf.new"), "nameserver 198.51.100.9\n"));
    // QFile::rename refuses to overwrite an existing file. The fallback therefore removes
    // resolv.conf and renames again; `||` keeps that removal from running when the first rename
    // succeeds.
    ASSERT_TRUE(QFile::rename(root + QStringLiteral("/etc/resolv.conf.new"), root + QStringLiteral("/etc/resolv.conf")) ||
                (QFile::remove(root + QStringLiteral("/etc/resolv.conf")) &&
                 QFile::rename(root + QStringLiteral("/etc/resolv.conf.new"), root + QStringLiteral("/etc/resolv.conf"))));
    ASSERT_TRUE(pumpUntil([&] { return found.size() == 3; }));
    // A move to a public resolver is medium, below the high given to a hosts redirect.
    EXPECT_EQ(found[2].severity, Severity::medium);
    EXPECT_EQ(found[2].title, QStringLiteral("Resolver changed"));

    // Adding a source to the hosts line is enough to be reported.
    ASSERT_TRUE(writeFile(root + QStringLiteral("/etc/nsswitch.conf"), "hosts: files evil dns\n"));
    ASSERT_TRUE(pumpUntil([&] { return found.size() == 4; }));
    EXPECT_EQ(found[3].title, QStringLiteral("Name service switch changed"));
}

// A writer that keeps the hosts file open never closes it after writing:
// the change must be seen as it is written, through inotify and through
// the file system marks alike (which see writes only where asked).
TEST_F(DnsFixture, AHostsFileWrittenAndKeptOpenIsReported)
{
    // The same check runs twice, first with the sentinel's own watches and then through a fanotify
    // hub. GTEST_SKIP in the second pass ends the test with the first pass already done.
    for (const bool fan : {false, true}) {
        SCOPED_TRACE(fan ? "fanotify" : "inotify");
        if (fan && ::geteuid() != 0)
            GTEST_SKIP() << "fanotify needs root";
        // The assert below demands a hub exactly when fanotify is wanted, so a failed create fails
        // the test instead of silently testing inotify twice.
        std::shared_ptr<FanotifyHub> hub = fan ? FanotifyHub::create(nullptr) : nullptr;
        ASSERT_EQ(hub != nullptr, fan);
        // Without this, the first pass's finding would satisfy the second pass's wait at once.
        found.clear();
        startSentinel(false, {}, hub);
        const QByteArray path = QFile::encodeName(root + QStringLiteral("/etc/hosts"));
        // The descriptor stays open across the wait below. No close event can therefore be what
        // produced the finding.
        const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // The second pass appends a different line. The first pass's line is already in the file,
        // and the Entry check must match this pass's own write.
        const QByteArray line = fan ? "203.0.113.8 deb.debian.org\n" : "203.0.113.7 security.debian.org\n";
        const bool written = ::write(fd, line.constData(), size_t(line.size())) == line.size();
        // The results are kept in variables so that close runs before any assert. A failing fatal
        // assert returns at once and would otherwise leak the descriptor.
        const bool seen = written && pumpUntil([&] { return !found.isEmpty(); });
        ::close(fd);
        ASSERT_TRUE(written);
        ASSERT_TRUE(seen) << "no finding while the writer holds the file open";
        EXPECT_EQ(detailLine(found[0], QStringLiteral("Entry")), QString::fromLatin1(line.trimmed()));
        // Destroyed inside the pass, before this pass's hub goes out of scope and before the next
        // pass builds a new sentinel.
        sentinel.reset();
    }
}

// resolv.conf is replaced by a symlink. A write to the file it points at must be reported as a
// resolver change even though the link itself never changes.
TEST_F(DnsFixture, AChangeToTheFileALinkedResolvConfLeadsToCounts)
{
    // resolv.conf as systemd-resolved or resolvconf leave it: a link.
    const QString target = root + QStringLiteral("/run/resolvconf/resolv.conf");
    ASSERT_TRUE(writeFile(target, "nameserver 127.0.0.53\n"));
    QFile::remove(root + QStringLiteral("/etc/resolv.conf"));
    // The relative target resolves from <root>/etc, so the link stays inside the temporary root.
    ASSERT_TRUE(QFile::link(QStringLiteral("../run/resolvconf/resolv.conf"), root + QStringLiteral("/etc/resolv.conf")));
    startSentinel(false);
    EXPECT_EQ(sentinel->configuredResolvers(), QStringList{QStringLiteral("127.0.0.53")});
    // Only the target is rewritten; /etc/resolv.conf as a directory entry is untouched.
    ASSERT_TRUE(writeFile(target, "nameserver 198.51.100.53\n"));
    ASSERT_TRUE(pumpUntil([&] { return !found.isEmpty(); }));
    EXPECT_EQ(found[0].title, QStringLiteral("Resolver changed"));
    EXPECT_EQ(detailLine(found[0], QStringLiteral("Entry")), QStringLiteral("nameserver 198.51.100.53"));
}

TEST_F(DnsFixture, LookupToAnUnconfiguredResolverNamesTheProcess)
{
    startSentinel(true, thisProcess);
    connectUdp("127.0.0.53");
    // Called directly, so the test does not depend on any timer firing.
    sentinel->scanSockets();
    EXPECT_TRUE(found.isEmpty()) << "the configured resolver";
    ::close(sock);
    connectUdp("127.0.0.9");
    sentinel->scanSockets();
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].source, Source::dns);
    EXPECT_EQ(found[0].pid, qint64(::getpid()));
    EXPECT_EQ(detailLine(found[0], QStringLiteral("Resolver")), QStringLiteral("127.0.0.9:53"));
    // The same socket is still open. A second scan must not report it again.
    sentinel->scanSockets();
    EXPECT_EQ(found.size(), 1) << "one finding per socket";
}

// Two ways a lookup to an unconfigured resolver stays unreported: its peer is loopback while local
// peers are off, or no process is watched.
TEST_F(DnsFixture, LocalOrUnwatchedLookupsAreLeftAlone)
{
    startSentinel(false, thisProcess);
    connectUdp("127.0.0.9");
    sentinel->scanSockets();
    EXPECT_TRUE(found.isEmpty()) << "loopback peers do not count by default";

    startSentinel(true, [](const ProcessInfo&) { return false; });
    sentinel->scanSockets();
    EXPECT_TRUE(found.isEmpty());
}

// Tests of the pure parsing and rating functions, with no sentinel running.
TEST(DnsRules, ParsesHostsAndResolversAndKnowsWellKnownDomains)
{
    // Comment lines, blank lines, trailing comments and the address-only line give nothing. The
    // one line naming two hosts gives two mappings, and the names are lower-cased, so "B.test"
    // becomes "b.test". That makes two mappings in all.
    const auto m = parseHosts("# c\n10.0.0.1  a.test  B.test # x\n\n1.2.3.4\n");
    ASSERT_EQ(m.size(), 2);
    EXPECT_EQ(m[1], (HostsMapping{QStringLiteral("10.0.0.1"), QStringLiteral("b.test")}));
    // Only the nameserver lines are kept, in file order, including IPv6.
    EXPECT_EQ(parseNameservers("search lan\nnameserver 1.1.1.1\nnameserver ::1\n"),
              (QStringList{QStringLiteral("1.1.1.1"), QStringLiteral("::1")}));
    // "Login.Microsoft.com" matches despite its case, while "notgoogle.com" does not match.
    // Matching is therefore not a plain string-suffix test.
    EXPECT_TRUE(isWellKnownDomain(QStringLiteral("Login.Microsoft.com")));
    EXPECT_TRUE(isWellKnownDomain(QStringLiteral("login.microsoftonline.com")));
    EXPECT_TRUE(isWellKnownDomain(QStringLiteral("acme.okta.com")));
    EXPECT_FALSE(isWellKnownDomain(QStringLiteral("notgoogle.com")));
    // Sent somewhere is a redirect; sent nowhere is a block list's entry.
    struct Case {
        const char* address;
        const char* name;
        Severity severity;
    } cases[] = {
        {"203.0.113.66", "login.microsoftonline.com", Severity::high},
        {"198.51.100.7", "accounts.google.com", Severity::high},
        {"0.0.0.0", "telemetry.microsoft.com", Severity::low},
        {"127.0.0.1", "ads.google.com", Severity::low},
        {"203.0.113.66", "intranet.example", Severity::low},
    };
    // Each case is a single mapping. Every case must give a finding, and only the severity
    // separates a redirect from a block-list entry.
    for (const Case& c : cases) {
        const auto f = hostsFinding(QStringLiteral("/etc/hosts"), {HostsMapping{QLatin1String(c.address), QLatin1String(c.name)}});
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->severity, c.severity) << c.name;
    }
    // Identical lists before and after give no finding.
    EXPECT_FALSE(resolversFinding(QString(), {QStringLiteral("1.1.1.1")}, {QStringLiteral("1.1.1.1")}));
}
