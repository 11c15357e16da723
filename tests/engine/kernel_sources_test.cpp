// SPDX-License-Identifier: MIT
// The kernel's records of secret files opened, file capabilities set,
// credentials gained and files mapped shared and writable, decoded; the secret list found on disk; and the
// credential gain an exec record shows, through the process table as the
// records build it.

#include "events/KernelEvents.h"
#include "events/bpf/tw_events.h"
#include "model/ProcessTable.h"
#include "model/SecretFiles.h"
#include "rules/ProcessRules.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick::engine;

namespace {

// A path as the kernel side writes it: components from the leaf up, each
// ended by a NUL.
void putPath(tw_path& out, const QString& path, __u16 flags = 0)
{
    // Walks the components from the leaf up: "/etc/shadow" becomes "shadow\0etc\0" with len 11.
    QByteArray parts;
    const QStringList names = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (auto it = names.crbegin(); it != names.crend(); ++it)
        parts += QFile::encodeName(*it) + '\0';
    std::memcpy(out.buf, parts.constData(), size_t(parts.size()));
    out.len = __u16(parts.size());
    out.flags = flags;
}

template <typename T>
std::optional<KernelEvent> decode(const T& r, size_t cut = 0)
{
    // Copies the record into a buffer of exactly its size so that a cut of n bytes hands the
    // decoder a record missing its last n bytes.
    std::vector<char> buf(sizeof r);
    std::memcpy(buf.data(), &r, sizeof r);
    return decodeKernelRecord(buf.data(), buf.size() - cut);
}

// vfs_cap_data as the kernel stores it: little-endian words.
std::vector<__u8> capValue(quint32 magic, quint64 permitted, quint64 inheritable, int words, quint32 rootUid = 0)
{
    // Word order is magic, permitted low, inheritable low, permitted high, inheritable high, root
    // uid; `words` keeps only the first ones, so 3 words give 12 bytes, 5 give 20 and 6 give 24,
    // each word written low byte first.
    const quint32 w[6] = {magic, quint32(permitted), quint32(inheritable), quint32(permitted >> 32),
                          quint32(inheritable >> 32), rootUid};
    std::vector<__u8> out;
    for (int i = 0; i < words; ++i) {
        for (int b = 0; b < 4; ++b)
            out.push_back(__u8(w[i] >> (8 * b)));
    }
    return out;
}

} // namespace

TEST(KernelSourceRecords, SecretOpenCarriesReaderFileAndPath)
{
    tw_secret_open r{};
    r.kind = TW_SECRET_OPEN;
    r.pid = 4242;
    r.start_ns = 5'000'000'000ull;
    r.ino = 77;
    // Built as major 8 shifted by 20 over minor 1; the decoder must convert it with devFromKernel
    // for the FileId to equal one made from the same value.
    r.dev = (8u << 20) | 1u;
    r.uid = 1000;
    r.euid = 0;
    r.file_uid = 0;
    r.f_flags = 0;
    // No NUL is copied, but the zero-initialised record leaves one after the seven bytes.
    std::memcpy(r.comm, "python3", 7);
    putPath(r.path, QStringLiteral("/etc/shadow"));
    const auto ev = decode(r);
    ASSERT_TRUE(ev.has_value());
    const auto* o = std::get_if<KernelSecretOpen>(&*ev);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->pid, 4242);
    EXPECT_EQ(o->start, ticksFromNs(r.start_ns));
    EXPECT_EQ(o->uid, 1000u);
    EXPECT_EQ(o->euid, 0u);
    EXPECT_EQ(o->file, (FileId{devFromKernel(r.dev), 77}));
    EXPECT_EQ(o->path, QStringLiteral("/etc/shadow"));
    EXPECT_EQ(o->comm, QStringLiteral("python3"));
    // One byte short of a full record decodes to nothing.
    EXPECT_FALSE(decode(r, 1).has_value()) << "a record cut short";
}

