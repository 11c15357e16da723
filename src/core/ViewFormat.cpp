// SPDX-License-Identifier: MIT
#include "ViewFormat.h"

#include "ConnFlags.h"
#include "DetailFields.h"
#include "Texts.h"
#include "VisibleText.h"

#include <algorithm>

namespace tarnwick::view {

namespace {

QString twoDigits(int n)
{
    // This pads with zeros to a width of two, so 5 becomes "05". Wider numbers are kept whole, not
    // cut.
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

QString hhmm(const QDateTime& ts)
{
    const QTime t = ts.time();
    // An invalid time, such as that of a null QDateTime, prints as "00:00" rather than as empty
    // fields.
    if (!t.isValid())
        return QStringLiteral("00:00");
    return twoDigits(t.hour()) + QLatin1Char(':') + twoDigits(t.minute());
}

QString dialogStamp(const QDateTime& ts)
{
    const QDate d = ts.date();
    // An invalid date leaves the part after the middle dot empty, so the result ends in "hh:mm ·
    // ".
    const QString day = d.isValid() ? QString::number(d.day()) + QLatin1Char('/') + QString::number(d.month())
                                    : QString();
    return hhmm(ts) + QStringLiteral(" \u00B7 ") + day;
}

QString sizeText(qint64 n)
{
    constexpr qint64 kib = 1024;
    constexpr qint64 mib = 1024 * 1024;
    // Values below 1024, including every negative value, print as the exact byte count.
    if (n < kib)
        return QString::number(n) + QStringLiteral(" B");
    if (n < mib)
        return QString::number((n + kib / 2) / kib) + QStringLiteral(" KB");
    // Tenths of a MiB, rounded half up, computed without overflow.
    const qint64 tenths = (n / mib) * 10 + ((n % mib) * 10 + mib / 2) / mib;
    // Rounding can carry into the whole part. For example, 2097151 bytes gives 1*10 +
    // (1048575*10+524288)/1048576 = 10+10 = 20 tenths, which prints as "2.0 MB".
    return QString::number(tenths / 10) + QLatin1Char('.') + QString::number(tenths % 10) + QStringLiteral(" MB");
}

QString severityLabel(Severity s)
{
    // Info falls through to the return after the switch, so any value not listed also gets "INFO".
    // severityTone, sourceIcon, sourceKey and engineStatusKey use the same shape for their last
    // case.
    switch (s) {
    case Severity::critical: return QStringLiteral("CRITICAL");
    case Severity::high: return QStringLiteral("HIGH");
    case Severity::medium: return QStringLiteral("MEDIUM");
    case Severity::low: return QStringLiteral("LOW");
    case Severity::info: break;
    }
    return QStringLiteral("INFO");
}

QString severityTone(Severity s)
{
    switch (s) {
    case Severity::critical: return QStringLiteral("red");
    case Severity::high: return QStringLiteral("orange");
    case Severity::medium: return QStringLiteral("amber");
    case Severity::low: return QStringLiteral("blue");
    case Severity::info: break;
    }
    return QStringLiteral("grey");
}

QString sourceIcon(Source s)
{
    switch (s) {
    case Source::network: return QStringLiteral("lan");
    case Source::process: return QStringLiteral("memory");
    case Source::persistence: return QStringLiteral("anchor");
    case Source::files: return QStringLiteral("folder");
    case Source::dns: return QStringLiteral("travel_explore");
    case Source::system: break;
    }
    return QStringLiteral("shield");
}

QString sourceKey(Source s)
{
    switch (s) {
    case Source::network: return QStringLiteral("Network");
    case Source::process: return QStringLiteral("Process");
    case Source::persistence: return QStringLiteral("Persistence");
    case Source::files: return QStringLiteral("Files");
    case Source::dns: return QStringLiteral("DNS");
    case Source::system: break;
    }
    return QStringLiteral("System");
}

HeroLook heroLook(std::optional<Severity> worst, bool running, bool turkish)
{
    // A stopped engine shows the offline look whatever the worst severity is. The severity only
    // matters while the engine runs.
    if (!running) {
        return {HeroKind::offline, QStringLiteral("power_settings_new"), QStringLiteral("textFaint"),
                QStringLiteral("engine_offline"), texts::lookup(QStringLiteral("sub_start_exe"), turkish)};
    }
    // The >= comparison counts every severity ordered at or above high in the Severity enum as a
    // threat. Low, info or no finding at all fall through to protected.
    if (worst && *worst >= Severity::high) {
        // The subtitle reads, for example, "HIGH " + the finding_last_30 text + " " + the
        // review_feed text. The severity label stays English in both languages.
        const QString sub = severityLabel(*worst) + QLatin1Char(' ')
            + texts::lookup(QStringLiteral("finding_last_30"), turkish) + QLatin1Char(' ')
            + texts::lookup(QStringLiteral("review_feed"), turkish);
        return {HeroKind::threat, QStringLiteral("gpp_bad"), severityTone(*worst),
                QStringLiteral("threat_detected"), sub};
    }
    if (worst && *worst == Severity::medium) {
        return {HeroKind::watch, QStringLiteral("gpp_maybe"), QStringLiteral("amber"),
                QStringLiteral("worth_a_look"), texts::lookup(QStringLiteral("sub_watch"), turkish)};
    }
    return {HeroKind::protectedState, QStringLiteral("verified_user"), QStringLiteral("green"),
            QStringLiteral("protected"), texts::lookup(QStringLiteral("sub_protected"), turkish)};
}

HeroLook heroLook(std::optional<Severity> worst, EngineState engine, const QString& lookedAt,
                  const QString& stoppedNote, bool turkish)
{
    // Only the not-installed and starting states are decided here. The stopped and running states
    // reuse the three-argument form with running false or true.
    switch (engine) {
    case EngineState::notInstalled:
        return {HeroKind::notInstalled, QStringLiteral("error_outline"), QStringLiteral("textFaint"),
                QStringLiteral("engine_not_installed"),
                stoppedNote.isEmpty() ? texts::lookup(QStringLiteral("sub_not_installed"), turkish).arg(lookedAt)
                                      : stoppedNote};
    case EngineState::starting:
        return {HeroKind::starting, QStringLiteral("hourglass_empty"), QStringLiteral("textDim"),
                QStringLiteral("engine_starting"), texts::lookup(QStringLiteral("sub_starting"), turkish)};
    case EngineState::stopped: {
        // A stopped engine keeps the offline icon, tone and title, and only the subtitle is
        // replaced when a note exists.
        HeroLook look = heroLook(worst, false, turkish);
        if (!stoppedNote.isEmpty())
            look.subtitle = stoppedNote;
        return look;
    }
    case EngineState::running: break;
    }
    return heroLook(worst, true, turkish);
}

QString riskTone(qint64 risk)
{
    // The thresholds are inclusive: 70 is red, 69 is orange, 15 is amber, and 14 or any negative
    // value is green.
    if (risk >= 70)
        return QStringLiteral("red");
    if (risk >= 40)
        return QStringLiteral("orange");
    if (risk >= 15)
        return QStringLiteral("amber");
    return QStringLiteral("green");
}

QString caption(const QString& text)
{
    // QString::toUpper applies the Unicode mapping without any locale, so
    // both Turkish i and dotless i become a plain I.
    return text.toUpper();
}

bool settingsRowShown(int row, const QString& intensity, bool gameModeEnabled, bool autoResponseEnabled,
                      bool autoKillOnCritical)
{
    // Intensity is compared case-sensitively, so "enterprise" counts as not Enterprise.
    const bool enterprise = intensity == QLatin1String("Enterprise");
    // Rows 5 and 7 exist only outside Enterprise, and row 7 also needs game mode. Row 6 exists
    // only in Enterprise. Rows 11–16 need auto response, and row 17 also needs auto-kill. The
    // other rows from 1 to 24 always show, and any row outside 1–24 never does.
    switch (row) {
    case 5: return !enterprise;
    case 6: return enterprise;
    case 7: return !enterprise && gameModeEnabled;
    case 11: case 12: case 13: case 14: case 15: case 16: return autoResponseEnabled;
    case 17: return autoResponseEnabled && autoKillOnCritical;
    default: return row >= 1 && row <= 24;
    }
}

bool settingsRowShown(int row, const GuardConfig& c)
{
    return settingsRowShown(row, c.intensity(), c.gameModeEnabled, c.autoResponseEnabled, c.autoKillOnCritical);
}

QList<int> settingsRows(const GuardConfig& config)
{
    QList<int> rows;
    // Walking rows 1 to 24 in order keeps the list order. For example, a non-Enterprise config
    // with game mode and auto response off gives rows 1–5, 8–10 and 18–24.
    for (int row = 1; row <= 24; ++row) {
        if (settingsRowShown(row, config))
            rows.append(row);
    }
    return rows;
}

qint64 stepperNext(qint64 value, qint64 min, qint64 max, qint64 step, bool up)
{
    // Saturate instead of overflowing for values far outside the range.
    qint64 next = 0;
    // If the sum overflows, the result saturates to the bound in the direction of the press.
    if (__builtin_add_overflow(value, up ? step : -step, &next))
        next = up ? max : min;
    // std::max(min, max) keeps std::clamp's requirement that low ≤ high. When max is below min,
    // every result becomes min. For example, value 9, step 2, up, in the range 0..10 gives 11,
    // which is clamped to 10.
    return std::clamp(next, min, std::max(min, max));
}

bool gameNameSubmittable(const QString& typed)
{
    return !DetailFields::trim(typed).isEmpty();
}

std::optional<QStringList> gameListAdd(const QStringList& games, const QString& typed)
{
    // The typed name is lower-cased before the case-sensitive duplicate check. "Steam " and
    // "steam" therefore match an existing "steam" entry, but an existing "Steam" entry would not
    // be caught.
    const QString name = DetailFields::trim(typed).toLower();
    if (name.isEmpty() || games.contains(name, Qt::CaseSensitive))
        return std::nullopt;
    QStringList next = games;
    next.append(name);
    return next;
}

QStringList gameListRemove(const QStringList& games, const QString& name)
{
    // Removal is an exact, case-sensitive comparison that drops every match and keeps the
    // remaining order. With no match, the result is an unchanged copy.
    QStringList next;
    for (const QString& g : games) {
        if (g != name)
            next.append(g);
    }
    return next;
}

std::optional<QString> topicFollow(const QString& topic, const QString& fieldText, bool userPlaced)
{
    // If the field differs from the topic and the user has not touched it, the field follows the
    // new topic. Once the user has placed the cursor, the field is refilled only when it is empty
    // and the topic is not. For example, topic "a" with field "b" and userPlaced gives nullopt,
    // while the same with field "" gives "a".
    if (topic != fieldText && !userPlaced)
        return topic;
    if (!topic.isEmpty() && fieldText.isEmpty())
        return topic;
    return std::nullopt;
}

QString topicStored(const QString& typed)
{
    return DetailFields::trim(typed);
}

QString engineStatusKey(EngineState engine)
{
    switch (engine) {
    case EngineState::running: return QStringLiteral("engine_running");
    case EngineState::starting: return QStringLiteral("engine_starting_short");
    case EngineState::notInstalled: return QStringLiteral("engine_not_installed"); // one name for one state
    case EngineState::stopped: break;
    }
    return QStringLiteral("engine_offline");
}

QString notificationBody(const Alert& alert, qsizetype maxPart)
{
    // Each part is trimmed, made into one visible line, and then cut so that it stays within
    // maxPart characters including the ellipsis. With maxPart 80, a longer text keeps 79
    // characters plus "…".
    const auto part = [maxPart](const QString& text) {
        QString one = visible::line(DetailFields::trim(text));
        if (one.size() > maxPart)
            one = one.left(maxPart - 1) + QChar(0x2026);
        return one;
    };
    QString program;
    QString action;
    // Only the first Process field card and the first action card are used. Every other card is
    // ignored, so nothing else from the detail reaches the notification.
    for (const DetailCard& card : DetailFields::build(alert.detail)) {
        if (card.kind == DetailCard::Kind::field && card.key == QLatin1String("Process") && program.isEmpty())
            program = card.text;
        else if (card.kind == DetailCard::Kind::action && action.isEmpty())
            action = card.text;
    }
    // The title always comes first, even when it is empty. The "Program:" and "Action:" labels are
    // fixed English, and the parts are joined with newlines.
    QStringList out{part(alert.title)};
    if (!program.isEmpty())
        out.append(QStringLiteral("Program: ") + part(program));
    if (!action.isEmpty())
        out.append(QStringLiteral("Action: ") + part(action));
    return out.join(QLatin1Char('\n'));
}

QString notificationImage(Severity s)
{
    // Every severity other than critical gets the high image, including medium and lower.
    return s == Severity::critical ? QStringLiteral(":/assets/notify_critical.png")
                                   : QStringLiteral(":/assets/notify_high.png");
}

TrayLook trayLook(EngineState engine, bool alerting)
{
    // Alerting takes precedence over the engine state. The starting, not-installed and stopped
    // states all show as off.
    if (alerting)
        return TrayLook::threat;
    return engine == EngineState::running ? TrayLook::protectedState : TrayLook::off;
}

QString trayToolTip(EngineState engine, bool alerting)
{
    // Only a running engine counts as protection on, so a starting engine is still reported as
    // protection off.
    const bool on = engine == EngineState::running;
    if (alerting)
        return on ? QStringLiteral("Tarnwick \u2014 THREAT DETECTED \u00B7 protection on")
                  : QStringLiteral("Tarnwick \u2014 THREAT DETECTED \u00B7 protection off");
    switch (engine) {
    case EngineState::running: return QStringLiteral("Tarnwick \u2014 protected");
    case EngineState::starting: return QStringLiteral("Tarnwick \u2014 protection off \u00B7 starting\u2026");
    case EngineState::notInstalled: return QStringLiteral("Tarnwick \u2014 protection off \u00B7 engine not installed");
    case EngineState::stopped: break;
    }
    return QStringLiteral("Tarnwick \u2014 protection off");
}

TrayActions trayActions(EngineState engine)
{
    // A running engine offers only Stop, a starting engine offers neither action, and a
    // not-installed or stopped engine offers only Start.
    switch (engine) {
    case EngineState::running: return {false, true};
    case EngineState::starting: return {false, false};
    case EngineState::notInstalled:
    case EngineState::stopped: break;
    }
    return {true, false};
}

EngineButtonLook engineButtonLook(bool running, bool busy)
{
    // The fields are, in order: label, icon, accent, spinner, tappable. While busy, the button has
    // a spinner, no icon, cannot be tapped, and keeps the accent only when the engine is not
    // running.
    if (busy)
        return {QStringLiteral("Working\u2026"), QString(), !running, true, false};
    if (running)
        return {QStringLiteral("Stop"), QStringLiteral("stop"), false, false, true};
    return {QStringLiteral("Start protection"), QStringLiteral("play_arrow"), true, false, true};
}

TabBadge tabBadge(int tab, qint64 connCount, qint64 suspiciousCount, qint64 quarantineCount)
{
    // Tab 1 always shows a badge: the suspicious count in orange when it is above zero, otherwise
    // the total connection count in a faint tone. Tab 2 shows a badge only when something is
    // quarantined, and every other tab shows none.
    switch (tab) {
    case 1:
        if (suspiciousCount > 0)
            return {true, suspiciousCount, QStringLiteral("orange")};
        return {true, connCount, QStringLiteral("textFaint")};
    case 2:
        if (quarantineCount > 0)
            return {true, quarantineCount, QStringLiteral("orange")};
        return {false, 0, QString()};
    default:
        return {false, 0, QString()};
    }
}

ConnMarker connMarker(const QString& flag)
{
    // Flags are compared exactly. Any string that matches none of the cases, including letter-case
    // variants, gets a large orange flag with no legend key.
    if (flag == connflag::ok)
        return {QStringLiteral("circle"), QStringLiteral("textFaint"), false, {}};
    if (flag == connflag::tunnel)
        return {QStringLiteral("cell_tower"), QStringLiteral("orange"), true, QStringLiteral("flag_tunnel")};
    if (flag == connflag::shell)
        return {QStringLiteral("terminal"), QStringLiteral("red"), true, QStringLiteral("flag_shell")};
    if (flag == connflag::callback)
        return {QStringLiteral("phone_callback"), QStringLiteral("orange"), true, QStringLiteral("flag_callback")};
    if (flag == QLatin1String("beacon"))
        return {QStringLiteral("flag"), QStringLiteral("orange"), true, QStringLiteral("flag_beacon")};
    return {QStringLiteral("flag"), QStringLiteral("orange"), true, {}};
}

QStringList legendFlags()
{
    // The order here is the legend's display order. "beacon" must match the literal that
    // connMarker tests for.
    return {connflag::shell, connflag::tunnel, connflag::callback, QStringLiteral("beacon")};
}

QString remoteEndpoint(const QString& addr, qint64 port)
{
    // A colon without a leading bracket marks a bare IPv6 address, so "2001:db8::17" with port 443
    // gives "[2001:db8::17]:443". An IPv4 address has no colon, and an address already in brackets
    // is left as it is.
    const bool bare6 = addr.contains(QLatin1Char(':')) && !addr.startsWith(QLatin1Char('['));
    const QString host = bare6 ? QLatin1Char('[') + addr + QLatin1Char(']') : addr;
    return host + QLatin1Char(':') + QString::number(port);
}

bool headerShowsPid(bool hasPid, qint64 pid, const QString& detail)
{
    // When hasPid is false, the && skips parsing the detail entirely.
    return hasPid && headerShowsPid(hasPid, pid, DetailFields::build(detail));
}

bool headerShowsPid(bool hasPid, qint64 pid, const QList<DetailCard>& cards)
{
    if (!hasPid)
        return false;
    const QString shown = QString::number(pid);
    for (const DetailCard& card : cards) {
        // The match needs the exact decimal text. A PID field reading "0042" does not equal "42",
        // so the header would still show the id.
        if (card.kind == DetailCard::Kind::field && card.key == QLatin1String("PID") && card.text == shown)
            return false;
    }
    return true;
}

QString connStateTone(const QString& state)
{
    // The comparison is exact and case-sensitive, so any other spelling gets the faint tone.
    return state == QLatin1String("ESTABLISHED") ? QStringLiteral("blue") : QStringLiteral("textFaint");
}

QList<PresetChip> presetChips()
{
    // The list order is the order in which the chips are displayed.
    return {
        {QStringLiteral("Monitor"), QStringLiteral("monitor"), QStringLiteral("visibility"), QStringLiteral("blue")},
        {QStringLiteral("Balanced"), QStringLiteral("balanced"), QStringLiteral("shield"), QStringLiteral("green")},
        {QStringLiteral("Aggressive"), QStringLiteral("aggressive"), QStringLiteral("gpp_maybe"), QStringLiteral("orange")},
        {QStringLiteral("Enterprise"), QStringLiteral("enterprise"), QStringLiteral("security"), QStringLiteral("red")},
    };
}

QString presetDescKey(const QString& current)
{
    // Names are compared case-sensitively, so any other name, including a different letter case,
    // maps to desc_custom.
    if (current == QLatin1String("Monitor"))
        return QStringLiteral("desc_monitor");
    if (current == QLatin1String("Balanced"))
        return QStringLiteral("desc_balanced");
    if (current == QLatin1String("Aggressive"))
        return QStringLiteral("desc_aggressive");
    if (current == QLatin1String("Enterprise"))
        return QStringLiteral("desc_enterprise");
    return QStringLiteral("desc_custom");
}

PushLook pushLook(const QString& status, bool enabled)
{
    // An empty or unknown status shows the idle send look, whose tone is dimmed when pushes are
    // disabled.
    if (status == QLatin1String("sending"))
        return {QStringLiteral("sending"), QStringLiteral("hourglass_empty"), QStringLiteral("textDim"), QString()};
    if (status == QLatin1String("ok"))
        return {QStringLiteral("sent_check_phone"), QStringLiteral("check_circle"), QStringLiteral("green"),
                QStringLiteral("green")};
    if (status == QLatin1String("fail"))
        return {QStringLiteral("test_failed"), QStringLiteral("error"), QStringLiteral("red"), QStringLiteral("red")};
    return {QStringLiteral("send_test_push"), QStringLiteral("send"),
            enabled ? QStringLiteral("text") : QStringLiteral("textFaint"), QString()};
}

bool pushTappable(const QString& status, bool enabled)
{
    // Sending is blocked only while a send is in progress or pushes are disabled. After "ok" or
    // "fail", a tap sends again.
    return enabled && status != QLatin1String("sending");
}

} // namespace tarnwick::view
