// SPDX-License-Identifier: MIT
#include "rules/RuleBook.h"

#include "EngineRecords.h"
#include "rules/ProcessRules.h"
#include "rules/files/RuleFolders.h"

#include <QDateTime>
#include <QFile>
#include <QHash>

#include <fcntl.h>
#include <pwd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick::engine {

namespace {

// Cap on the per-error findings one load emits. Once 20 have gone out, a single closing finding
// counts the rest, so 23 errors give 20 findings plus one saying 3 more.
constexpr qsizetype kMaxErrorFindings = 20;
// Size at which m_reported is emptied whole, which keeps the memory of reported keys bounded.
// After a clear, any rule and process pair may be reported once more.
constexpr qsizetype kMaxReported = 20000;

// Resolves a uid to its account name with the reentrant getpwuid_r and caches the result. The
// cache also keeps an empty name for a uid with no entry, so a failed look-up is not retried until
// the cache passes 4096 entries and is cleared.
QString userName(uid_t uid)
{
    static QHash<uid_t, QString> cache;
    if (const auto it = cache.constFind(uid); it != cache.cend())
        return *it;
    struct passwd pw{};
    struct passwd* found = nullptr;
    // Holds the strings of the passwd entry. If the entry does not fit, getpwuid_r fails, the name
    // stays empty, and that empty name is what gets cached.
    char buf[4096];
    QString name;
    if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found)
        name = QString::fromLocal8Bit(found->pw_name);
    if (cache.size() > 4096)
        cache.clear();
    cache.insert(uid, name);
    return name;
}

// Returns the text before the last slash: "/usr/bin/ls" gives "/usr/bin". "/ls" has its slash at 0
// and "ls" has none (-1), so both give "/". "bin/ls" gives "bin".
QString folderOfPath(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash > 0 ? path.left(slash) : QStringLiteral("/");
}

// Whether only root can put a file into the folder of `p`'s executable.
bool exeRootOnly(const ProcessInfo& p)
{
    // An in-memory, deleted or unnamed executable has no folder on disk that could vouch for it.
    if (p.memfd || p.exeDeleted || p.exe.isEmpty())
        return false;
    // Uses the folder facts gathered with the process when there are any, else looks them up now
    // from the path.
    const FolderFacts f = p.exeFolder.known ? p.exeFolder : folderFacts(folderOfPath(p.exe));
    return f.known && !f.userWritable();
}

// Turns tactic tags into readable names and skips technique tags, whose text after "attack."
// starts with t in either case. "attack.defense_evasion" becomes "Defense evasion" and
// "attack.t1059" is dropped; tags without the prefix are ignored, and the names are joined with ",
// ".
QString sourceTactics(const QStringList& tags)
{
    QStringList out;
    for (const QString& t : tags) {
        if (!t.startsWith(QLatin1String("attack.")) || t.mid(7, 1).compare(QLatin1String("t"), Qt::CaseInsensitive) == 0)
            continue;
        QString words = t.mid(7);
        words.replace(QLatin1Char('-'), QLatin1Char(' ')).replace(QLatin1Char('_'), QLatin1Char(' '));
        if (!words.isEmpty())
            words[0] = words[0].toUpper();
        out << words;
    }
    return out.join(QStringLiteral(", "));
}

// A score to go with the technique, from the rule's level alone (Sigma
// rules carry none of their own).
double levelScore(Severity s)
{
    switch (s) {
    case Severity::critical: return 9.0;
    case Severity::high: return 7.5;
    case Severity::medium: return 5.5;
    case Severity::low: return 3.0;
    case Severity::info: return 0.0;
    }
    // Reached only for a value outside the enum's named cases.
    return 0.0;
}

// Maps the kind of record a rule judges to the source its finding reports under; file events
// report as Source::files.
Source sourceOf(RuleEvent e)
{
    switch (e) {
    case RuleEvent::process: return Source::process;
    case RuleEvent::file: return Source::files;
    case RuleEvent::network: return Source::network;
    }
    return Source::process;
}

} // namespace

