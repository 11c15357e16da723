// SPDX-License-Identifier: MIT
#include "DetailFields.h"

#include <QStringList>

#include <array>

namespace tarnwick {

namespace {

// Code points with the Unicode White_Space property, plus U+FEFF.
bool isTrimmable(char16_t c)
{
    // The ranges U+2000 to U+200A are handled in the default branch. Everything else, including
    // ordinary letters, is kept.
    switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Compared exactly and case-sensitively by isKnownKey; "process" is not a key.
constexpr std::array<QStringView, 8> knownKeys{
    u"Process", u"Path", u"Detection", u"Location", u"Entry", u"Service", u"PID", u"Cmdline"};

constexpr QStringView mitrePrefix = u"MITRE ATT&CK";
constexpr QStringView mitreLabel = u"MITRE ATT&CK:";
constexpr QStringView actionPrefix = u"Action:";
constexpr QChar middleDot = QChar(0x00B7);
// The text before the first colon may be at most this long.
constexpr qsizetype maxKeyLength = 23;

// Removes the first "MITRE ATT&CK:" label and splits the rest at middle dots: the first piece is
// the technique, the second is the rating, and any further pieces are dropped. For example, "MITRE
// ATT&CK: X Name · CVSS 8.8 High" gives the text "X Name", the rating "CVSS 8.8 High", "8.8 High"
// as shown, and the tone "orange".
DetailCard mitreCard(const QString& line)
{
    QString rest = line;
    const qsizetype at = rest.indexOf(mitreLabel);
    if (at >= 0)
        rest.remove(at, mitreLabel.size());
    rest = DetailFields::trim(rest);

    const QStringList pieces = rest.split(middleDot);
    DetailCard card;
    card.kind = DetailCard::Kind::mitre;
    card.text = DetailFields::trim(pieces.value(0));
    if (pieces.size() >= 2)
        card.rating = DetailFields::trim(pieces.at(1));
    card.ratingTone = DetailFields::ratingTone(card.rating);
    QString shown = card.rating;
    // Every occurrence of "CVSS" is removed, and the result is then trimmed.
    shown.remove(QStringLiteral("CVSS"));
    card.ratingShown = DetailFields::trim(shown);
    return card;
}

} // namespace

QString DetailFields::trim(QStringView text)
{
    // Works on UTF-16 units from both ends; a text made only of trimmable characters gives an
    // empty string.
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmable(text[begin].unicode()))
        ++begin;
    while (end > begin && isTrimmable(text[end - 1].unicode()))
        --end;
    return text.sliced(begin, end - begin).toString();
}

bool DetailFields::isKnownKey(QStringView key)
{
    for (QStringView known : knownKeys) {
        if (key == known)
            return true;
    }
    return false;
}

QString DetailFields::ratingTone(QStringView rating)
{
    // The order decides mixed ratings: "Critical High" is red. The tests are case-sensitive, so
    // "high" falls through to "textDim".
    if (rating.contains(u"Critical"))
        return QStringLiteral("red");
    if (rating.contains(u"High"))
        return QStringLiteral("orange");
    if (rating.contains(u"Medium"))
        return QStringLiteral("amber");
    return QStringLiteral("textDim");
}

namespace {

// The cards in the making: loose lines wait and merge into one paragraph
// until the next card comes.
class CardColumn {
public:
    // Loose lines only wait here. Adding any card first flushes them into one paragraph, so the
    // paragraph keeps its place before the card that followed it.
    void loose(const QString& line) { m_loose.append(line); }
    void add(DetailCard card)
    {
        flush();
        m_cards.append(std::move(card));
    }
    QList<DetailCard> take()
    {
        flush();
        // Flushes the trailing loose lines first, then moves the cards out, leaving the column
        // empty.
        return std::move(m_cards);
    }

