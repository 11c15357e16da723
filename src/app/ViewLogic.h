// SPDX-License-Identifier: MIT
#pragma once

#include "DetailFields.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace tarnwick {

// The screens' rules for QML: formatting, looks by state, visibility of the
// settings rows and the small input rules of the stateful rows. Stateless;
// every function forwards to the tested core functions. Severities and
// sources are passed as their enum positions (as DashboardState gives
// them); colours come back as tone names ("red", "textFaint") to be looked
// up on FW.
class ViewLogic : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // "Consolas" where installed, else the platform's fixed-width font.
    Q_PROPERTY(QString monoFamily READ monoFamily CONSTANT)

public:
    explicit ViewLogic(QObject* parent = nullptr);

    static QString monoFamily();

    Q_INVOKABLE static QString hhmm(const QDateTime& ts);
    Q_INVOKABLE static QString dialogStamp(const QDateTime& ts);
    Q_INVOKABLE static QString sizeText(qint64 bytes);

    Q_INVOKABLE static QString severityLabel(int severity);
    Q_INVOKABLE static QString severityTone(int severity);
    Q_INVOKABLE static QString sourceIcon(int source);
    Q_INVOKABLE static QString sourceKey(int source);

    // {icon, tone, titleKey, subtitle}; worst is -1 for none, engineState an
    // EngineState, `note` why the last start failed (empty when it did not).
    Q_INVOKABLE static QVariantMap hero(int worst, int engineState, const QString& lookedAt, const QString& note,
                                        bool turkish);
    Q_INVOKABLE static QString riskTone(qint64 risk);
    Q_INVOKABLE static QString caption(const QString& text);

    Q_INVOKABLE static bool settingsRowShown(int row, const QString& intensity, bool gameModeEnabled,
                                             bool autoResponseEnabled, bool autoKillOnCritical);
    Q_INVOKABLE static qint64 stepperNext(qint64 value, qint64 min, qint64 max, qint64 step, bool up);
    Q_INVOKABLE static bool gameNameSubmittable(const QString& typed);
    // The field's new text, or null to leave it.
    Q_INVOKABLE static QVariant topicFollow(const QString& topic, const QString& fieldText, bool userPlaced);
    Q_INVOKABLE static bool topicSet(const QString& topic);

    Q_INVOKABLE static QString engineStatusKey(int engineState);
    // Why the last start or stop failed (`outcome` an EngineCommandResult
    // outcome, -1 for none): one sentence in the language, or empty.
    Q_INVOKABLE static QString commandProblem(int outcome, const QString& detail, bool failedStart, bool turkish);
    // "Could not read <file>" for a file that could not be read, "<n>
    // unreadable entries of <file> left out" for skipped entries, else empty.
    // What the window answers after a start or stop the user asked for:
    // {ok, key, args}, worded by answerText in the language of the moment.
    static QVariantMap commandAnswer(int outcome, const QString& detail, bool start, bool running);
    // A text key with its %1, %2... filled in.
    Q_INVOKABLE static QString answerText(const QString& key, const QStringList& args, bool turkish);
    Q_INVOKABLE static QString readProblem(const QString& fileName, bool unreadable, int skipped, bool turkish);
    // The line under the feed's search field for DashboardState.search
    // ({active, text, busy, matched, shown}); empty while no search is on.
    Q_INVOKABLE static QString searchStatus(const QVariantMap& search, bool turkish);
    // The configuration banner's text for a SettingsModel::Problem, or empty.
    Q_INVOKABLE static QString configProblem(int problem, const QString& file, const QString& error,
                                             const QString& keptCopy, bool turkish);
    // {label, icon, accent, spinner, tappable}
    Q_INVOKABLE static QVariantMap engineButton(bool running, bool busy);
    // {shown, value, tone}
    Q_INVOKABLE static QVariantMap tabBadge(int tab, int connCount, int suspiciousCount, int quarantineCount);
    // {icon, tone, large, legendKey}
    Q_INVOKABLE static QVariantMap connMarker(const QString& flag);
    // [{flag, icon, tone, key}]: the flags the connections legend explains.
    Q_INVOKABLE static QVariantList flagLegend();
    Q_INVOKABLE static QString remoteEndpoint(const QString& addr, qint64 port);
    Q_INVOKABLE static bool headerShowsPid(bool hasPid, qint64 pid, const QString& detail);
    // The same given the cards of detailCards() or of the alert model.
    Q_INVOKABLE static bool headerShowsPidIn(bool hasPid, qint64 pid, const QVariantList& cards);
    Q_INVOKABLE static QString connStateTone(const QString& state);
    // [{preset, key, icon, tone}] in chip order.
    Q_INVOKABLE static QVariantList presetChips();
    Q_INVOKABLE static QString presetDescKey(const QString& current);
    // {key, icon, tone, borderTone}
    Q_INVOKABLE static QVariantMap pushLook(const QString& status, bool enabled);
    Q_INVOKABLE static bool pushTappable(const QString& status, bool enabled);

    // [{kind: "paragraph"|"field"|"action"|"mitre", text, key, caption,
    //   rating, ratingShown, ratingTone}]
    Q_INVOKABLE static QVariantList detailCards(const QString& detail);
    // The same form for cards built elsewhere (from a finding's record).
    static QVariantList cardList(const QList<DetailCard>& cards);
    // The first line of a detail text (all of it without a line feed).
    Q_INVOKABLE static QString firstLine(const QString& detail);
};

} // namespace tarnwick
