// SPDX-License-Identifier: MIT
#include "ViewLogic.h"

#include "Alert.h"
#include "DetailFields.h"
#include "EngineCommandResult.h"
#include "SettingsModel.h"
#include "Texts.h"
#include "ViewFormat.h"
#include "VisibleText.h"

#include <QFontDatabase>

namespace tarnwick {

namespace {

// An int from QML becomes a Severity by clamping it to the enum's first and last values, so a
// position below info reads as info and one above critical as critical.
Severity severityAt(int s)
{
    return Severity(std::clamp(s, int(Severity::info), int(Severity::critical)));
}

// Same clamping for engine states: anything below notInstalled or above running lands on that end.
EngineState engineAt(int s)
{
    return EngineState(std::clamp(s, int(EngineState::notInstalled), int(EngineState::running)));
}

// Same clamping for sources, between network and system.
Source sourceAt(int s)
{
    return Source(std::clamp(s, int(Source::network), int(Source::system)));
}

// Gives the kind string that QML switches on for a detail card.
QString kindName(DetailCard::Kind kind)
{
    switch (kind) {
    case DetailCard::Kind::field: return QStringLiteral("field");
    case DetailCard::Kind::action: return QStringLiteral("action");
    case DetailCard::Kind::mitre: return QStringLiteral("mitre");
    // Paragraph, and any value outside the listed kinds, falls out of the switch to the
    // "paragraph" default below.
    case DetailCard::Kind::paragraph: break;
    }
    return QStringLiteral("paragraph");
}

} // namespace

ViewLogic::ViewLogic(QObject* parent)
    : QObject(parent)
{
}

QString ViewLogic::monoFamily()
{
    // A function-local static is computed on the first call only, so a font installed later is not
    // picked up until restart. Consolas is taken by name where present; otherwise the platform's
    // fixed-width family is used.
    static const QString family = QFontDatabase::hasFamily(QStringLiteral("Consolas"))
        ? QStringLiteral("Consolas")
        : QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    return family;
}

QString ViewLogic::hhmm(const QDateTime& ts) { return view::hhmm(ts); }
QString ViewLogic::dialogStamp(const QDateTime& ts) { return view::dialogStamp(ts); }
QString ViewLogic::sizeText(qint64 bytes) { return view::sizeText(bytes); }
// The int parameters in these one-line forwards pass through the clamps above, so QML may hand any
// number.
QString ViewLogic::severityLabel(int severity) { return view::severityLabel(severityAt(severity)); }
QString ViewLogic::severityTone(int severity) { return view::severityTone(severityAt(severity)); }
QString ViewLogic::sourceIcon(int source) { return view::sourceIcon(sourceAt(source)); }
QString ViewLogic::sourceKey(int source) { return view::sourceKey(sourceAt(source)); }

QVariantMap ViewLogic::hero(int worst, int engineState, const QString& lookedAt, const QString& note, bool turkish)
{
    std::optional<Severity> w;
    // Only a non-negative worst is turned into a severity; -1 (or any negative) leaves the
    // optional empty, which heroLook reads as "no finding" rather than as info.
    if (worst >= 0)
        w = severityAt(worst);
    const view::HeroLook look = view::heroLook(w, engineAt(engineState), lookedAt, note, turkish);
    // The map keys are the property names QML reads; renaming one here breaks the binding
    // silently.
    return {{QStringLiteral("icon"), look.icon},
            {QStringLiteral("tone"), look.tone},
            {QStringLiteral("titleKey"), look.titleKey},
            {QStringLiteral("subtitle"), look.subtitle}};
}

QString ViewLogic::riskTone(qint64 risk) { return view::riskTone(risk); }
QString ViewLogic::caption(const QString& text) { return view::caption(text); }

bool ViewLogic::settingsRowShown(int row, const QString& intensity, bool gameModeEnabled, bool autoResponseEnabled,
                                 bool autoKillOnCritical)
{
    return view::settingsRowShown(row, intensity, gameModeEnabled, autoResponseEnabled, autoKillOnCritical);
}

qint64 ViewLogic::stepperNext(qint64 value, qint64 min, qint64 max, qint64 step, bool up)
{
    return view::stepperNext(value, min, max, step, up);
}

bool ViewLogic::gameNameSubmittable(const QString& typed) { return view::gameNameSubmittable(typed); }

QVariant ViewLogic::topicFollow(const QString& topic, const QString& fieldText, bool userPlaced)
{
    const std::optional<QString> next = view::topicFollow(topic, fieldText, userPlaced);
    // A null QVariant reaches QML as null, meaning "leave the field as it is"; any string, even an
    // empty one, replaces the field's text.
    return next ? QVariant(*next) : QVariant::fromValue(nullptr);
}

// A topic counts as set when its stored form is non-empty.
bool ViewLogic::topicSet(const QString& topic) { return !view::topicStored(topic).isEmpty(); }

QString ViewLogic::engineStatusKey(int engineState)
{
    return view::engineStatusKey(engineAt(engineState));
}

QString ViewLogic::commandProblem(int outcome, const QString& detail, bool failedStart, bool turkish)
{
    using Outcome = EngineCommandResult::Outcome;
    // A negative outcome means no command failed, so no banner text.
    if (outcome < 0)
        return {};
    const auto text = [turkish](const char* key) { return texts::lookup(QString::fromLatin1(key), turkish); };
    // The detail text, when there is one, wins over the outcome's own message. For example, failed
    // with an empty detail gives the message of EngineCommandResult{failed, ""}.
    const QString reason = detail.isEmpty() ? EngineCommandResult{Outcome(outcome), detail}.message() : detail;
    // A failed stop always gets the one stop sentence, whatever the outcome.
    if (!failedStart)
        return text("stop_failed").arg(reason);
    switch (Outcome(outcome)) {
    // Not-installed takes the raw detail, not the reason, so an empty detail leaves its place
    // empty.
    case Outcome::notInstalled: return text("start_not_installed").arg(detail);
    // The consent sentences take no argument.
    case Outcome::consentRefused: return text("start_consent_refused");
    case Outcome::consentDismissed: return text("start_consent_dismissed");
    case Outcome::exitedAtOnce: return text("start_exited").arg(reason);
    default: break;
    }
    return text("start_failed").arg(reason);
}

// Returns a key with arguments instead of finished text so that answerText can word it in
// whichever language is current when it is shown.
QVariantMap ViewLogic::commandAnswer(int outcome, const QString& detail, bool start, bool running)
{
    using Outcome = EngineCommandResult::Outcome;
    const EngineCommandResult result{Outcome(outcome), detail};
    const QString reason = detail.isEmpty() ? result.message() : detail;
    const auto answer = [](bool ok, const char* key, QStringList args = {}) {
        return QVariantMap{{QStringLiteral("ok"), ok},
                           {QStringLiteral("key"), QString::fromLatin1(key)},
                           {QStringLiteral("args"), args}};
    };
    switch (Outcome(outcome)) {
    case Outcome::started:
    case Outcome::alreadyRunning:
        return answer(true, "answer_started");
    case Outcome::launched: // handed to the system: what shows now is what it came to
        // For a launched command, the answer is judged by what `running` shows now. A start with
        // running true gives answer_started, a start with running false answer_start_handed. A
        // stop with running true gives answer_stop_handed, a stop with running false
        // answer_stopped. All four count as ok.
        if (start)
            return running ? answer(true, "answer_started") : answer(true, "answer_start_handed");
        return running ? answer(true, "answer_stop_handed") : answer(true, "answer_stopped");
    case Outcome::stopped:
        return answer(true, "answer_stopped");
    case Outcome::notRunning:
        return answer(true, "answer_none_running");
    // As in commandProblem, not-installed passes the detail itself rather than the reason.
    case Outcome::notInstalled: return answer(false, "start_not_installed", {detail});
    // The consent refusals are the only failures with separate start and stop keys besides the
    // generic failed key.
    case Outcome::consentRefused: return answer(false, start ? "start_consent_refused" : "stop_consent_refused");
    case Outcome::consentDismissed:
        return answer(false, start ? "start_consent_dismissed" : "stop_consent_dismissed");
    case Outcome::exitedAtOnce: return answer(false, "start_exited", {reason});
    case Outcome::failed: break;
    }
    // Reached by failed and by any int that matches no outcome, since the switch has no default.
    return answer(false, start ? "start_failed" : "stop_failed", {reason});
}

QString ViewLogic::answerText(const QString& key, const QStringList& args, bool turkish)
{
    // One pass over the text: a place is filled once, so an argument that
    // holds "%2" (a file name may) stays as it is. Places the text does not
    // have are left out (a success needs none).
    const QString text = texts::lookup(key, turkish);
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Only a single digit 1 to 9 is a place, and only when an argument exists for it. For
        // example, "Found %1 in %2" with {"3", "x%2"} gives "Found 3 in x%2". With one argument,
        // "%2" is copied as the two characters it is. "%10" becomes argument one followed by "0".
        if (c == QLatin1Char('%') && i + 1 < text.size() && text.at(i + 1) >= QLatin1Char('1')
            && text.at(i + 1) <= QLatin1Char('9') && text.at(i + 1).unicode() - '1' < args.size()) {
            out += args.at(text.at(i + 1).unicode() - '1');
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

QString ViewLogic::searchStatus(const QVariantMap& search, bool turkish)
{
    // An empty or missing map reads as inactive, since a missing key gives an invalid QVariant
    // whose toBool is false.
    if (!search.value(QStringLiteral("active")).toBool())
        return {};
    // What the user typed, as one line of visible text.
    const QString text = visible::line(search.value(QStringLiteral("text")).toString());
    // Busy wins over the counts, which may still be from an earlier search.
    if (search.value(QStringLiteral("busy")).toBool())
        return answerText(QStringLiteral("feed_searching"), {text}, turkish);
    const qint64 matched = search.value(QStringLiteral("matched")).toLongLong();
    const qint64 shown = search.value(QStringLiteral("shown")).toLongLong();
    if (matched == 0)
        return answerText(QStringLiteral("feed_search_none"), {text}, turkish);
    if (matched == 1)
        return answerText(QStringLiteral("feed_search_found_one"), {text}, turkish);
    // Only part of the matches are listed. For example, matched 250 and shown 100 give
    // feed_search_newest with "100", "250" and the text.
    if (shown < matched)
        return answerText(QStringLiteral("feed_search_newest"), {QString::number(shown), QString::number(matched), text},
                          turkish);
    return answerText(QStringLiteral("feed_search_found"), {QString::number(matched), text}, turkish);
}

QString ViewLogic::readProblem(const QString& fileName, bool unreadable, int skipped, bool turkish)
{
    // An unreadable file wins over any skip count.
    if (unreadable)
        return texts::lookup(QStringLiteral("could_not_read"), turkish).arg(fileName);
    // One skipped entry gets the singular sentence with only the file name.
    if (skipped == 1)
        return texts::lookup(QStringLiteral("entries_skipped_one"), turkish).arg(fileName);
    // The chained arg() fills the lowest-numbered place first: the count goes into %1, the file
    // name into %2.
    if (skipped > 0)
        return texts::lookup(QStringLiteral("entries_skipped"), turkish).arg(skipped).arg(fileName);
    // Zero or a negative count gives no text.
    return {};
}

QString ViewLogic::configProblem(int problem, const QString& file, const QString& error, const QString& keptCopy,
                                 bool turkish)
{
    using Problem = SettingsModel::Problem;
    switch (Problem(problem)) {
    // The multi-argument arg() fills %1, %2 and so on in the order given.
    case Problem::unreadable: return texts::lookup(QStringLiteral("config_unreadable"), turkish).arg(file, error);
    case Problem::kept: return texts::lookup(QStringLiteral("config_kept"), turkish).arg(file, error, keptCopy);
    case Problem::notSaved: return texts::lookup(QStringLiteral("config_not_saved"), turkish).arg(error);
    // none, and any int outside the listed problems, leaves the banner empty.
    case Problem::none: break;
    }
    return {};
}

QVariantMap ViewLogic::engineButton(bool running, bool busy)
{
    const view::EngineButtonLook look = view::engineButtonLook(running, busy);
    return {{QStringLiteral("label"), look.label},
            {QStringLiteral("icon"), look.icon},
            {QStringLiteral("accent"), look.accent},
            {QStringLiteral("spinner"), look.spinner},
            {QStringLiteral("tappable"), look.tappable}};
}

QVariantMap ViewLogic::tabBadge(int tab, int connCount, int suspiciousCount, int quarantineCount)
{
    const view::TabBadge badge = view::tabBadge(tab, connCount, suspiciousCount, quarantineCount);
    // The badge value goes to QML as a string, already formatted.
    return {{QStringLiteral("shown"), badge.shown},
            {QStringLiteral("value"), QString::number(badge.value)},
            {QStringLiteral("tone"), badge.tone}};
}

QVariantMap ViewLogic::connMarker(const QString& flag)
{
    const view::ConnMarker m = view::connMarker(flag);
    return {{QStringLiteral("icon"), m.icon}, {QStringLiteral("tone"), m.tone}, {QStringLiteral("large"), m.large},
            {QStringLiteral("legendKey"), m.legendKey}};
}

// One entry per flag, in the order legendFlags gives them. The legend key is stored under "key"
// here, not "legendKey" as in connMarker.
QVariantList ViewLogic::flagLegend()
{
    QVariantList out;
    for (const QString& flag : view::legendFlags()) {
        const view::ConnMarker m = view::connMarker(flag);
        out.append(QVariantMap{{QStringLiteral("flag"), flag}, {QStringLiteral("icon"), m.icon},
                               {QStringLiteral("tone"), m.tone}, {QStringLiteral("key"), m.legendKey}});
    }
    return out;
}

QString ViewLogic::remoteEndpoint(const QString& addr, qint64 port) { return view::remoteEndpoint(addr, port); }

bool ViewLogic::headerShowsPid(bool hasPid, qint64 pid, const QString& detail)
{
    return view::headerShowsPid(hasPid, pid, detail);
}

// Hides the header's PID when a field card keyed "PID" already shows the same decimal text. For
// example, pid 4321 with a card {field, PID, "4321"} gives false. A card text of "04321" does not
// match, so the header still shows it.
bool ViewLogic::headerShowsPidIn(bool hasPid, qint64 pid, const QVariantList& cards)
{
    // Without a pid there is nothing to show in the header.
    if (!hasPid)
        return false;
    const QString shown = QString::number(pid);
    for (const QVariant& v : cards) {
        const QVariantMap card = v.toMap();
        if (card.value(QStringLiteral("kind")).toString() == QLatin1String("field")
            && card.value(QStringLiteral("key")).toString() == QLatin1String("PID")
            && card.value(QStringLiteral("text")).toString() == shown)
            return false;
    }
    return true;
}

QString ViewLogic::connStateTone(const QString& state) { return view::connStateTone(state); }

// The chip order of view::presetChips is kept, since QML lays them out in list order.
QVariantList ViewLogic::presetChips()
{
    QVariantList out;
    for (const view::PresetChip& chip : view::presetChips()) {
        out.append(QVariantMap{{QStringLiteral("preset"), chip.preset},
                               {QStringLiteral("key"), chip.key},
                               {QStringLiteral("icon"), chip.icon},
                               {QStringLiteral("tone"), chip.tone}});
    }
    return out;
}

QString ViewLogic::presetDescKey(const QString& current) { return view::presetDescKey(current); }

QVariantMap ViewLogic::pushLook(const QString& status, bool enabled)
{
    const view::PushLook look = view::pushLook(status, enabled);
    return {{QStringLiteral("key"), look.key},
            {QStringLiteral("icon"), look.icon},
            {QStringLiteral("tone"), look.tone},
            {QStringLiteral("borderTone"), look.borderTone}};
}

bool ViewLogic::pushTappable(const QString& status, bool enabled) { return view::pushTappable(status, enabled); }

QVariantList ViewLogic::detailCards(const QString& detail)
{
    // Parses the detail text into cards, then flattens them the same way cards from a finding's
    // record are flattened.
    return cardList(DetailFields::build(detail));
}

QVariantList ViewLogic::cardList(const QList<DetailCard>& cards)
{
    QVariantList out;
    for (const DetailCard& card : cards) {
        // Every card gets all seven keys whatever its kind, so QML delegates can read any of them
        // without checking.
        out.append(QVariantMap{{QStringLiteral("kind"), kindName(card.kind)},
                               {QStringLiteral("text"), card.text},
                               {QStringLiteral("key"), card.key},
                               {QStringLiteral("caption"), card.caption},
                               {QStringLiteral("rating"), card.rating},
                               {QStringLiteral("ratingShown"), card.ratingShown},
                               {QStringLiteral("ratingTone"), card.ratingTone}});
    }
    return out;
}

QString ViewLogic::firstLine(const QString& detail)
{
    // Only '\n' splits: "a\r\nb" gives "a\r". A leading line feed gives an empty string, and text
    // without one comes back whole.
    const qsizetype nl = detail.indexOf(QLatin1Char('\n'));
    return nl < 0 ? detail : detail.left(nl);
}

} // namespace tarnwick
