// SPDX-License-Identifier: MIT
#include "output/PhoneNotifier.h"

#include "EngineRecords.h"
#include "events/StopSignals.h"

#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace tarnwick::engine {

namespace {

constexpr int kMaxRunning = 4;

QString curlProgram()
{
    QString p = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (p.isEmpty()) {
        // pkexec leaves a minimal PATH, or none.
        for (const char* c : {"/usr/bin/curl", "/bin/curl", "/usr/local/bin/curl"}) {
            if (QFileInfo(QLatin1String(c)).isExecutable())
                return QLatin1String(c);
        }
    }
    return p;
}

} // namespace

PhoneNotifier::PhoneNotifier(int perWindow, int windowSecs, QObject* parent)
    : QObject(parent), m_limiter(perWindow, qint64(windowSecs) * 1000)
{
    m_summaryTimer.setSingleShot(true);
    connect(&m_summaryTimer, &QTimer::timeout, this, &PhoneNotifier::flushSummary);
}

QStringList PhoneNotifier::curlArgs()
{
    // -q must come first: it is what keeps curl from reading a .curlrc.
    return {QStringLiteral("-q"),        QStringLiteral("--proto"), QStringLiteral("=http,https"),
            QStringLiteral("-s"),        QStringLiteral("--max-time"), QStringLiteral("8"),
            QStringLiteral("--config"),  QStringLiteral("-")};
}

namespace {

// A double-quoted value of curl's configuration syntax. Line breaks and
// tabs travel as its escapes; other control characters become spaces.
QByteArray quoted(const QString& value)
{
    QString out = QStringLiteral("\"");
    for (QChar c : value) {
        switch (c.unicode()) {
        case '"': out += QStringLiteral("\\\""); break;
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        default: out += (c.unicode() < 0x20 || c.unicode() == 0x7F) ? QChar(QLatin1Char(' ')) : c;
        }
    }
    out += QLatin1Char('"');
    return out.toUtf8();
}

} // namespace

std::optional<QByteArray> PhoneNotifier::curlConfig(const QString& server, const QString& topic, const QString& title,
                                                    const QString& priority, const QString& tags, const QString& body)
{
    const QString t = topic.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    QString s = server;
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    const QString url = s + QLatin1Char('/') + t;
    for (QChar c : url) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return std::nullopt; // a URL never holds one; refuse rather than guess
    }
    // Header values lose their control characters: no line of their own.
    QByteArray cfg = "url = " + quoted(url) + '\n';
    cfg += "header = " + quoted(QStringLiteral("Title: ") + detailValue(title, 200)) + '\n';
    cfg += "header = " + quoted(QStringLiteral("Priority: ") + detailValue(priority, 20)) + '\n';
    cfg += "header = " + quoted(QStringLiteral("Tags: ") + detailValue(tags, 100)) + '\n';
    cfg += "data-raw = " + quoted(body) + '\n';
    return cfg;
}

void PhoneNotifier::notify(const Finding& f, const GuardConfig& config)
{
    if (f.severity != Severity::critical || f.source == Source::system)
        return;
    m_server = config.ntfyServer;
    m_topic = config.ntfyTopic;
    if (m_topic.trimmed().isEmpty())
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (!m_limiter.tryPush(now)) {
        if (!m_summaryTimer.isActive())
            m_summaryTimer.start(int(std::max<qint64>(50, m_limiter.nextSlotMs(now) - now)));
        return;
    }
    QString body = f.title;
    if (!f.process.isEmpty())
        body += QStringLiteral("\nProcess: %1").arg(f.process);
    if (f.pid)
        body += QStringLiteral("\nPID: %1").arg(*f.pid);
    for (const QString& a : f.actions)
        body += QStringLiteral("\nAction: %1").arg(a);
    send(QStringLiteral("Tarnwick: ") + f.title, QStringLiteral("urgent"), QStringLiteral("rotating_light,warning"), body);
}

void PhoneNotifier::flushSummary()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const int n = m_limiter.takeSummary(now);
    if (n == 0) {
        if (m_limiter.heldBack() > 0)
            m_summaryTimer.start(int(std::max<qint64>(50, m_limiter.nextSlotMs(now) - now)));
        return;
    }
    send(QStringLiteral("Tarnwick: %1 more critical finding%2").arg(n).arg(n == 1 ? "" : "s"),
         QStringLiteral("high"), QStringLiteral("rotating_light"),
         QStringLiteral("%1 more critical finding%2 since the last alert. Open Tarnwick for details.")
             .arg(n)
             .arg(n == 1 ? "" : "s"));
}

void PhoneNotifier::send(const QString& title, const QString& priority, const QString& tags, const QString& body)
{
    const auto cfg = curlConfig(m_server, m_topic, title, priority, tags, body);
    const QString program = curlProgram();
    if (!cfg || program.isEmpty() || m_running >= kMaxRunning)
        return;
    auto* proc = new QProcess(this);
    proc->setProgram(program);
    proc->setArguments(curlArgs());
    proc->setStandardOutputFile(QProcess::nullDevice());
    proc->setStandardErrorFile(QProcess::nullDevice());
    proc->setChildProcessModifier(&StopSignals::unblockAllInChild);
    ++m_running;
    connect(proc, &QProcess::finished, this, [this, proc] {
        --m_running;
        proc->deleteLater();
    });
    connect(proc, &QProcess::errorOccurred, this, [this, proc](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) {
            --m_running;
            proc->deleteLater();
        }
    });
    const QByteArray config = *cfg;
    connect(proc, &QProcess::started, proc, [proc, config] {
        proc->write(config);
        proc->closeWriteChannel();
    });
    proc->start();
}

} // namespace tarnwick::engine