    // A "Key: value" line with a known key and a value as a field card.
    bool addField(const QString& line)
    {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        // The first colon must have a key before it and sit within 23 characters of the line's
        // start. For example, "Process: bash" passes with the colon at 7, while a long sentence
        // that contains a colon becomes a loose line.
        if (colon < 1 || colon > maxKeyLength)
            return false;
        const QString key = DetailFields::trim(QStringView(line).first(colon));
        const QString value = DetailFields::trim(QStringView(line).sliced(colon + 1));
        // Both sides are trimmed, so "Process : bash" gives the key "Process". A known key with an
        // empty value is refused and the line stays loose.
        if (value.isEmpty() || !DetailFields::isKnownKey(key))
            return false;
        addField(key, value);
        return true;
    }
    void addField(const QString& key, const QString& value)
    {
        DetailCard card;
        card.kind = DetailCard::Kind::field;
        card.key = key;
        // The caption is the key in capitals, for example "PID" for "PID" and "CMDLINE" for
        // "Cmdline".
        card.caption = key.toUpper();
        card.text = value;
        add(card);
    }
    void addAction(const QString& text)
    {
        DetailCard card;
        card.kind = DetailCard::Kind::action;
        card.text = text;
        add(card);
    }

private:
    void flush()
    {
        if (m_loose.isEmpty())
            return;
        DetailCard card;
        card.kind = DetailCard::Kind::paragraph;
        // Consecutive loose lines are joined with single spaces into one paragraph.
        card.text = m_loose.join(QLatin1Char(' '));
        m_cards.append(card);
        m_loose.clear();
    }

    QList<DetailCard> m_cards;
    QStringList m_loose;
};

} // namespace

// Each line is trimmed and blank lines are skipped; they do not end a paragraph. The tests run in
// order: MITRE prefix, then "Action:", then a known field, and anything else stays loose. For
// example, "Process: bash\nran from tmp\nAction: killed" gives a Process field, a "ran from tmp"
// paragraph and a "killed" action.
QList<DetailCard> DetailFields::build(const QString& detail)
{
    CardColumn column;
    const QStringList pieces = detail.split(QLatin1Char('\n'));
    for (const QString& piece : pieces) {
        const QString line = trim(piece);
        if (line.isEmpty())
            continue;
        if (line.startsWith(mitrePrefix))
            column.add(mitreCard(line));
        else if (line.startsWith(actionPrefix))
            column.addAction(trim(QStringView(line).sliced(actionPrefix.size())));
        else if (!column.addField(line))
            column.loose(line);
    }
    return column.take();
}

QList<DetailCard> DetailFields::build(const FindingRecord& record, std::optional<qint64> pid)
{
    // The same cards the engine's detail text gives, taken from the fields
    // themselves: what a program chose (its name, its command line, a
    // summary that quotes them) lands where its field says, whatever it
    // looks like.
    CardColumn column;
    // The summary goes in first as a loose line, so it becomes the paragraph ahead of the Process
    // field.
    if (const QString summary = trim(record.summary); !summary.isEmpty())
        column.loose(summary);
    const FindingProcess process = record.process.value_or(FindingProcess{});
    auto field = [&](const char* key, const QString& value) {
        if (const QString v = trim(value); !v.isEmpty())
            column.addField(QLatin1String(key), v);
    };
    field("Process", process.name);
    field("Path", record.path);
    // The record's own process pid wins; the alert's pid is used only when the process has none.
    if (const auto shownPid = process.pid ? process.pid : pid)
        field("PID", QString::number(*shownPid));
    // The argument list is joined with spaces; an empty list trims to nothing and adds no field.
    field("Cmdline", process.argv.join(QLatin1Char(' ')));
    // Notes are the engine's own "Key: value" lines: known keys become
    // fields, the rest paragraphs; never an action or a technique.
    for (const QString& note : record.notes) {
        const QString line = trim(note);
        if (!line.isEmpty() && !column.addField(line))
            column.loose(line);
    }
    for (const QString& action : record.actions)
        column.addAction(trim(action));
    if (!record.technique.isEmpty()) {
        DetailCard card;
        card.kind = DetailCard::Kind::mitre;
        // The technique and its name are joined by a space; an empty name leaves only the
        // technique after trimming.
        card.text = trim(record.technique + QLatin1Char(' ') + record.techniqueName);
        // Without a CVSS score the rating stays empty, so the tone is "textDim" and no rating box
        // is shown.
        if (record.cvss) {
            card.rating = cvssRating(*record.cvss);
            QString shown = card.rating;
            shown.remove(QStringLiteral("CVSS"));
            card.ratingShown = trim(shown);
        }
        card.ratingTone = ratingTone(card.rating);
        column.add(card);
    }
    return column.take();
}

QList<DetailCard> DetailFields::build(const Alert& alert)
{
    // A record wins over the detail text even when both are present.
    return alert.record ? build(*alert.record, alert.pid) : build(alert.detail);
}

} // namespace tarnwick