// Lists the process rule table's rows first, then the fixed rows of the other sentinels. Their ids
// are the keys that judge and the overrides look rules up by.
QList<BuiltinRule> builtinRules()
{
    QList<BuiltinRule> out;
    for (const ProcessRule& r : processRuleTable())
        out << BuiltinRule{r.id, r.title, r.severity, r.technique, Source::process};
    struct Row {
        const char* id;
        const char* title;
        Severity severity;
        const char* technique;
        Source source;
    };
    // Plain C strings, converted to QString on each call.
    static const Row rows[] = {
        {"conn-shell", "Reverse shell connection", Severity::critical, "T1059.004", Source::network},
        {"conn-tunnel", "Tunnel", Severity::high, "T1572", Source::network},
        {"conn-callback", "Connection to callback port", Severity::high, "T1571", Source::network},
        {"persistence/T1053.003", "Cron job added", Severity::high, "T1053.003", Source::persistence},
        {"persistence/T1053.002", "At job added", Severity::high, "T1053.002", Source::persistence},
        {"persistence/T1037", "Login message script added", Severity::high, "T1037", Source::persistence},
        {"persistence/T1548.003", "Sudo rule added", Severity::high, "T1548.003", Source::persistence},
        {"persistence/T1574.006", "Library search path or preload added", Severity::high, "T1574.006", Source::persistence},
        {"persistence/T1136.001", "Account created", Severity::medium, "T1136.001", Source::persistence},
        {"persistence/T1098", "Account manipulated", Severity::medium, "T1098", Source::persistence},
        {"persistence/T1053.006", "Systemd timer added", Severity::high, "T1053.006", Source::persistence},
        {"persistence/T1543.002", "Systemd unit added", Severity::high, "T1543.002", Source::persistence},
        {"persistence/T1547.013", "Autostart entry added", Severity::high, "T1547.013", Source::persistence},
        {"persistence/T1546.004", "Shell start-up file changed", Severity::medium, "T1546.004", Source::persistence},
        {"persistence/T1098.004", "SSH key authorised", Severity::high, "T1098.004", Source::persistence},
        {"persistence/T1037.004", "Boot script changed", Severity::high, "T1037.004", Source::persistence},
        {"persistence/T1053", "Persistence added", Severity::high, "T1053", Source::persistence},
        {"files/burst", "Ransomware burst", Severity::critical, "T1486", Source::files},
        {"files/decoy", "Decoy file encrypted", Severity::critical, "T1486", Source::files},
        {"files/setuid", "Set-user-ID program created", Severity::high, "T1548.001", Source::files},
        {"files/history", "Shell history cleared", Severity::medium, "T1070.003", Source::files},
        {"files/tamper", "Engine files tampered with", Severity::high, "T1562.001", Source::files},
        {"dns/hosts", "Hosts file redirects a domain", Severity::high, "T1565.001", Source::dns},
        {"dns/resolv", "Resolver changed", Severity::medium, "T1557", Source::dns},
        {"dns/nsswitch", "Name service switch changed", Severity::medium, "T1574", Source::dns},
        {"dns/resolver", "Look-up to an unknown resolver", Severity::medium, "T1071.004", Source::dns},
    };
    for (const Row& r : rows)
        out << BuiltinRule{QString::fromLatin1(r.id), QString::fromLatin1(r.title), r.severity,
                           QString::fromLatin1(r.technique), r.source};
    return out;
}

// Starts with a set of the built-ins alone and no files, so rules() and judge work before the
// first load. The three judges flags stay false until load sets them.
RuleBook::RuleBook(QStringList folders, uid_t owner, std::shared_ptr<ProcessTable> table,
                   std::function<void(const QByteArray&)> publish, QObject* parent)
    : QObject(parent), m_folders(std::move(folders)), m_owner(owner), m_table(std::move(table)),
      m_publish(std::move(publish)), m_set(std::make_shared<RuleSet>(builtinRules(), QList<RuleFileContent>{}))
{
}

