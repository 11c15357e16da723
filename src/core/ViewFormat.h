// SPDX-License-Identifier: MIT
#pragma once

#include "Alert.h"
#include "DetailFields.h"
#include "EngineState.h"
#include "GuardConfig.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The rules of the dashboard's screens that are not layout: how values are
// written, which colour and icon stand for what, which settings rows exist.
// Colours are named by tone: a palette role ("text", "textDim", "textFaint")
// or an accent ("green", "orange", "red", "amber", "blue", "grey"); the
// screens resolve the name against the current theme.
namespace tarnwick::view {

// "09:05": hour and minute on the 24-hour clock of the (local) time.
QString hhmm(const QDateTime& ts);
// "14:05 · 3/3": the clock text, a middle dot, day/month without padding.
QString dialogStamp(const QDateTime& ts);
// "1023 B", "2 KB", "1.3 MB" (halves away from zero; no GB step).
QString sizeText(qint64 bytes);

// "CRITICAL", "HIGH", "MEDIUM", "LOW", "INFO", in every language.
QString severityLabel(Severity s);
// The accent of a severity: "red", "orange", "amber", "blue", "grey".
QString severityTone(Severity s);

// Material Icons ligature of a sentinel ("lan", "memory", ...).
QString sourceIcon(Source s);
// The text key of a sentinel's name ("Network", "DNS", ...).
QString sourceKey(Source s);

// The looks of the status hero, tested in this order.
enum class HeroKind { notInstalled, starting, offline, threat, watch, protectedState };
struct HeroLook {
    HeroKind kind;
    QString icon;
    QString tone;
    QString titleKey;
    QString subtitle;   // already in the chosen language
    bool operator==(const HeroLook&) const = default;
};
HeroLook heroLook(std::optional<Severity> worst, bool running, bool turkish);
// The same with the engine's whole state: not installed names the path looked
// at, starting says so, and a stopped engine shows `stoppedNote` (why the
// last start failed, already worded) when there is one.
HeroLook heroLook(std::optional<Severity> worst, EngineState engine, const QString& lookedAt,
                  const QString& stoppedNote, bool turkish);

// Tone of the peak risk value: 70+ red, 40+ orange, 15+ amber, else green.
QString riskTone(qint64 risk);

// Language-independent upper case: "Çalışma süresi" -> "ÇALIŞMA SÜRESI".
QString caption(const QString& text);

// Rows of the settings list (numbered 1 to 24 in list order) that exist for
// this configuration.
bool settingsRowShown(int row, const GuardConfig& config);
QList<int> settingsRows(const GuardConfig& config);
// The same from the few values that decide it.
bool settingsRowShown(int row, const QString& intensity, bool gameModeEnabled, bool autoResponseEnabled,
                      bool autoKillOnCritical);

// The value a stepper reports for one press: value plus or minus step,
// clamped to [min, max]. A press at a bound reports the bound again.
qint64 stepperNext(qint64 value, qint64 min, qint64 max, qint64 step, bool up);

// Whether a typed game name is submitted at all (anything but blank).
bool gameNameSubmittable(const QString& typed);
// The new game list after adding a typed name: trimmed and lower-cased,
// appended when new. nullopt when nothing is to be saved.
std::optional<QStringList> gameListAdd(const QStringList& games, const QString& typed);
// The game list without every entry equal to the name.
QStringList gameListRemove(const QStringList& games, const QString& name);

// What the phone-topic field shows after the configured topic changed:
// the new text, or nullopt to leave the field as it is. `userPlaced` tells
// that the user has put the cursor in the field since the program last set
// its text.
std::optional<QString> topicFollow(const QString& topic, const QString& fieldText, bool userPlaced);
// The topic as stored: surrounding white space removed.
QString topicStored(const QString& typed);

// A threat notification's body, short and private: the finding's title,
// then "Program: …" and "Action: …" when the detail names them. Never the
// command line, the environment or any other line of the detail; every
// part one line, shown as text (visible escapes) and cut at `maxPart`.
QString notificationBody(const Alert& alert, qsizetype maxPart = 80);
// The image a threat notification carries: red for critical, orange for
// high (resource paths of the panel).
QString notificationImage(Severity s);

// The top bar's engine status text key.
QString engineStatusKey(EngineState engine);
// The tray icon's three looks: protected (an engine runs, no threat),
// protection off (no engine runs), threat (a high or critical finding in the
// last 30 minutes, whether or not an engine runs).
enum class TrayLook { protectedState, off, threat };
TrayLook trayLook(EngineState engine, bool alerting);
// The tray icon's tooltip: the threat while the icon alerts, and always
// whether protection is on ("protected" only while an engine runs). Fixed
// English.
QString trayToolTip(EngineState engine, bool alerting);
// Which engine action the tray's menu offers: only the one that applies
// (none while a start is under way).
struct TrayActions {
    bool start;
    bool stop;
    bool operator==(const TrayActions&) const = default;
};
TrayActions trayActions(EngineState engine);

struct EngineButtonLook {
    QString label;      // fixed English text
    QString icon;       // leading glyph; empty while the spinner shows
    bool accent;        // green tint and outline (otherwise neutral)
    bool spinner;
    bool tappable;
    bool operator==(const EngineButtonLook&) const = default;
};
EngineButtonLook engineButtonLook(bool running, bool busy);

// The badge of a tab of the tab row; `shown` false means no badge.
struct TabBadge {
    bool shown;
    qint64 value;
    QString tone;
    bool operator==(const TabBadge&) const = default;
};
TabBadge tabBadge(int tab, qint64 connCount, qint64 suspiciousCount, qint64 quarantineCount);

// Marker of a connection by its flag: icon, tone, whether it is large, and
// the key of the flag's line in the legend (empty for "ok" and for flags
// the panel does not know). A flagged connection is never drawn fainter
// than an unflagged one: shells red, every other flag orange.
struct ConnMarker {
    QString icon;
    QString tone;
    bool large;
    QString legendKey;
    bool operator==(const ConnMarker&) const = default;
};
ConnMarker connMarker(const QString& flag);
// The flags the legend explains, in its order.
QStringList legendFlags();
// "203.0.113.7:443", "[2001:db8::17]:443": an IPv6 address is bracketed so
// that its port stands apart.
QString remoteEndpoint(const QString& addr, qint64 port);

// Whether the dialog's header names the process id: only when the detail
// text does not already carry it as a PID field of the same value.
bool headerShowsPid(bool hasPid, qint64 pid, const QString& detail);
// The same given the dialog's cards.
bool headerShowsPid(bool hasPid, qint64 pid, const QList<DetailCard>& cards);
QString connStateTone(const QString& state);

// Protection level chips: preset name, text key, icon, tone.
struct PresetChip {
    QString preset;
    QString key;
    QString icon;
    QString tone;
};
QList<PresetChip> presetChips();
QString presetDescKey(const QString& current);

// Looks of the test-push button by status ("", "sending", "ok", "fail").
struct PushLook {
    QString key;
    QString icon;
    QString tone;
    QString borderTone;   // empty: neutral border
    bool operator==(const PushLook&) const = default;
};
PushLook pushLook(const QString& status, bool enabled);
// Whether a tap starts a send.
bool pushTappable(const QString& status, bool enabled);

} // namespace tarnwick::view
