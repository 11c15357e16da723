// SPDX-License-Identifier: MIT
#pragma once

#include "Alert.h"
#include "FindingRecord.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace tarnwick {

// One card of the alert detail dialog.
struct DetailCard {
    enum class Kind { paragraph, field, action, mitre };

    Kind kind = Kind::paragraph;
    // paragraph: the joined loose lines; field: the value; action: what the
    // engine did; mitre: the technique.
    QString text;
    // field only: the key as written ("Process") and its caption ("PROCESS").
    QString key;
    QString caption;
    // mitre only: the rating as written ("CVSS 8.8 High"), the rating as shown
    // (without "CVSS": "8.8 High") and the colour name of the rating box
    // ("red", "orange", "amber" or "textDim"). Empty rating: no rating box.
    QString rating;
    QString ratingShown;
    QString ratingTone;

    bool operator==(const DetailCard&) const = default;
};

// Turns the engine's free-form detail text into cards: labelled fields for
// the known "Key: value" lines, an action card, a MITRE ATT&CK card, and
// paragraphs for everything else. Every non-blank line ends up in a card.
class DetailFields {
public:
    static QList<DetailCard> build(const QString& detail);
    // The cards of a finding's record: its summary, process, path, notes,
    // actions and technique each where their field says, whatever the text
    // looks like (a program called "Action: …" is a process name). `pid` is
    // the alert's, for a record without a process.
    static QList<DetailCard> build(const FindingRecord& record, std::optional<qint64> pid);
    // From the record when the alert has one, else from its detail text.
    static QList<DetailCard> build(const Alert& alert);

    // "Process", "Path", "Detection", "Location", "Entry", "Service", "PID",
    // "Cmdline"; case-sensitive.
    static bool isKnownKey(QStringView key);
    // Unicode White_Space and the byte-order mark trimmed from both ends.
    static QString trim(QStringView text);
    // "red" for a rating naming Critical, else "orange" for High, else "amber"
    // for Medium, else "textDim" (case-sensitive substring tests).
    static QString ratingTone(QStringView rating);
};

} // namespace tarnwick