// Reads the folders, builds a whole new set, swaps it in, recomputes which event kinds any rule
// looks at, and clears the reported keys. It then publishes the state document and emits the error
// findings followed by one summary finding. Folder refusals come before the set's own parse
// errors.
void RuleBook::load(bool reload)
{
    const RuleFolderLoad loaded = loadRuleFolders(m_folders, m_owner);
    auto set = std::make_shared<RuleSet>(builtinRules(), loaded.files);
    QList<RuleError> errors = loaded.refusals;
    errors << set->errors();
    // Only the pointer is replaced; an evaluate loop holding its own copy keeps the old set alive
    // until it ends.
    m_set = set;
    m_judgesProcesses = m_set->judgesEvents(RuleEvent::process);
    m_judgesFiles = m_set->judgesEvents(RuleEvent::file);
    m_judgesConnections = m_set->judgesEvents(RuleEvent::network);
    // After a load, every rule may report each process again.
    m_reported.clear();
    // The publish callback is optional; an empty function skips the state document.
    if (m_publish)
        m_publish(rulesStateDocument(*m_set, QDateTime::currentSecsSinceEpoch(), m_folders));
    qsizetype told = 0;
    for (const RuleError& e : std::as_const(errors)) {
        // When told reaches the cap, one finding counts what is left, for example 23 errors minus
        // 20 told gives 3, and the loop stops.
        if (told == kMaxErrorFindings) {
            Q_EMIT finding(Finding::system(Severity::medium, QStringLiteral("Rule file rejected"),
                                           QStringLiteral("%1 more problems in the rule files; tarnwickctl rules list shows them all.")
                                               .arg(errors.size() - told)));
            break;
        }
        Finding f = Finding::system(Severity::medium, QStringLiteral("Rule file rejected"), e.text());
        f.extra << QStringLiteral("File: %1").arg(e.file);
        // Error lines are zero-based and -1 when unknown; they are shown one-based.
        if (e.line >= 0)
            f.extra << QStringLiteral("Line: %1").arg(e.line + 1);
        f.extra << QStringLiteral("Reason: %1").arg(e.reason);
        f.rule = QStringLiteral("rules/error");
        Q_EMIT finding(f);
        ++told;
    }
    const RuleSet::Counts c = m_set->counts();
    const QString summary = QStringLiteral("%1 built-in behaviours, %2 rules from files, %3 Sigma rules (%4 enabled, %5 "
                                           "skipped) from %6 files.")
                                .arg(c.builtins)
                                .arg(c.fileRules)
                                .arg(c.sigmaLoaded)
                                .arg(c.sigmaEnabled)
                                .arg(c.sigmaSkipped)
                                .arg(loaded.readFiles.size());
    // The summary goes out on every load; only its title tells a first load from a reload.
    Finding f = Finding::system(Severity::info, reload ? QStringLiteral("Rules reloaded") : QStringLiteral("Rules loaded"),
                                summary);
    f.extra << QStringLiteral("Folders: %1").arg(m_folders.join(QStringLiteral(", ")));
    f.rule = QStringLiteral("rules/loaded");
    Q_EMIT finding(f);
}

// Returns the table's copy of the process, or nothing when there is no table, the pid is not
// positive, or find has no entry.
std::optional<ProcessInfo> RuleBook::known(qint64 pid, quint64 start) const
{
    if (!m_table || pid <= 0)
        return std::nullopt;
    if (const ProcessTable::Entry* e = m_table->find(pid, start))
        return e->info;
    return std::nullopt;
}