TEST(KernelSourceRecords, FileCapabilityValuesDecodeByRevision)
{
    constexpr quint64 setuid = 1ull << 7;
    // Bit 38 lies in the high 32-bit word, which only revisions with two words per set carry.
    constexpr quint64 high = 1ull << 38; // perfmon: in the second word
    struct Case {
        const char* name;
        std::vector<__u8> value;
        bool valid;
        int revision;
        bool effective;
        quint64 permitted;
        uid_t rootUid;
    };
    const Case cases[] = {
        {"revision 2, effective", capValue(0x02000001, setuid | high, 0, 5), true, 2, true, setuid | high, 0},
        {"revision 3 names its namespace root", capValue(0x03000000, setuid, 0, 6, 100000), true, 3, false, setuid, 100000},
        {"revision 1 has one word per set", capValue(0x01000001, setuid, 0, 3), true, 1, true, setuid, 0},
        {"revision 2 cut short", capValue(0x02000001, setuid, 0, 4), false, 2, true, 0, 0},
        {"unknown revision", capValue(0x07000001, setuid, 0, 6), false, 7, true, 0, 0},
        {"empty", {}, false, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FileCaps caps = decodeFileCaps(c.value.data(), c.value.size());
        EXPECT_EQ(caps.valid, c.valid);
        EXPECT_EQ(caps.revision, c.revision);
        EXPECT_EQ(caps.effective, c.effective);
        EXPECT_EQ(caps.permitted, c.permitted);
        EXPECT_EQ(caps.rootUid, c.rootUid);
    }
    // Bits 7, 21 and 38 have names; bit 60 has none and is printed by its number, with names in
    // ascending bit order.
    EXPECT_EQ(capabilityNames(setuid | (1ull << 21) | high | (1ull << 60)),
              QStringLiteral("cap_setuid,cap_sys_admin,cap_perfmon,cap_60"));
}

TEST(KernelSourceRecords, FileCapabilityRecordNamesTheFile)
{
    struct Case {
        const char* name;
        const char* given;     // the path the caller named
        // Three bases appear in the cases: a working folder for relative names, a folder
        // descriptor, or, with an empty name, the file a descriptor refers to.
        QString base;          // working folder, folder descriptor or the file itself
        __u16 flags;
        QString want;
    };
    const Case cases[] = {
        {"absolute name", "/srv/lab/python3", QStringLiteral("/home/u"), 0, QStringLiteral("/srv/lab/python3")},
        {"name in the working folder", "bin/python3", QStringLiteral("/srv/lab"), 0, QStringLiteral("/srv/lab/bin/python3")},
        {"name in the root folder", "python3", QStringLiteral("/"), 0, QStringLiteral("/python3")},
        {"a descriptor's own file", "", QStringLiteral("/srv/lab/python3"), 0, QStringLiteral("/srv/lab/python3")},
        {"relative to a folder the record could not name", "python3", QStringLiteral("/x"), TW_PATH_DETACHED,
         QStringLiteral("python3")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tw_file_caps r{};
        r.kind = TW_FILE_CAPS;
        r.pid = 9;
        r.uid = 1000;
        // Revision 2 with the effective bit and only bit 7 permitted.
        const auto value = capValue(0x02000001, 1ull << 7, 0, 5);
        std::memcpy(r.value, value.data(), value.size());
        r.size = __u32(value.size());
        std::strncpy(r.name, c.given, sizeof r.name - 1);
        if (c.base == QLatin1String("/"))
            r.path.len = 0; // the walk stops at once at the root
        else
            putPath(r.path, c.base, c.flags);
        // Set again here because the root case skips putPath, which is the only other place the
        // flags are written.
        r.path.flags = c.flags;
        const auto ev = decode(r);
        ASSERT_TRUE(ev.has_value());
        const auto* k = std::get_if<KernelFileCaps>(&*ev);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->path, c.want);
        EXPECT_TRUE(k->caps.valid);
        EXPECT_EQ(k->caps.permitted, 1ull << 7);
        // A size claiming more than the record holds reads only what it holds.
        r.size = 4096;
        const auto big = decode(r);
        ASSERT_TRUE(big.has_value());
        EXPECT_TRUE(std::get<KernelFileCaps>(*big).caps.valid);
    }
}

TEST(KernelSourceRecords, CredentialRecordKeepsBeforeAndAfter)
{
    tw_creds r{};
    r.kind = TW_CREDS;
    r.pid = 31;
    r.call = TW_CREDS_SETRESUID;
    r.old_uid = r.old_euid = 1000;
    r.old_gid = r.old_egid = 1000;
    r.new_uid = 0;
    r.new_euid = 0;
    r.new_gid = r.new_egid = 1000;
    r.old_caps = 0;
    // The new capability set is carried through unchanged, whatever its bits.
    r.new_caps = 0x1ffffffffffull;
    const auto ev = decode(r);
    ASSERT_TRUE(ev.has_value());
    const auto& c = std::get<KernelCreds>(*ev);
    EXPECT_EQ(c.call, int(TW_CREDS_SETRESUID));
    EXPECT_EQ(c.oldUid, 1000u);
    EXPECT_EQ(c.newUid, 0u);
    EXPECT_EQ(c.newGid, 1000u);
    EXPECT_EQ(c.newCaps, 0x1ffffffffffull);
    // A record one byte short is rejected for credentials too.
    EXPECT_FALSE(decode(r, 1).has_value());
}

TEST(KernelSourceRecords, SharedMappingCarriesTheFileAndTheMapsMarks)
{
    struct Case {
        const char* name;
        __u32 marks;
        bool secret;
        bool folder;
    };
    // The two mark bits decode independently into the two flags.
    const Case cases[] = {
        {"no mark", 0, false, false},
        {"a secret", TW_INODE_SECRET, true, false},
        {"in a named folder", TW_INODE_FOLDER, false, true},
        {"both", TW_INODE_SECRET | TW_INODE_FOLDER, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tw_shared_map r{};
        r.kind = TW_SHARED_MAP;
        r.pid = 12;
        r.uid = 1000;
        r.euid = 1000;
        r.ino = 5;
        r.dev = 3;
        r.file_uid = 0;
        r.file_mode = S_IFREG | 0755;
        r.marks = c.marks;
        putPath(r.path, QStringLiteral("/usr/lib/x86_64-linux-gnu/libc.so.6"));
        const auto ev = decode(r);
        ASSERT_TRUE(ev.has_value());
        const auto& m = std::get<KernelSharedMap>(*ev);
        EXPECT_EQ(m.secretMark, c.secret);
        EXPECT_EQ(m.folderMark, c.folder);
        EXPECT_EQ(m.fileMode, quint32(S_IFREG | 0755));
        EXPECT_EQ(m.file, (FileId{devFromKernel(3), 5}));
        EXPECT_EQ(m.path, QStringLiteral("/usr/lib/x86_64-linux-gnu/libc.so.6"));
        // A cut-short shared-mapping record is rejected for every mark combination.
        EXPECT_FALSE(decode(r, 1).has_value());
    }
}

TEST(SecretList, FindsTheSecretsBelowTheRootAndNothingElse)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString root = tmp.path();
    // Creates the parent folders and a one-byte file, returning its full path.
    auto write = [&](const QString& rel) {
        const QString path = root + QLatin1Char('/') + rel;
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        return path;
    };
    const QStringList secrets{
        write(QStringLiteral("etc/shadow")),
        write(QStringLiteral("etc/ssh/ssh_host_ed25519_key")),
        write(QStringLiteral("root/.ssh/id_rsa")),
        write(QStringLiteral("home/alice/.ssh/id_ed25519")),
        write(QStringLiteral("home/bob/.mozilla/firefox/a1.default/cookies.sqlite")),
        write(QStringLiteral("home/bob/.config/google-chrome/Profile 1/Login Data")),
        write(QStringLiteral("home/bob/.aws/credentials")),
    };
    // Public halves, other files, and links a user could plant.
    write(QStringLiteral("etc/ssh/ssh_host_ed25519_key.pub"));
    write(QStringLiteral("home/alice/.ssh/id_ed25519.pub"));
    write(QStringLiteral("home/alice/.ssh/known_hosts"));
    write(QStringLiteral("home/alice/notes/id_rsa"));
    const QString passwd = write(QStringLiteral("etc/passwd"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/home/carol/.ssh")));
    // A link in an .ssh folder whose name matches a key pattern but whose target is another file;
    // it must not be listed.
    ASSERT_EQ(::symlink(passwd.toLocal8Bit().constData(), (root + QStringLiteral("/home/carol/.ssh/id_rsa")).toLocal8Bit().constData()), 0);
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/elsewhere/.aws")));
    write(QStringLiteral("elsewhere/.aws/credentials"));
    // A home folder that is itself a link elsewhere; the credentials file reached through it must
    // not be listed either.
    ASSERT_EQ(::symlink((root + QStringLiteral("/elsewhere")).toLocal8Bit().constData(),
                        (root + QStringLiteral("/home/dave")).toLocal8Bit().constData()), 0);

    const QList<SecretFile> found = resolveSecretFiles(root, defaultSecretPatterns());
    QSet<QString> paths;
    for (const SecretFile& f : found) {
        paths.insert(f.path);
        struct stat st{};
        // lstat, not stat, so the id and owner checked are those of the path itself and not of
        // anything it links to.
        ASSERT_EQ(::lstat(f.path.toLocal8Bit().constData(), &st), 0);
        EXPECT_EQ(f.id, FileId::of(st));
        EXPECT_EQ(f.owner, st.st_uid);
        // Only files under the root's etc folder count as system secrets here.
        const bool system = f.path.startsWith(root + QStringLiteral("/etc/"));
        EXPECT_EQ(f.system, system) << f.path.toStdString();
        EXPECT_FALSE(f.kind.isEmpty());
    }
    // Exactly the seven secrets: none of the decoys, the public halves or the linked files.
    EXPECT_EQ(paths, QSet<QString>(secrets.begin(), secrets.end()));

    // More from the command line; and a bound on how many are kept.
    const QString vault = write(QStringLiteral("srv/vault/api.key"));
    const QString netrc = write(QStringLiteral("home/alice/.netrc"));
    QList<SecretPattern> more = defaultSecretPatterns();
    more << secretPatternFrom(QStringLiteral("/srv/vault/*.key")) << secretPatternFrom(QStringLiteral("~/.netrc"))
         << secretPatternFrom(QStringLiteral("/srv/../etc/passwd"));
    // The defaults passed to value() below are the wrong answers, so a path missing from the
    // result fails the check instead of passing by default.
    QHash<QString, bool> systemOf;
    for (const SecretFile& f : resolveSecretFiles(root, more))
        systemOf.insert(f.path, f.system);
    // An absolute pattern outside the home folders gives a system secret; the ~ pattern, matched
    // in a user's home, does not.
    EXPECT_EQ(systemOf.value(vault, false), true);
    EXPECT_EQ(systemOf.value(netrc, true), false);
    EXPECT_FALSE(systemOf.contains(passwd)) << "a pattern that climbs out is taken as nothing";
    // The third argument caps how many matches are returned.
    EXPECT_EQ(resolveSecretFiles(root, more, 3).size(), 3);
}

// Exec records as the kernel sends them, fed to a process table as the
// sentinel does, with the credential gain each exec shows.
class CredsAtExec : public ::testing::Test {
protected:
    struct Exec {
        qint64 pid;
        qint64 ppid;
        uid_t uid;
        const char* exe;
        quint32 mode = S_IFREG | 0755;
        uid_t exeUid = 0;
    };

    std::optional<ProcessAct> exec(const Exec& x)
    {
        // Only the fixed head up to args is built, so the record carries no argument bytes.
        const size_t head = offsetof(tw_exec, args);
        std::vector<char> buf(head, 0);
        auto* e = reinterpret_cast<tw_exec*>(buf.data());
        e->kind = TW_EXEC;
        e->pid = __u32(x.pid);
        e->ppid = __u32(x.ppid);
        e->uid = x.uid;
        e->start_ns = startNs(x.pid);
        e->exe.mode = x.mode;
        e->exe.uid = x.exeUid;
        e->exe.nlink = 1;
        putPath(e->exe_path, QString::fromLatin1(x.exe));
        const auto ev = decodeKernelRecord(buf.data(), buf.size());
        EXPECT_TRUE(ev.has_value());
        const ProcessInfo p = std::get<ProcessInfo>(*ev);
        // Looked up by pid and start time before table.exec, so `before` is the image this exec
        // replaces, and the parent by pid alone.
        const ProcessTable::Entry* before = table.find(p.pid, p.startTime);
        const ProcessTable::Entry* parent = table.find(p.ppid);
        auto act = credentialGainAtExec(p, before ? &before->info : nullptr, parent ? &parent->info : nullptr,
                                        [](const ProcessInfo& q) { return (q.exeMode & S_ISUID) && q.exeUid == 0; });
        table.exec(p, 0);
        return act;
    }

    // Uses the same start time as startNs gives the exec record, so a later exec of this pid finds
    // the forked entry.
    void fork(qint64 pid, qint64 ppid) { table.fork(pid, ppid, ticksFromNs(startNs(pid)), std::nullopt, 0); }

    // A fork or exit record of `pid` showing real uid `uid`, decoded.
    std::optional<ProcessAct> seenAt(__u32 kind, qint64 pid, uid_t uid)
    {
        std::optional<KernelEvent> ev;
        if (kind == TW_FORK) {
            tw_fork r{};
            r.kind = TW_FORK;
            // A fork record shows the uid of the process doing the forking, here pid, with an
            // arbitrary child pid.
            r.pid = __u32(pid + 1000);
            r.ppid = __u32(pid);
            r.uid = uid;
            ev = decode(r);
        } else {
            tw_exit r{};
            r.kind = TW_EXIT;
            r.pid = __u32(pid);
            r.start_ns = startNs(pid);
            r.uid = uid;
            ev = decode(r);
        }
        EXPECT_TRUE(ev.has_value());
        // The uid the record shows now is compared with what the table last knew for pid.
        const uid_t now = kind == TW_FORK ? std::get<KernelFork>(*ev).uid : std::get<KernelExit>(*ev).uid;
        const ProcessTable::Entry* e = table.find(pid);
        const ProcessTable::Entry* parent = e ? table.find(e->info.ppid) : nullptr;
        return credentialGainSeen(e ? &e->info : nullptr, now, parent ? &parent->info : nullptr,
                                  [](const ProcessInfo& q) { return (q.exeMode & S_ISUID) && q.exeUid == 0; });
    }

    // One second per pid gives every pid its own fixed start time, shared by the fork, exec and
    // exit records built here.
    static quint64 startNs(qint64 pid) { return quint64(pid) * 1'000'000'000ull; }

    ProcessTable table;
};

TEST_F(CredsAtExec, ShellStartedAsRootByAUserProgramThatRanNothingPrivileged)
{
    EXPECT_FALSE(exec({100, 1, 1000, "/usr/bin/bash"}));
    fork(101, 100);
    EXPECT_FALSE(exec({101, 100, 1000, "/home/u/pwn"}));
    // The exploit switched its credentials; its next program is root's.
    const auto act = exec({101, 100, 0, "/usr/bin/dash"});
    ASSERT_TRUE(act.has_value());
    EXPECT_EQ(act->kind, ProcessAct::Kind::credentialGain);
    EXPECT_TRUE(act->fromRecord);
    EXPECT_EQ(act->oldUid, 1000u);
    EXPECT_EQ(act->newUid, 0u);
}

TEST_F(CredsAtExec, SudosChildIsRootThroughASetuidProgram)
{
    EXPECT_FALSE(exec({200, 1, 1000, "/usr/bin/bash"}));
    fork(201, 200);
    EXPECT_FALSE(exec({201, 200, 1000, "/usr/bin/sudo", S_IFREG | 04755, 0}));
    fork(202, 201);
    // 202's parent runs a set-uid root image, which the predicate accepts, so uid 0 here is
    // expected.
    EXPECT_FALSE(exec({202, 201, 0, "/usr/bin/id"})) << "the image before was set-uid root";
    // A set-uid file that is not root's raises nothing to root.
    fork(203, 200);
    // Set-uid but owned by uid 1000, so the predicate rejects it and 204 becoming root is a gain.
    EXPECT_FALSE(exec({203, 200, 1000, "/home/u/suid", S_IFREG | 04755, 1000}));
    fork(204, 203);
    EXPECT_TRUE(exec({204, 203, 0, "/usr/bin/id"}).has_value());
}

TEST_F(CredsAtExec, RootParentsAndUnknownHistoryAreNoGain)
{
    EXPECT_FALSE(exec({300, 1, 0, "/usr/sbin/cron"}));
    fork(301, 300);
    EXPECT_FALSE(exec({301, 300, 0, "/usr/bin/dash"})) << "root all along";
    // A process the table has never seen: nothing to compare with.
    EXPECT_FALSE(exec({302, 300, 0, "/usr/bin/dash"}));
    // Parent 999 is unknown to the table as well.
    EXPECT_FALSE(exec({303, 999, 0, "/usr/bin/dash"}));
}

// An exploit that never starts another program still forks or ends with
// root's uid; sudo's forks and end do the same for a set-uid program.
TEST_F(CredsAtExec, ForkAndExitRecordsShowAGainWithoutAnExec)
{
    EXPECT_FALSE(exec({400, 1, 1000, "/usr/bin/bash"}));
    fork(401, 400);
    EXPECT_FALSE(exec({401, 400, 1000, "/home/u/pwn"}));
    EXPECT_FALSE(seenAt(TW_FORK, 401, 1000)) << "still the user's";
    // Process 401 last known with uid 1000 now forks with uid 0: a gain of 1000 to 0 with no exec
    // in between.
    const auto forked = seenAt(TW_FORK, 401, 0);
    ASSERT_TRUE(forked.has_value());
    EXPECT_EQ(forked->oldUid, 1000u);
    EXPECT_TRUE(seenAt(TW_EXIT, 401, 0).has_value());

    fork(402, 400);
    EXPECT_FALSE(exec({402, 400, 1000, "/usr/bin/sudo", S_IFREG | 04755, 0}));
    // 402's own image is set-uid root, so its fork and exit as uid 0 are expected.
    EXPECT_FALSE(seenAt(TW_FORK, 402, 0));
    EXPECT_FALSE(seenAt(TW_EXIT, 402, 0));
    EXPECT_FALSE(seenAt(TW_EXIT, 999, 0)) << "a process the table never saw";
}
