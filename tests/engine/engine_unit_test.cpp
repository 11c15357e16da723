// SPDX-License-Identifier: MIT
// The engine's rules and decisions on made-up processes, sockets and clocks.

#include "response/Allowlist.h"
#include "DetailFields.h"
#include "io/ByteNames.h"
#include "io/DataFolder.h"
#include "model/ExeCatalog.h"
#include "model/ProcessInfo.h"
#include "EngineOptions.h"
#include "sentinels/NetworkSentinel.h"
#include "output/PhoneNotifier.h"
#include "rules/ProcessRules.h"
#include "output/PushLimiter.h"
#include "response/Responder.h"
#include "output/RiskScore.h"
#include "model/SocketTable.h"
#include "model/ProcessTable.h"
#include "events/KernelEvents.h"
#include "events/bpf/tw_events.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::engine;

namespace {

// Builds a plain ProcessInfo for the tests: parent pid 1, start time 1000 plus the pid so that
// each pid gets its own, a readable exe, comm taken from the exe's last path part and cut to 15
// characters, and all three stdio on one terminal. Callers then override only the fields a case is
// about.
ProcessInfo proc(qint64 pid, const QString& exe, const QStringList& argv)
{
    ProcessInfo p;
    p.pid = pid;
    p.ppid = 1;
    p.startTime = 1000 + quint64(pid);
    p.exe = exe;
    p.exeReadable = true;
    p.comm = exe.mid(exe.lastIndexOf(QLatin1Char('/')) + 1).left(15);
    p.argv = argv;
    p.stdio = {QStringLiteral("/dev/pts/0"), QStringLiteral("/dev/pts/0"), QStringLiteral("/dev/pts/0")};
    return p;
}

// The panel's cards are rebuilt from the alert's detail text. A command line carrying its own line
// break, and text shaped like the action and technique lines, must end up inside the Cmdline field
// card and not as cards of their own.
TEST(FindingDetail, ReadsAsFieldsActionAndTechniqueInThePanel)
{
    // The second and third arguments copy the look of the detail text's own action and technique
    // lines, so any leak would show up as an extra card below.
    ProcessInfo p = proc(4242, QStringLiteral("/tmp/a b/evil"),
                         {QStringLiteral("evil"), QStringLiteral("x\nAction: Nothing happened"), QStringLiteral("MITRE ATT&CK: fake")});
    // Folder facts set positionally so that processFindings answers with the writable-exec rule
    // first, which the ASSERT below requires.
    p.exeFolder = FolderFacts{true, 01777, 0, false, {}, 0, false};
    // value(0) gives a default Finding when no rule fires, so the rule-name ASSERT also catches
    // the empty case.
    Finding f = processFindings(p, RuleContext{}).value(0);
    ASSERT_EQ(f.rule, QStringLiteral("writable-exec"));
    // The action is added before toAlert so that it is written into the detail text and comes back
    // as the single action card.
    f.actions << QStringLiteral("Killed process 4242 (evil)");
    const QList<DetailCard> cards = DetailFields::build(f.toAlert(QDateTime::currentDateTime()).detail);

    QMap<QString, QString> fields;
    QStringList actions;
    QStringList mitre;
    // Sorts the cards by kind: field cards are keyed by name for the lookups below, action texts
    // are collected in order, and mitre cards carry their rating tone after a '|' so one
    // comparison checks both.
    for (const DetailCard& c : cards) {
        if (c.kind == DetailCard::Kind::field)
            fields[c.key] = c.text;
        else if (c.kind == DetailCard::Kind::action)
            actions << c.text;
        else if (c.kind == DetailCard::Kind::mitre)
            mitre << c.text + QLatin1Char('|') + c.ratingTone;
    }
    EXPECT_EQ(fields.value(QStringLiteral("Process")), QStringLiteral("evil"));
    EXPECT_EQ(fields.value(QStringLiteral("Path")), QStringLiteral("/tmp/a b/evil"));
    EXPECT_EQ(fields.value(QStringLiteral("PID")), QStringLiteral("4242"));
    // The command line's own line break and fake lines stay inside its field.
    EXPECT_EQ(fields.value(QStringLiteral("Cmdline")), QStringLiteral("evil x Action: Nothing happened MITRE ATT&CK: fake"));
    EXPECT_EQ(actions, QStringList{QStringLiteral("Killed process 4242 (evil)")});
    // Exactly one technique card, with the tone the test expects for the writable-exec rule.
    EXPECT_EQ(mitre, QStringList{QStringLiteral("T1105 Ingress Tool Transfer|orange")});
}

// A name goes from bytes to text and back unchanged, whatever its bytes;
// only bytes outside valid UTF-8 are marked, and shown as \xNN.
TEST(ByteNames, RoundTripAndShownText)
{
    // Each case holds the raw name bytes, whether the decoded text should report raw bytes, and
    // the text shown() should give for it.
    struct Case {
        const char* name;
        QByteArray bytes;
        bool raw;
        const char* shown;
    } cases[] = {
        {"plain", "sudoers-90", false, "sudoers-90"},
        {"valid multi-byte", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", false, "caf\u00e9 \u20ac \U0001F600"},
        {"lone high byte", "\xff" "90-x", true, "\\xff90-x"},
        {"stray continuation", "a\x80" "b", true, "a\\x80b"},
        {"overlong slash", "\xc0\xaf", true, "\\xc0\\xaf"},
        {"encoded surrogate", "\xed\xa0\x80", true, "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", true, "\\xf4\\x90\\x80\\x80"},
        {"cut short", "x\xe2\x82", true, "x\\xe2\\x82"},
        {"mixed", "\xc3\xa9\xe9", true, "\u00e9\\xe9"},
    };
    // Three checks per case: bytes to text and back loses nothing, hasRawBytes matches the case's
    // flag, and shown() gives the expected display text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = bytenames::fromBytes(c.bytes);
        EXPECT_EQ(bytenames::toBytes(text), c.bytes);
        EXPECT_EQ(bytenames::hasRawBytes(text), c.raw);
        EXPECT_EQ(bytenames::shown(text), QString::fromUtf8(c.shown));
    }
    // Two names differing only in their odd bytes stay apart.
    EXPECT_NE(bytenames::fromBytes("\xfe"), bytenames::fromBytes("\xff"));
}

// Folders a user makes inside /tmp or /dev/shm lie in that place, however
// their own mode reads; a folder below root's folders lies in none, and so
// does a chain of folders root made inside /tmp that only root can write.
TEST(WritablePlace, FoundByAncestry)
{
    // chmod, and chown to uid 0 or 65534, need root. Without root the test is skipped rather than
    // failed.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: folders are made in /dev/shm and /tmp with set modes";
    // The pid in the tag keeps two runs at the same time from sharing folders.
    const QString tag = QStringLiteral("tarnwick-place-%1").arg(::getpid());
    struct Case {
        const char* name;
        QString dir;      // made with mode 0700, its parents 0755
        QString place;    // "" for none
        bool memory;
        const char* usersFolder; // the one folder of `dir` a user owns, or null
    } cases[] = {
        {"subfolder of shared memory", QStringLiteral("/dev/shm/%1/a/b").arg(tag), QStringLiteral("/dev/shm"), true, ""},
        {"subfolder of /tmp", QStringLiteral("/tmp/%1/x/y").arg(tag), QStringLiteral("/tmp"), false, ""},
        {"user's folder deeper in root's", QStringLiteral("/tmp/%1-deep/x/y").arg(tag), QStringLiteral("/tmp"), false, "/x"},
        {"root's own folders in /tmp", QStringLiteral("/tmp/%1-root/x/y").arg(tag), QString(), false, nullptr},
        {"the system's own folders", QStringLiteral("/usr/bin"), QString(), false, nullptr},
        {"the root", QStringLiteral("/"), QString(), false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the tagged folders are created and reshaped. /usr/bin and / are read as they
        // already are.
        if (c.dir.contains(tag)) {
            ASSERT_TRUE(QDir().mkpath(c.dir));
            // The folder named with the tag, right inside /tmp or /dev/shm.
            const qsizetype cut = c.dir.indexOf(QLatin1Char('/'), c.dir.indexOf(tag));
            const QString top = cut < 0 ? c.dir : c.dir.left(cut);
            // Walks from dir upward by dropping the last path part at each step. It stops at the
            // first folder whose path no longer holds the tag, so /tmp and /dev/shm themselves are
            // never chmodded or chowned.
            for (QString d = c.dir; d.contains(tag); d = d.section(QLatin1Char('/'), 0, -2)) {
                const QByteArray n = QFile::encodeName(d);
                ASSERT_EQ(::chmod(n.constData(), d == c.dir ? 0700 : 0755), 0);
                // A non-null usersFolder is appended to top to name the one folder handed to uid
                // 65534. A null one leaves every tagged folder owned by root.
                const bool users = c.usersFolder && d == top + QLatin1String(c.usersFolder);
                ASSERT_EQ(::chown(n.constData(), users ? 65534 : 0, 0), 0);
            }
        }
        // Every made-up dir is mode 0700, so none is world-writable itself. folderFacts must
        // therefore find the place through the ownership and modes of the dir's ancestors.
        const FolderFacts f = folderFacts(c.dir);
        ASSERT_TRUE(f.known);
        EXPECT_FALSE(f.worldWritable());
        EXPECT_EQ(f.place, c.place);
        EXPECT_EQ(f.inWritablePlace(), !c.place.isEmpty());
        if (!c.place.isEmpty()) {
            // A found place reports the mode of /tmp or /dev/shm itself, which the test expects to
            // be 01777.
            EXPECT_EQ(f.placeMode, 01777u);
            // placeOnMemory must equal the case's memory flag combined with memoryFs. So a /tmp
            // that sits on a memory filesystem still does not count as shared memory.
            EXPECT_EQ(f.placeOnMemory(), c.memory && f.memoryFs);
        }
    }
    // Removes every tagged tree this test made, in both places, including the -deep and -root
    // variants.
    QDir(QStringLiteral("/dev/shm/") + tag).removeRecursively();
    for (const char* suffix : {"", "-deep", "-root"})
        QDir(QStringLiteral("/tmp/") + tag + QLatin1String(suffix)).removeRecursively();
}

// A file only root could read goes into a user's quarantine as root's own
// copy; one the user could read anyway is handed to them like the rest.
TEST(ResponderQuarantine, RootOnlyFilesStayRootsInAUsersQuarantine)
{
    // Root is needed because the data folder and the quarantined copies are given to another uid.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the data folder belongs to another user";
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // The served user has uid and gid 65534 and the temp dir as home. DataFolder::open with this
    // user prepares a folder that the record-owner check below expects that uid to own.
    const ServedUser user{65534, 65534, tmp.path()};
    QString error;
    const auto folder = DataFolder::open(tmp.filePath(QStringLiteral("data")), user, &error);
    ASSERT_TRUE(folder) << error.toStdString();
    // The allowlist gets the test's own pid and no catalog. Only quarantine is exercised here.
    Allowlist allow(::getpid(), nullptr);
    Responder responder(*folder, allow);
    struct Case {
        const char* name;
        mode_t mode;
        uid_t binOwner;
    } cases[] = {{"secret", 0600, 0}, {"open", 0644, 65534}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = tmp.filePath(QLatin1String(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // All 17 bytes must be written, so a short write fails the case early.
        ASSERT_EQ(file.write("PASSWORD=hunter2\n"), 17);
        file.close();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
        // The file is opened before quarantine is called. quarantine receives this descriptor
        // together with the path.
        const UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
        QString why;
        // Returns an id naming the .bin copy and the .json record in the folder's quarantine
        // directory. On failure it returns an empty id and leaves the reason in why.
        const QString id = responder.quarantine(fd.get(), path, nullptr, QStringLiteral("test"), &why);
        ASSERT_FALSE(id.isEmpty()) << why.toStdString();
        struct stat bin{};
        struct stat record{};
        const QString base = folder->filePath(QStringLiteral("quarantine/")) + id;
        ASSERT_EQ(::stat(QFile::encodeName(base + QStringLiteral(".bin")).constData(), &bin), 0);
        ASSERT_EQ(::stat(QFile::encodeName(base + QStringLiteral(".json")).constData(), &record), 0);
        EXPECT_EQ(bin.st_uid, c.binOwner);
        // Neither copy may keep any group or other permission bits, whoever owns it.
        EXPECT_EQ(bin.st_mode & 0077, 0u);
        // The record belongs to the served user in both cases, even when the copy stays root's.
        EXPECT_EQ(record.st_uid, 65534u);
    }
}

// A process holds a connection while a descriptor of it is open: a fork
// shares it, an exec keeps only what close-on-exec left, and the socket's
// closing ends it for everyone who held it.
TEST(ProcessTableLinks, FollowWhatIsHeldNow)
{
    // Every link has the same peer text, address and port. Only the socket inode differs, so the
    // checks follow inodes alone.
    auto link = [](quint64 ino) {
        ProcessTable::Link l;
        l.text = QStringLiteral("203.0.113.9:443");
        l.addr = QStringLiteral("203.0.113.9");
        l.port = 443;
        l.socketIno = ino;
        return l;
    };
    // held is the exec record's list of sockets kept across the exec, or nullopt when the record
    // could not list all of them.
    auto image = [](qint64 pid, qint64 ppid, quint64 start, std::optional<QList<quint64>> held) {
        ProcessInfo p;
        p.pid = pid;
        p.ppid = ppid;
        p.startTime = start;
        p.exe = QStringLiteral("/usr/bin/prog");
        p.heldSockets = held;
        return p;
    };
    // Lists the socket inodes of a pid's links in order. An unknown pid gives an empty list.
    auto socketsOf = [](const ProcessTable& t, qint64 pid) {
        QList<quint64> out;
        if (const ProcessTable::Entry* e = t.find(pid))
            for (const ProcessTable::Link& l : e->links)
                out << l.socketIno;
        return out;
    };
    ProcessTable t;
    // pid 10 starts at time 100 with no sockets. Each connected call passes that same start time
    // to attach its link to this entry.
    t.exec(image(10, 1, 100, QList<quint64>{}), 0);
    t.connected(10, 100, link(501));
    t.connected(10, 100, link(502));
    // The fork passes no socket list of its own, and the child is expected to inherit both of the
    // parent's links.
    t.fork(11, 10, 110, std::nullopt, 0);
    EXPECT_EQ(socketsOf(t, 11), (QList<quint64>{501, 502})) << "a fork holds its parent's descriptors";

    // The helper's exec kept 502 only (501 was close-on-exec).
    t.exec(image(11, 10, 110, QList<quint64>{502}), 0);
    // Only 502 remains: the exec's held list prunes inherited links down to the inodes it names.
    EXPECT_EQ(socketsOf(t, 11), (QList<quint64>{502}));
    // An exec whose record could not list every socket keeps what it had.
    t.fork(12, 10, 120, std::nullopt, 0);
    // A nullopt held list leaves both links inherited from the fork in place.
    t.exec(image(12, 10, 120, std::nullopt), 0);
    EXPECT_EQ(socketsOf(t, 12), (QList<quint64>{501, 502}));
    // A reused pid is someone else: nothing carries over.
    t.exec(image(12, 10, 999, QList<quint64>{501, 502}), 0);
    EXPECT_TRUE(socketsOf(t, 12).isEmpty());

    // 502 closes: gone for the parent and the helper; 501 stays the parent's.
    t.socketClosed(502);
    // Closing an inode drops it from every entry that held it: the parent keeps only 501, and
    // helper 11 is left with nothing.
    EXPECT_EQ(socketsOf(t, 10), (QList<quint64>{501}));
    EXPECT_TRUE(socketsOf(t, 11).isEmpty());
    // A second close of 502 changes nothing. Closing 501 then empties the parent.
    t.socketClosed(502);
    t.socketClosed(501);
    EXPECT_TRUE(socketsOf(t, 10).isEmpty());
    // A later socket with the same inode is a new connection.
    t.connected(10, 100, link(501));
    EXPECT_EQ(socketsOf(t, 10), (QList<quint64>{501}));
}

// The exec record ends where its argv does: decoded from exactly what the
// kernel side sent, with what it says about argv, the sockets kept across
// the exec and the parent's pipes; a record cut inside its argv is refused.
TEST(KernelRecords, VariableLengthExecRecord)
{
    // Three NUL-ended arguments, 14 bytes in all. The length is passed explicitly because the
    // literal contains inner NULs.
    const QByteArray argv("sh\0-c\0echo hi\0", 14);
    // The fixed part ends where args begins. The buffer is exactly that part plus argv's bytes, so
    // the decoder must take argv's end from args_len and not from spare space.
    const size_t head = offsetof(tw_exec, args);
    std::vector<char> buf(head + size_t(argv.size()), 0);
    auto* e = reinterpret_cast<tw_exec*>(buf.data());
    e->kind = TW_EXEC;
    e->pid = 42;
    e->ppid = 7;
    // The flag, together with args_total 20000 against the 14 bytes actually present, marks argv
    // as cut.
    e->flags = TW_EXEC_ARGS_TRUNCATED;
    e->args_total = 20000;
    // Two listed sockets, and no flag saying there are more, so the held list is taken as known
    // whole.
    e->nsocks = 2;
    e->socks[0] = 501;
    e->socks[1] = 502;
    // The bit mask is passed through unchanged, and the decoder marks it as known.
    e->parent_holds = 0b110;
    // Only fds[0] is filled: an accepted inet socket with local port 8080 and an address with 203
    // and 9 in its first and last bytes. fds[1] stays zeroed and must not read as accepted.
    e->fds[0].kind = TW_FD_SOCKET;
    e->fds[0].family = AF_INET;
    e->fds[0].dport = 4444;
    e->fds[0].sport = 8080;
    e->fds[0].sflags = TW_FD_ACCEPTED;
    e->fds[0].daddr[0] = 203;
    e->fds[0].daddr[3] = 9;
    e->args_len = quint16(argv.size());
    std::memcpy(buf.data() + head, argv.constData(), size_t(argv.size()));

    // decodeKernelRecord takes the bytes and their length and yields a variant. An exec record
    // decodes to a ProcessInfo.
    const auto ev = decodeKernelRecord(buf.data(), buf.size());
    ASSERT_TRUE(ev.has_value());
    const auto* p = std::get_if<ProcessInfo>(&*ev);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->pid, 42);
    EXPECT_EQ(p->argv, (QStringList{QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("echo hi")}));
    EXPECT_TRUE(p->argvTruncated);
    ASSERT_TRUE(p->heldSockets.has_value());
    EXPECT_EQ(*p->heldSockets, (QList<quint64>{501, 502}));
    EXPECT_TRUE(p->parentHoldsKnown);
    EXPECT_EQ(p->parentHolds, 0b110);
    EXPECT_TRUE(p->fds[0].accepted);
    EXPECT_EQ(p->fds[0].localPort, 8080);
    // The four address bytes 203, 0, 0, 9 are written in dotted form.
    EXPECT_EQ(p->fds[0].peerAddr, QStringLiteral("203.0.0.9"));
    EXPECT_FALSE(p->fds[1].accepted);

    // More sockets than the record lists: the list is not known whole.
    e->flags = TW_EXEC_SOCKS_MORE;
    const auto more = decodeKernelRecord(buf.data(), buf.size());
    ASSERT_TRUE(more.has_value());
    EXPECT_FALSE(std::get<ProcessInfo>(*more).heldSockets.has_value());
    EXPECT_FALSE(std::get<ProcessInfo>(*more).argvTruncated);

    // One byte short cuts the last argument's NUL, and head-1 cuts the fixed part. Both records
    // are refused.
    EXPECT_FALSE(decodeKernelRecord(buf.data(), buf.size() - 1).has_value()) << "cut inside argv";
    EXPECT_FALSE(decodeKernelRecord(buf.data(), head - 1).has_value()) << "cut before argv";
}

// An exec record read after its file was deleted says the program runs
// from a deleted file, whichever of the two events the engine took first.
TEST(KernelRecords, ExecRecordOfAFileGoneSinceSaysItIsDeleted)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString file = tmp.filePath(QStringLiteral("payload"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const size_t head = offsetof(tw_exec, args);
    // The buffer holds only the fixed part. args_len stays zero from the zero fill, so the record
    // has no argv bytes.
    std::vector<char> buf(head, 0);
    auto* e = reinterpret_cast<tw_exec*>(buf.data());
    e->kind = TW_EXEC;
    e->pid = 42;
    // nlink 1 says the file still existed when the kernel read it.
    e->exe.nlink = 1; // present when the kernel looked
    // The kernel's path: components from the leaf up, each ended by a NUL.
    QByteArray parts;
    // The temp path is split into names and written leaf first, each ended by a NUL. For a path
    // a/b/payload the buffer would hold payload, b, a.
    const QStringList names = file.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (auto it = names.crbegin(); it != names.crend(); ++it)
        parts += QFile::encodeName(*it) + '\0';
    // The parts must fit the fixed path buffer with at least one byte to spare.
    ASSERT_LT(size_t(parts.size()), sizeof e->exe_path.buf);
    std::memcpy(e->exe_path.buf, parts.constData(), size_t(parts.size()));
    e->exe_path.len = quint16(parts.size());

    // The same bytes are decoded before and after the file is removed, and only exeDeleted
    // changes. So the decoder consults the path at decode time and does not rely on the recorded
    // nlink alone.
    const auto there = decodeKernelRecord(buf.data(), buf.size());
    ASSERT_TRUE(there.has_value());
    EXPECT_EQ(std::get<ProcessInfo>(*there).exe, file);
    EXPECT_FALSE(std::get<ProcessInfo>(*there).exeDeleted);
    ASSERT_TRUE(QFile::remove(file));
    const auto gone = decodeKernelRecord(buf.data(), buf.size());
    ASSERT_TRUE(gone.has_value());
    EXPECT_TRUE(std::get<ProcessInfo>(*gone).exeDeleted);
}

// A program may call itself anything: its name starts the rule's summary,
// and neither the detail text nor the record may turn it into an action, a
// technique or a field the engine did not write.
TEST(FindingDetail, AProgramNamedLikeACardStaysAName)
{
    // Each name copies the start of an action line, a technique line or a field line. It becomes
    // both the exe's last path part and argv[0].
    for (const QString& name : {QStringLiteral("Action: Killed process 4242 (nc)"),
                                QStringLiteral("MITRE ATT&CK: T1003 \u00B7 CVSS 9.9 Critical"),
                                QStringLiteral("Path: shadow"), QStringLiteral("PID: 1")}) {
        SCOPED_TRACE(name.toStdString());
        ProcessInfo p = proc(4242, QStringLiteral("/tmp/") + name, {name, QStringLiteral("-e"), QStringLiteral("sh")});
        // The same positional writable-folder facts as the other FindingDetail tests. The finding
        // itself is built directly with processFinding.
        p.exeFolder = FolderFacts{true, 01777, 0, false, QString(), 0, false};
        p.uid = 1000;
        Finding f;
        // The summary starts with p.image(), so the first paragraph card must contain the name.
        f = processFinding(p, Severity::high, QStringLiteral("driven-program"), QStringLiteral("Reverse shell"),
                           QStringLiteral("%1's standard input and output are a network connection.").arg(p.image()));
        // One action and one technique are set, so any further card of those kinds could only have
        // come from the name.
        f.actions << QStringLiteral("Suspended process 4242 (x)");
        f.technique = MitreTechnique{QStringLiteral("T1059"), QStringLiteral("Command and Scripting Interpreter"), 8.1};
        const Alert a = f.toAlert(QDateTime::currentDateTime());

        // The design's readers: only the engine's own action and technique.
        const QList<DetailCard> fromText = DetailFields::build(a.detail);
        ASSERT_FALSE(fromText.isEmpty());
        EXPECT_EQ(fromText.front().kind, DetailCard::Kind::paragraph);
        EXPECT_TRUE(fromText.front().text.contains(name));
        int actions = 0, techniques = 0;
        for (const DetailCard& c : fromText) {
            actions += c.kind == DetailCard::Kind::action;
            techniques += c.kind == DetailCard::Kind::mitre;
            if (c.kind == DetailCard::Kind::field && c.key == QLatin1String("Process")) {
                EXPECT_EQ(c.text, name);
            }
            if (c.kind == DetailCard::Kind::field && c.key == QLatin1String("PID")) {
                EXPECT_EQ(c.text, QStringLiteral("4242"));
            }
        }
        EXPECT_EQ(actions, 1);
        EXPECT_EQ(techniques, 1);

        // The record carries the facts as they are.
        ASSERT_TRUE(a.record.has_value());
        ASSERT_TRUE(a.record->process.has_value());
        EXPECT_EQ(a.record->process->name, name);
        EXPECT_EQ(a.record->process->exe, QStringLiteral("/tmp/") + name);
        EXPECT_EQ(a.record->process->argv, p.argv);
        EXPECT_EQ(a.record->process->startTime, p.startTime);
        EXPECT_EQ(a.record->process->uid, 1000);
        EXPECT_EQ(a.record->rule, QStringLiteral("driven-program"));
        EXPECT_EQ(a.record->technique, QStringLiteral("T1059"));
        // Built from the whole alert, the card after the leading paragraph is a field holding the
        // name as it is.
        const QList<DetailCard> fromRecord = DetailFields::build(a);
        ASSERT_GE(fromRecord.size(), 2);
        EXPECT_EQ(fromRecord[1].kind, DetailCard::Kind::field);
        EXPECT_EQ(fromRecord[1].text, name);
    }
}

// For an ordinary finding the record gives the same cards as the text.
TEST(FindingDetail, RecordAndTextGiveTheSameCards)
{
    ProcessInfo p = proc(4242, QStringLiteral("/tmp/evil"), {QStringLiteral("evil"), QStringLiteral("-x")});
    p.exeFolder = FolderFacts{true, 01777, 0, false, QString(), 0, false};
    Finding f = processFindings(p, RuleContext{}).value(0);
    ASSERT_FALSE(f.rule.isEmpty());
    f.actions << QStringLiteral("Killed process 4242 (evil)");
    const Alert a = f.toAlert(QDateTime::currentDateTime());
    ASSERT_TRUE(a.record.has_value());
    // Cards built from the record and the pid must equal, item by item, those parsed back from the
    // detail text.
    EXPECT_EQ(DetailFields::build(*a.record, a.pid), DetailFields::build(a.detail));
}

// parseSocketTable reads text in the /proc/net/tcp layout. Its second argument is false for IPv4
// rows and true for IPv6 rows.
TEST(SocketTable, ParsesKernelRows)
{
    const QByteArray v4 =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 12345 1 0 100 0 0 10 0\n"
        "   1: 0F02000A:C350 0971007B:115C 01 00000000:00000000 00:00000000 00000000  1000        0 67890 1 0 20 4 30 10 -1\n"
        "garbage line\n";
    // The header and the garbage line give no rows, so exactly the two kernel rows come back.
    const auto rows = parseSocketTable(v4, false);
    ASSERT_EQ(rows.size(), 2);
    // SocketEntry compares field by field: local address and port, remote address and port, state,
    // inode and uid, as the row's own columns give them.
    EXPECT_EQ(rows[0], (SocketEntry{QStringLiteral("127.0.0.1"), 8080, QStringLiteral("0.0.0.0"), 0, kTcpListen, 12345, 0}));
    EXPECT_EQ(rows[1], (SocketEntry{QStringLiteral("10.0.2.15"), 50000, QStringLiteral("123.0.113.9"), 4444, 1, 67890, 1000}));
    // State 1 is named ESTABLISHED, while the first row's state matches kTcpListen.
    EXPECT_EQ(tcpStateName(rows[1].state), QStringLiteral("ESTABLISHED"));

    const QByteArray v6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000001000000:0016 0000000000000000FFFF00000900710B:01BB 01 00000000:00000000 00:00000000 00000000     0        0 222 1 0\n";
    // IPv6 rows carry 32 hex digits per address. A v4-mapped peer is shown in ::ffff: dotted form.
    const auto rows6 = parseSocketTable(v6, true);
    ASSERT_EQ(rows6.size(), 1);
    EXPECT_EQ(rows6[0].localAddr, QStringLiteral("::1"));
    EXPECT_EQ(rows6[0].localPort, 22);
    EXPECT_EQ(rows6[0].remoteAddr, QStringLiteral("::ffff:11.113.0.9"));
    EXPECT_EQ(rows6[0].remotePort, 443);
}

TEST(SocketTable, LocalAndPrivatePeers)
{
    struct Case {
        const char* addr;
        bool loopback;
        bool priv;
    } cases[] = {
        {"127.0.0.1", true, false},   {"127.8.9.1", true, false},    {"::1", true, false},
        {"::ffff:127.0.0.1", true, false}, {"fe80::1", true, false}, {"169.254.1.1", true, false},
        {"10.1.2.3", false, true},    {"172.16.0.1", false, true},   {"172.31.255.255", false, true},
        {"172.32.0.1", false, false}, {"192.168.1.1", false, true},  {"100.64.0.1", false, true},
        {"100.128.0.1", false, false}, {"fd00::1", false, true},     {"::ffff:10.0.0.1", false, true},
        {"8.8.8.8", false, false},    {"2001:4860::8888", false, false},
    };
    // Link-local addresses count as loopback, and v4-mapped addresses follow their IPv4 part. No
    // address in this table is both loopback and private.
    for (const Case& c : cases) {
        EXPECT_EQ(isLoopbackPeer(QLatin1String(c.addr)), c.loopback) << c.addr;
        EXPECT_EQ(isPrivatePeer(QLatin1String(c.addr)), c.priv) << c.addr;
    }
}

TEST(ConnFlag, TunnelsCallbacksAndPlainConnections)
{
    SocketEntry s;
    s.remoteAddr = QStringLiteral("203.0.113.9");
    s.remotePort = 443;
    // owner wraps proc with pid 50, standing for the process that owns the socket.
    auto owner = [](const QString& exe, const QStringList& argv) { return std::optional<ProcessInfo>(proc(50, exe, argv)); };

    // Port 443 to curl is fine. The two tunnel tools are flagged by name, and ssh with the -R
    // option inside -NR is a tunnel, while ssh with only -p is fine.
    EXPECT_EQ(connFlag(owner(QStringLiteral("/usr/bin/curl"), {QStringLiteral("curl")}), s, true), connflag::ok);
    EXPECT_EQ(connFlag(owner(QStringLiteral("/usr/local/bin/ngrok"), {QStringLiteral("ngrok"), QStringLiteral("http")}), s, true), connflag::tunnel);
    // The tunnel tool is flagged even with the third argument false, so that argument does not
    // gate tunnel detection.
    EXPECT_EQ(connFlag(owner(QStringLiteral("/opt/chisel"), {QStringLiteral("chisel"), QStringLiteral("client")}), s, false), connflag::tunnel);
    EXPECT_EQ(connFlag(owner(QStringLiteral("/usr/bin/ssh"), {QStringLiteral("ssh"), QStringLiteral("-NR"), QStringLiteral("8080:localhost:80"), QStringLiteral("h")}), s, true), connflag::tunnel);
    EXPECT_EQ(connFlag(owner(QStringLiteral("/usr/bin/ssh"), {QStringLiteral("ssh"), QStringLiteral("-p"), QStringLiteral("22"), QStringLiteral("h")}), s, true), connflag::ok);
    s.remotePort = 4444;
    // Port 4444 from curl is a callback when the third argument is true and fine when it is false.
    // A socket with no known owner also counts as a callback.
    EXPECT_EQ(connFlag(owner(QStringLiteral("/usr/bin/curl"), {QStringLiteral("curl")}), s, true), connflag::callback);
    EXPECT_EQ(connFlag(owner(QStringLiteral("/usr/bin/curl"), {QStringLiteral("curl")}), s, false), connflag::ok);
    EXPECT_EQ(connFlag(std::nullopt, s, true), connflag::callback);
}

TEST(ResponsePlanTest, FollowsTheConfiguration)
{
    // Findings differ only in source, severity and networkThreat. pid 99 is set because a finding
    // without a pid gets the empty plan.
    auto finding = [](Severity sev, bool network) {
        Finding f;
        f.source = network ? Source::network : Source::process;
        f.severity = sev;
        f.networkThreat = network;
        f.pid = 99;
        return f;
    };
    GuardConfig on;
    on.autoResponseEnabled = true; // min "Critical", suspend on, network on, kill off
    // Each config copies the one before it and changes a single switch, so each case isolates one
    // setting.
    GuardConfig high = on;
    high.autoResponseMinSeverity = QStringLiteral("High");
    GuardConfig kill = high;
    kill.autoKillOnCritical = true;
    GuardConfig killQ = kill;
    killQ.autoQuarantine = true;
    GuardConfig noSuspend = kill;
    noSuspend.autoResponseSuspend = false;
    GuardConfig noNet = kill;
    noNet.autoStopNetworkThreat = false;
    // A threshold that names no severity acts on nothing, never on all.
    GuardConfig urgent = kill;
    urgent.autoResponseMinSeverity = QStringLiteral("Urgent");
    GuardConfig info = kill;
    info.autoResponseMinSeverity = QStringLiteral("Info");
    GuardConfig lowerCase = kill;
    lowerCase.autoResponseMinSeverity = QStringLiteral("high");

    using A = ResponsePlan::Act;
    // A plan is an act plus whether to quarantine. Quarantine appears only in the killQ case on a
    // critical network finding.
    struct Case {
        const char* name;
        GuardConfig cfg;
        Finding f;
        ResponsePlan plan;
    } cases[] = {
        {"off", GuardConfig{}, finding(Severity::critical, false), {A::none, false}},
        {"belowMinimum", on, finding(Severity::high, false), {A::none, false}},
        {"criticalSuspends", on, finding(Severity::critical, false), {A::suspend, false}},
        {"highAtHigh", high, finding(Severity::high, false), {A::suspend, false}},
        {"mediumAtHigh", high, finding(Severity::medium, false), {A::none, false}},
        {"killOnlyAtCritical", kill, finding(Severity::high, false), {A::suspend, false}},
        {"killAtCritical", kill, finding(Severity::critical, false), {A::kill, false}},
        {"killAndQuarantine", killQ, finding(Severity::critical, true), {A::kill, true}},
        {"suspendSwitchOff", noSuspend, finding(Severity::critical, false), {A::none, false}},
        {"networkFollowsItsSwitch", noSuspend, finding(Severity::critical, true), {A::kill, false}},
        {"networkSwitchOff", noNet, finding(Severity::critical, true), {A::none, false}},
        {"networkSwitchIgnoredForProcess", noNet, finding(Severity::critical, false), {A::kill, false}},
        {"unknownThresholdActsOnNothing", urgent, finding(Severity::critical, false), {A::none, false}},
        {"infoIsNoThreshold", info, finding(Severity::critical, false), {A::none, false}},
        {"thresholdInAnyCase", lowerCase, finding(Severity::high, false), {A::suspend, false}},
    };
    // Traced: with suspend off, a critical process finding gets nothing, while a network one is
    // still killed. With the network switch off, only network findings lose their action.
    // Thresholds match severity names regardless of case, and an unknown name or "Info" acts on
    // nothing.
    for (const Case& c : cases)
        EXPECT_EQ(planResponse(c.f, c.cfg), c.plan) << c.name;

    // Findings from the system source get the empty plan even under the most eager config, and so
    // does a finding with no pid.
    Finding system = finding(Severity::critical, false);
    system.source = Source::system;
    EXPECT_EQ(planResponse(system, killQ), ResponsePlan{}) << "system findings are never acted on";
    Finding noPid = finding(Severity::critical, false);
    noPid.pid.reset();
    EXPECT_EQ(planResponse(noPid, killQ), ResponsePlan{});
}

// Returns the FileId from a successful stat of the path, or a default FileId when stat fails.
FileId idOf(const QString& path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? FileId::of(st) : FileId{};
}

TEST(AllowlistTest, ProtectsGenuineProgramsAndSessionsByTheirExecutables)
{
    // Real files stand for sshd and the panel; processes are made up and
    // carry those files' identities, or others.
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    // Each program file holds its own name, so every file has its own identity. It is made owner
    // rwx and other r-x, plus any extra bits passed in.
    auto program = [&](const QString& name, QFile::Permissions extra = {}) {
        const QString path = bin.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(name.toUtf8());
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther | extra);
        return path;
    };
    ExeCatalog::Sources src;
    src.loginServices = {program(QStringLiteral("sshd"))};
    src.tarnwick = {program(QStringLiteral("tarnwick")), program(QStringLiteral("Tarnwick_engine")),
                    program(QStringLiteral("tarnwickctl"), QFile::WriteOther)}; // replaceable by anyone
    // FileIds of the real files. The made-up processes carry these, so identity comes from the
    // file, not from the name.
    const FileId sshd = idOf(src.loginServices[0]);
    const FileId panel = idOf(src.tarnwick[0]);
    const FileId engine = idOf(src.tarnwick[1]);
    const FileId looseCli = idOf(src.tarnwick[2]);
    // A separate file: a process named like the panel but running this copy is not the panel.
    const FileId copy = idOf(program(QStringLiteral("copy-of-tarnwick")));
    const FileId bash = idOf(program(QStringLiteral("bash")));
    auto catalog = std::make_shared<ExeCatalog>(src);

    // 1 init -> 100 sshd -> 200 -bash (login) -> 300 pkexec -> 400 engine -> 800 curl
    //                                         \-> 500 bash (the threat)
    //           100 -> 600 tarnwick (panel);  2 -> 700 kworker;  1 -> 900 cron -> 901 sh
    // Impostors: 1 -> 910 bash -> 920 "-bash", a session leader (not a login's)
    //            1 -> 930 bash -> 940 "tarnwick" (a copy, by name only)
    //            1 -> 950 bash -> 960 tarnwickctl that anyone could have replaced
    //            1 -> 975 sshd (a pid reused after 970's parent went) ... 970 "-bash"
    QMap<qint64, ProcessInfo> t;
    // node makes a process at /x/<argv0>. sid defaults to 1 and the start time to the pid; either
    // can be given so that the pid-reuse case can start a parent after its child.
    auto node = [&](qint64 pid, qint64 ppid, FileId exe, const QString& argv0, qint64 sid = 0, quint64 start = 0) {
        ProcessInfo p = proc(pid, QStringLiteral("/x/") + argv0, {argv0});
        p.ppid = ppid;
        p.sid = sid ? sid : 1;
        p.exeId = exe;
        p.startTime = start ? start : quint64(pid);
        t[pid] = p;
    };
    node(1, 0, {}, QStringLiteral("init"), 1);
    node(100, 1, sshd, QStringLiteral("sshd"));
    node(200, 100, bash, QStringLiteral("-bash"), 200);
    node(300, 200, {}, QStringLiteral("pkexec"), 200);
    node(400, 300, engine, QStringLiteral("Tarnwick_engine"), 200);
    node(800, 400, {}, QStringLiteral("curl"));
    node(500, 200, bash, QStringLiteral("bash"), 200);
    node(600, 100, panel, QStringLiteral("tarnwick"));
    // A kernel thread under pid 2, with no exe and an empty argv0.
    node(700, 2, {}, QString());
    t[700].kernelThread = true;
    node(900, 1, {}, QStringLiteral("cron"));
    node(901, 900, {}, QStringLiteral("sh"));
    node(910, 1, bash, QStringLiteral("bash"));
    node(920, 910, bash, QStringLiteral("-bash"), 920);
    node(930, 1, bash, QStringLiteral("bash"));
    node(940, 930, copy, QStringLiteral("tarnwick"));
    node(950, 1, bash, QStringLiteral("bash"));
    node(960, 950, looseCli, QStringLiteral("tarnwickctl"));
    // This sshd starts at 980, after its child 970 started at 970, so it cannot be 970's real
    // parent.
    node(975, 1, sshd, QStringLiteral("sshd"), 0, 980);
    node(970, 975, bash, QStringLiteral("-bash"), 970, 970);

    // The engine's own pid is 400. The lookup answers from t and the pid list is t's keys, so the
    // allowlist walks only this made-up tree.
    Allowlist allow(
        400, catalog, [&](qint64 pid) { return t.contains(pid) ? std::optional(t[pid]) : std::nullopt; },
        [&] { return t.keys(); });
    // Expected protected: init, the genuine sshd, its login session leader, the chain up to the
    // engine, the engine's child curl, the panel started from sshd, and the kernel thread.
    for (qint64 pid : {1, 100, 200, 300, 400, 600, 700, 800})
        EXPECT_TRUE(allow.protectedReason(pid).has_value()) << pid;
    // Expected unprotected: the threat inside the real login session, cron and its shell, and
    // every impostor chain. The reason is printed if one slips through.
    for (qint64 pid : {500, 900, 901, 910, 920, 930, 940, 950, 960, 970})
        EXPECT_FALSE(allow.protectedReason(pid).has_value()) << pid << ": " << allow.protectedReason(pid).value_or(QString()).toStdString();
    // A process that is gone, or whose pid names another now, is nobody
    // to protect: the responder finds it gone (ResponderGone below).
    EXPECT_FALSE(allow.protectedReason(4321).has_value());
    EXPECT_FALSE(allow.protectedReason(500, 12345).has_value());
    EXPECT_FALSE(allow.protectedReason(500, 500).has_value());
}

// The responder acts on the process a finding names, never on a pid that
// went; one it killed already is named with the finding that did it.
TEST(ResponderGone, SaysAProcessWentOrWasKilledForAnEarlierFinding)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    QString error;
    const auto folder = DataFolder::open(tmp.filePath(QStringLiteral("data")), std::nullopt, &error);
    ASSERT_TRUE(folder) << error.toStdString();
    // The test's own children count as the engine's when it is the engine:
    // here it stands beside it.
    Allowlist allow(-1, nullptr, [](qint64 pid) { return readProcess(pid, false); }, [] { return QList<qint64>{}; });
    Responder responder(*folder, allow);
    GuardConfig config;
    config.autoResponseEnabled = true;
    config.autoKillOnCritical = true;

    // The child blocks in pause, so it stays alive until a signal arrives.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    // If the test returns early, this kills and reaps the child. After the waitpid below has
    // reaped it, kill fails and nothing is waited for twice.
    const auto reap = qScopeGuard([child] {
        if (::kill(child, SIGKILL) == 0)
            ::waitpid(child, nullptr, 0);
    });
    // readProcess supplies the child's start time, and each finding names the pid and start time
    // together.
    const auto started = readProcess(child, false);
    ASSERT_TRUE(started);
    const auto finding = [&](const char* title) {
        Finding f;
        f.title = QString::fromLatin1(title);
        f.severity = Severity::critical;
        f.source = Source::process;
        f.pid = child;
        f.startTime = started->startTime;
        return f;
    };
    Finding first = finding("Reverse shell connection");
    // respond returns the number of actions taken. A critical process finding under
    // kill-on-critical gives exactly one kill.
    EXPECT_EQ(responder.respond(first, config), 1) << first.extra.join(' ').toStdString();
    ASSERT_EQ(first.actions.size(), 1);
    EXPECT_TRUE(first.actions[0].startsWith(QStringLiteral("Killed process %1").arg(child)));
    int status = 0;
    // This waitpid both reaps the child and shows it died of SIGKILL.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    Finding second = finding("Reverse shell");
    // Same pid and start time: the responder recalls its own kill and names the earlier finding's
    // title instead of acting again.
    EXPECT_EQ(responder.respond(second, config), 0);
    EXPECT_TRUE(second.extra.join(' ').contains(QStringLiteral("already killed in response to \"Reverse shell connection\"")))
        << second.extra.join(' ').toStdString();

    // A pid the responder never touched that has gone (reaped above).
    Finding other = finding("Reverse shell");
    // A start time one off names some other process at that pid, one the responder never touched.
    // It is reported as exited, with no action recorded.
    other.startTime = started->startTime + 1;
    EXPECT_EQ(responder.respond(other, config), 0);
    EXPECT_TRUE(other.extra.join(' ').contains(QStringLiteral("has already exited"))) << other.extra.join(' ').toStdString();
    EXPECT_TRUE(other.actions.isEmpty());
}

TEST(RiskScoreTest, WeighsFadesAndKeepsThePeak)
{
    RiskScore r;
    EXPECT_EQ(r.peak(0), 0);
    // An info finding adds nothing to the score.
    r.add(Severity::info, 0);
    EXPECT_EQ(r.peak(0), 0);
    r.add(Severity::critical, 1000);
    // A critical counts 70 at once and 35 after 450 seconds, while the peak keeps 70.
    EXPECT_EQ(r.current(1000), 70);
    EXPECT_EQ(r.current(1450), 35);
    EXPECT_EQ(r.peak(1450), 70);
    // kWindowSecs after the critical, it has left the window, so even the peak reads 0.
    EXPECT_EQ(r.peak(1000 + RiskScore::kWindowSecs), 0);
    r.add(Severity::high, 5000);
    r.add(Severity::high, 5000);
    r.add(Severity::medium, 5000);
    // Two highs and a medium at the same moment give 85. One more critical gives 100.
    EXPECT_EQ(r.peak(5000), 85);
    r.add(Severity::critical, 5000);
    EXPECT_EQ(r.peak(5000), 100);
}

TEST(PushLimiterTest, HoldsBackAndSummarises)
{
    // At most 3 pushes per 60000 ms window.
    PushLimiter l(3, 60000);
    int sent = 0;
    // Pushes at 0 to 4000 ms: the first three go out, and the fourth and fifth are held back.
    for (qint64 t = 0; t < 5; ++t)
        sent += l.tryPush(t * 1000) ? 1 : 0;
    EXPECT_EQ(sent, 3);
    EXPECT_EQ(l.heldBack(), 2);
    // At 10000 no slot has opened, so there is no summary yet. The next slot is at 60000, one
    // window after the first push.
    EXPECT_EQ(l.takeSummary(10000), 0) << "no slot yet";
    EXPECT_EQ(l.nextSlotMs(10000), 60000);
    // At 60000 the held-back pushes come first: the new push joins them, and takeSummary reports
    // 3, the two earlier ones plus this one.
    EXPECT_FALSE(l.tryPush(60000)) << "held-back pushes are summarised before new ones go";
    EXPECT_EQ(l.takeSummary(60000), 3);
    EXPECT_EQ(l.heldBack(), 0);
    // After the summary, pushes at 61000 and 62000 go out, and 63000 is refused in the same
    // window.
    EXPECT_TRUE(l.tryPush(61000));
    EXPECT_TRUE(l.tryPush(62000));
    EXPECT_FALSE(l.tryPush(63000));
}

TEST(PhoneNotifierTest, EverythingTravelsOnStdinAndCurlIsTied)
{
    // Nothing of a push on curl's command line, which every local user can
    // read; curl reads no .curlrc (-q, which must come first) and speaks
    // HTTP(S) only.
    EXPECT_EQ(PhoneNotifier::curlArgs(),
              (QStringList{QStringLiteral("-q"), QStringLiteral("--proto"), QStringLiteral("=http,https"), QStringLiteral("-s"),
                           QStringLiteral("--max-time"), QStringLiteral("8"), QStringLiteral("--config"), QStringLiteral("-")}));

    // A nullopt config marks input that curlConfig must refuse outright.
    struct Case {
        const char* name;
        QString server;
        QString topic;
        QString title;
        QString body;
        std::optional<QByteArray> config;
    } cases[] = {
        {"plain", QStringLiteral("https://ntfy.example//"), QStringLiteral("  alerts  "), QStringLiteral("Tarnwick: Reverse shell"),
         QStringLiteral("Reverse shell\nPID: 7"),
         QByteArray("url = \"https://ntfy.example/alerts\"\n"
                    "header = \"Title: Tarnwick: Reverse shell\"\n"
                    "header = \"Priority: urgent\"\n"
                    "header = \"Tags: warning\"\n"
                    "data-raw = \"Reverse shell\\nPID: 7\"\n")},
        {"quotesAndBackslashes", QStringLiteral("http://h"), QStringLiteral("a\"b\\c"), QStringLiteral("T"), QStringLiteral("x\"y\\"),
         QByteArray("url = \"http://h/a\\\"b\\\\c\"\n"
                    "header = \"Title: T\"\n"
                    "header = \"Priority: urgent\"\n"
                    "header = \"Tags: warning\"\n"
                    "data-raw = \"x\\\"y\\\\\"\n")},
        {"headerCannotBeSmuggled", QStringLiteral("http://h"), QStringLiteral("t"), QStringLiteral("T\r\nX-Evil: 1"), QStringLiteral("@/etc/shadow"),
         QByteArray("url = \"http://h/t\"\n"
                    "header = \"Title: T  X-Evil: 1\"\n"
                    "header = \"Priority: urgent\"\n"
                    "header = \"Tags: warning\"\n"
                    "data-raw = \"@/etc/shadow\"\n")},
        {"topicWithALineBreak", QStringLiteral("http://h"), QStringLiteral("a\nurl = http://evil"), QStringLiteral("T"), QString(), std::nullopt},
        {"blankTopic", QStringLiteral("http://h"), QStringLiteral("   "), QStringLiteral("T"), QString(), std::nullopt},
    };
    // Traced from the cases: trailing slashes are dropped from the server and the topic is trimmed
    // before the two are joined. Quotes and backslashes are escaped and line breaks written as \n.
    // A CR LF in the title becomes two spaces, so no extra header forms. A leading @ in the body
    // stays literal under data-raw. A topic with a line break, or one that is blank after
    // trimming, gives nothing.
    for (const Case& c : cases)
        EXPECT_EQ(PhoneNotifier::curlConfig(c.server, c.topic, c.title, QStringLiteral("urgent"), QStringLiteral("warning"), c.body),
                  c.config)
            << c.name;
}

TEST(EngineOptionsTest, ParsesTheCommandLine)
{
    QString err;
    auto o = parseOptions({QStringLiteral("run"), QStringLiteral("--data-dir"), QStringLiteral("/x"),
                           QStringLiteral("--proc-source"), QStringLiteral("poll"), QStringLiteral("--report-local-peers"),
                           QStringLiteral("--only-descendants-of"), QStringLiteral("42")},
                          &err);
    ASSERT_TRUE(o.has_value()) << err.toStdString();
    EXPECT_EQ(o->dataDir, QStringLiteral("/x"));
    EXPECT_EQ(o->procSource, ProcSource::poll);
    EXPECT_TRUE(o->reportLocalPeers);
    EXPECT_EQ(o->onlyDescendantsOf, 42);

    // detach is off unless --detach is given.
    EXPECT_FALSE(o->detach);
    EXPECT_TRUE(parseOptions({QStringLiteral("run"), QStringLiteral("--detach")}, &err)->detach);

    // --help and --version parse as commands of their own, with no run.
    EXPECT_EQ(parseOptions({QStringLiteral("--help")}, &err)->command, EngineOptions::Command::help);
    EXPECT_EQ(parseOptions({QStringLiteral("--version")}, &err)->command, EngineOptions::Command::version);

    // Expected refusals: no arguments, an unknown command, a repeated command, an option missing
    // its value, an unknown proc source, a zero interval, and a non-numeric keep count.
    const QStringList bad[] = {{},
                               {QStringLiteral("start")},
                               {QStringLiteral("run"), QStringLiteral("run")},
                               {QStringLiteral("run"), QStringLiteral("--data-dir")},
                               {QStringLiteral("run"), QStringLiteral("--proc-source"), QStringLiteral("ebpf")},
                               {QStringLiteral("run"), QStringLiteral("--net-ms"), QStringLiteral("0")},
                               {QStringLiteral("run"), QStringLiteral("--log-keep"), QStringLiteral("x")}};
    for (const QStringList& args : bad) {
        // err is cleared each time, so every refusal has to write its own message.
        err.clear();
        EXPECT_FALSE(parseOptions(args, &err).has_value()) << args.join(' ').toStdString();
        EXPECT_FALSE(err.isEmpty());
    }
}

TEST(EngineOptionsTest, UnderPkexecOnlyRunAndDetach)
{
    struct Case {
        QStringList args;
        bool refused;
    } cases[] = {
        {{QStringLiteral("run")}, false},
        {{QStringLiteral("run"), QStringLiteral("--detach")}, false},
        {{QStringLiteral("run"), QStringLiteral("--data-dir"), QStringLiteral("/root")}, true},
        {{QStringLiteral("run"), QStringLiteral("--root-prefix"), QStringLiteral("/tmp/x")}, true},
        {{QStringLiteral("run"), QStringLiteral("--only-descendants-of"), QStringLiteral("1")}, true},
        {{QStringLiteral("--help")}, true},
        {{QStringLiteral("run"), QStringLiteral("--detach\n--data-dir")}, true},
    };
    // Only run with an optional --detach passes. Any other option, --help, or an argument with an
    // embedded line break gets a reason, and every reason must fit on one line.
    for (const Case& c : cases) {
        const auto why = refusedUnderPkexec(c.args);
        EXPECT_EQ(why.has_value(), c.refused) << c.args.join(' ').toStdString();
        if (why) {
            EXPECT_FALSE(why->contains(QLatin1Char('\n'))) << "one line";
        }
    }
}

} // namespace