// Builds what exceptions are compared against: the executable and whether only root can write its
// folder, the uid and user name, and the parent's executable found by ppid. The sha256 is a
// callable that captures this and a copy of p, so hashing happens only if it is called and needs
// the RuleBook alive.
RuleSubject RuleBook::subjectOf(const ProcessInfo& p)
{
    RuleSubject s;
    s.exe = p.exe;
    s.exeRootOnly = exeRootOnly(p);
    s.uid = p.uid;
    s.user = userName(p.uid);
    if (const auto parent = known(p.ppid)) {
        s.parentExe = parent->exe;
        s.parentRootOnly = exeRootOnly(*parent);
    }
    s.sha256 = [this, p]() -> QString {
        if (p.memfd || p.exeDeleted || p.exe.isEmpty())
            return {};
        const QByteArray path = QFile::encodeName(p.exe);
        // O_NOFOLLOW makes a symlink at the path fail instead of hashing its target. O_NONBLOCK
        // keeps the open from waiting when the path is something like a FIFO.
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return {};
        struct stat st{};
        std::optional<QByteArray> hash;
        // Only the very file the process runs: a file put in its place
        // since proves nothing about it.
        if (::fstat(fd, &st) == 0 && (!p.exeId.valid() || FileId::of(st) == p.exeId))
            hash = m_hashes.hashOf(fd);
        ::close(fd);
        // Hex text of the hash, or empty when the file could not be read or is no longer the one
        // the process runs.
        return hash ? QString::fromLatin1(hash->toHex()) : QString();
    };
    return s;
}

// Findings of no rule and system notes pass unchanged. Otherwise the set either drops the finding
// (false) or gives the severity to use. The process is only looked up when the rule has exceptions
// to weigh.
bool RuleBook::judge(Finding& f)
{
    if (f.rule.isEmpty() || f.source == Source::system)
        return true;
    if (!m_set->hasExceptions(f.rule)) {
        // No exception to weigh: who it is about does not matter.
        const auto severity = m_set->judge(f.rule, f.severity, RuleSubject{});
        if (!severity)
            return false;
        f.severity = *severity;
        return true;
    }
    RuleSubject subject;
    // The finding's pid and start time both go to the table look-up.
    std::optional<ProcessInfo> p = f.pid ? known(*f.pid, f.startTime) : std::nullopt;
    if (p) {
        subject = subjectOf(*p);
    } else {
        // Gone from the table: what the finding says. Its path counts as
        // root's only when its folder is.
        subject.exe = f.path;
        // A relative or empty path gets no folder facts, so exeRootOnly stays at its default.
        if (f.path.startsWith(QLatin1Char('/'))) {
            const FolderFacts folder = folderFacts(folderOfPath(f.path));
            subject.exeRootOnly = folder.known && !folder.userWritable();
        }
    }
    const auto severity = m_set->judge(f.rule, f.severity, subject);
    if (!severity)
        return false;
    f.severity = *severity;
    return true;
}

// Uses the Sigma field names. Image, CurrentDirectory and the parent's fields are left out when
// unknown, so has() reports them missing, while CommandLine, ProcessId and ParentProcessId are
// always set. A uid with no account, such as 1000, gives "1000" as User.
EventRecord RuleBook::processRecord(const ProcessInfo& p, const std::optional<ProcessInfo>& parent)
{
    EventRecord e;
    e.kind = RuleEvent::process;
    if (!p.exe.isEmpty())
        e.fields.insert(QStringLiteral("Image"), p.exe);
    e.fields.insert(QStringLiteral("CommandLine"), p.cmdline());
    if (!p.cwd.isEmpty())
        e.fields.insert(QStringLiteral("CurrentDirectory"), p.cwd);
    const QString user = userName(p.uid);
    e.fields.insert(QStringLiteral("User"), user.isEmpty() ? QString::number(p.uid) : user);
    e.fields.insert(QStringLiteral("ProcessId"), QString::number(p.pid));
    e.fields.insert(QStringLiteral("ParentProcessId"), QString::number(p.ppid));
    if (parent) {
        if (!parent->exe.isEmpty())
            e.fields.insert(QStringLiteral("ParentImage"), parent->exe);
        if (!parent->argv.isEmpty())
            e.fields.insert(QStringLiteral("ParentCommandLine"), parent->cmdline());
        const QString pu = userName(parent->uid);
        e.fields.insert(QStringLiteral("ParentUser"), pu.isEmpty() ? QString::number(parent->uid) : pu);
    }
    return e;
}

