// SPDX-License-Identifier: MIT
#include "DetailFields.h"

#include <QStringList>

#include <array>

namespace tarnwick {

namespace {

// Code points with the Unicode White_Space property, plus U+FEFF.
bool isTrimmable(char16_t c)
{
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

constexpr std::array<QStringView, 8> knownKeys{
    u"Process", u"Path", u"Detection", u"Location", u"Entry", u"Service", u"PID", u"Cmdline"};

constexpr QStringView mitrePrefix = u"MITRE ATT&CK";
constexpr QStringView mitreLabel = u"MITRE ATT&CK:";
constexpr QStringView actionPrefix = u"Action:";
constexpr QChar middleDot = QChar(0x00B7);
// The text before the first colon may be at most this long.
constexpr qsizetype maxKeyLength = 23;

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
    shown.remove(QStringLiteral("CVSS"));
    card.ratingShown = DetailFields::trim(shown);
    return card;
}

} // namespace

QString DetailFields::trim(QStringView text)
{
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
    if (rating.contains(u"Critical"))
        return QStringLiteral("red");
    if (rating.contains(u"High"))
        return QStringLiteral("orange");
    if (rating.contains(u"Medium"))
        return QStringLiteral("amber");
    return QStringLiteral("textDim");
}

QList<DetailCard> DetailFields::build(const QString& detail)
{
    QList<DetailCard> cards;
    QStringList loose;

    auto flushLoose = [&] {
        if (loose.isEmpty())
            return;
        DetailCard card;
        card.kind = DetailCard::Kind::paragraph;
        card.text = loose.join(QLatin1Char(' '));
        cards.append(card);
        loose.clear();
    };

    const QStringList pieces = detail.split(QLatin1Char('\n'));
    for (const QString& piece : pieces) {
        const QString line = trim(piece);
        if (line.isEmpty())
            continue;

        if (line.startsWith(mitrePrefix)) {
            flushLoose();
            cards.append(mitreCard(line));
            continue;
        }
        if (line.startsWith(actionPrefix)) {
            flushLoose();
            DetailCard card;
            card.kind = DetailCard::Kind::action;
            card.text = trim(QStringView(line).sliced(actionPrefix.size()));
            cards.append(card);
            continue;
        }
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon >= 1 && colon <= maxKeyLength) {
            const QString key = trim(QStringView(line).first(colon));
            const QString value = trim(QStringView(line).sliced(colon + 1));
            if (!value.isEmpty() && isKnownKey(key)) {
                flushLoose();
                DetailCard card;
                card.kind = DetailCard::Kind::field;
                card.key = key;
                card.caption = key.toUpper();
                card.text = value;
                cards.append(card);
                continue;
            }
        }
        loose.append(line);
    }
    flushLoose();
    return cards;
}

} // namespace tarnwick