// TargetFilename is always set. ProcessId is set only for a positive pid, and Image, CommandLine
// and User only when the writer is known.
EventRecord RuleBook::fileRecord(const QString& path, const std::optional<ProcessInfo>& writer, qint64 pid)
{
    EventRecord e;
    e.kind = RuleEvent::file;
    e.fields.insert(QStringLiteral("TargetFilename"), path);
    if (pid > 0)
        e.fields.insert(QStringLiteral("ProcessId"), QString::number(pid));
    if (writer) {
        if (!writer->exe.isEmpty())
            e.fields.insert(QStringLiteral("Image"), writer->exe);
        e.fields.insert(QStringLiteral("CommandLine"), writer->cmdline());
        const QString user = userName(writer->uid);
        e.fields.insert(QStringLiteral("User"), user.isEmpty() ? QString::number(writer->uid) : user);
    }
    return e;
}

EventRecord RuleBook::connectRecord(const KernelConnect& c, const ProcessInfo& owner)
{
    EventRecord e;
    e.kind = RuleEvent::network;
    if (!owner.exe.isEmpty())
        e.fields.insert(QStringLiteral("Image"), owner.exe);
    if (!owner.argv.isEmpty())
        e.fields.insert(QStringLiteral("CommandLine"), owner.cmdline());
    const QString user = userName(c.uid);
    e.fields.insert(QStringLiteral("User"), user.isEmpty() ? QString::number(c.uid) : user);
    e.fields.insert(QStringLiteral("ProcessId"), QString::number(c.pid));
    e.fields.insert(QStringLiteral("DestinationIp"), c.addr);
    e.fields.insert(QStringLiteral("DestinationPort"), QString::number(c.port));
    e.fields.insert(QStringLiteral("DestinationIsIpv6"),
                    c.addr.contains(QLatin1Char(':')) ? QStringLiteral("true") : QStringLiteral("false"));
    if (c.localPort)
        e.fields.insert(QStringLiteral("SourcePort"), QString::number(c.localPort));
    // The kernel records connections this machine opens: outbound.
    e.fields.insert(QStringLiteral("Initiated"), QStringLiteral("true"));
    e.fields.insert(QStringLiteral("Protocol"), c.udp ? QStringLiteral("udp") : QStringLiteral("tcp"));
    return e;
}

// The summary is the description's first line, or the title when there is no description. With a
// known process, processFinding fills its fields, and then the rule's source, severity, id, title
// and summary overwrite what it set.
Finding RuleBook::ruleFinding(const RuleDef& rule, const EventRecord& event, const std::optional<ProcessInfo>& p)
{
    const QString summary = rule.description.isEmpty() ? rule.title : rule.description.section(QLatin1Char('\n'), 0, 0);
    Finding f = p ? processFinding(*p, rule.severity, rule.id, rule.title, summary) : Finding{};
    f.source = sourceOf(rule.event);
    f.severity = rule.severity;
    f.rule = rule.id;
    f.title = rule.title;
    f.summary = summary;
    if (!p) {
        // Without a process, the finding takes its path from Image: "/usr/bin/curl" gives the
        // process name "curl", and a name without a slash is kept whole because lastIndexOf
        // returns -1.
        f.path = event.fields.value(QStringLiteral("Image"));
        f.process = f.path.mid(f.path.lastIndexOf(QLatin1Char('/')) + 1);
        bool ok = false;
        // A missing ProcessId reads as empty text, so ok stays false and pid stays unset.
        const qint64 pid = event.fields.value(QStringLiteral("ProcessId")).toLongLong(&ok);
        if (ok && pid > 0)
            f.pid = pid;
    }
    if (rule.event == RuleEvent::file)
        f.extra << QStringLiteral("File: %1").arg(event.fields.value(QStringLiteral("TargetFilename")));
    if (rule.event == RuleEvent::network) {
        const QString ip = event.fields.value(QStringLiteral("DestinationIp"));
        f.extra << QStringLiteral("Remote: %1:%2")
                       .arg(ip.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(ip) : ip,
                            event.fields.value(QStringLiteral("DestinationPort")));
        // True only for high and critical, by the order of the Severity enum.
        f.networkThreat = rule.severity >= Severity::high;
    }
    if (const QString parent = event.fields.value(QStringLiteral("ParentImage")); !parent.isEmpty())
        f.extra << QStringLiteral("Parent: %1").arg(parent);
    // Shows only the file name of the rule's file; a rule with no file shows an empty name.
    const QString file = rule.file.mid(rule.file.lastIndexOf(QLatin1Char('/')) + 1);
    f.extra << (rule.origin == RuleDef::Origin::sigma ? QStringLiteral("Rule: Sigma %1 (%2)").arg(rule.id, file)
                                                       : QStringLiteral("Rule: %1 (%2)").arg(rule.id, file));
    if (!rule.author.isEmpty())
        f.extra << QStringLiteral("Rule author: %1").arg(rule.author);
    if (!rule.tags.isEmpty())
        f.extra << QStringLiteral("Tags: %1").arg(rule.tags.join(QStringLiteral(", ")));
    if (!rule.technique.isEmpty()) {
        const QString tactics = sourceTactics(rule.tags);
        // The tactic names from the tags, or the rule's title when none are tagged, go with the
        // score from levelScore.
        f.technique = MitreTechnique{rule.technique, tactics.isEmpty() ? rule.title : tactics, levelScore(rule.severity)};
    }
    return f;
}

// Emits one finding per matching rule unless the same key was seen since the last load or clear.
// The key joins rule id, ProcessId, start time (0 when the process is unknown) and TargetFilename,
// for example "r1/4242/987/" for a process event. Each new file path of one process therefore
// counts anew, while connections count once per rule and process.
void RuleBook::evaluate(const EventRecord& event, const std::optional<ProcessInfo>& p)
{
    const QList<const RuleDef*> hits = m_set->matching(event);
    if (hits.isEmpty())
        return;
    // The set may be replaced by a reload while findings go out: keep this
    // one alive for the loop.
    const std::shared_ptr<const RuleSet> keep = m_set;
    for (const RuleDef* r : hits) {
        const QString key = QStringLiteral("%1/%2/%3/%4")
                                .arg(r->id, event.fields.value(QStringLiteral("ProcessId")))
                                .arg(p ? p->startTime : 0)
                                .arg(event.fields.value(QStringLiteral("TargetFilename")));
        if (m_reported.contains(key))
            continue;
        // A full set is cleared whole rather than thinned, and the new key goes into the emptied
        // set.
        if (m_reported.size() >= kMaxReported)
            m_reported.clear();
        m_reported.insert(key);
        Q_EMIT finding(ruleFinding(*r, event, p));
    }
}

void RuleBook::processStarted(const ProcessInfo& p)
{
    if (m_judgesProcesses)
        evaluate(processRecord(p, known(p.ppid)), p);
}

void RuleBook::fileEvent(const FanEvent& e)
{
    // Only names created in, or moved into, a watched folder, and never directories, reach the
    // rules; a nameless event cannot make a path.
    if (!m_judgesFiles || !(e.mask & (FAN_CREATE | FAN_MOVED_TO)) || (e.mask & FAN_ONDIR) || e.name.isEmpty())
        return;
    const std::optional<ProcessInfo> writer = known(e.pid);
    // Joins folder and name without doubling the slash: "/" and "x" give "/x", while "/etc" and
    // "x" give "/etc/x".
    const QString path = e.dir == QLatin1String("/") ? QLatin1Char('/') + e.name : e.dir + QLatin1Char('/') + e.name;
    evaluate(fileRecord(path, writer, e.pid), writer);
}

void RuleBook::connectionMade(const KernelConnect& c, const ProcessInfo& owner)
{
    // A connection without an address or with port 0 has nothing for a rule to match on.
    if (!m_judgesConnections || c.addr.isEmpty() || c.port == 0)
        return;
    std::optional<ProcessInfo> p;
    // An owner with no executable counts as unknown. ruleFinding then reads path and pid from the
    // record, and the key uses start time 0.
    if (!owner.exe.isEmpty())
        p = owner;
    evaluate(connectRecord(c, owner), p);
}

} // namespace tarnwick::engine
