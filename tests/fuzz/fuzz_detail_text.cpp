// SPDX-License-Identifier: MIT
// The detail text of a finding, split into the cards of the detail dialog.

#include "DetailFields.h"
#include "FuzzSupport.h"

using namespace tarnwick;

// Invalid UTF-8 bytes become replacement characters on decoding, so the builder always gets some
// text; each card it returns is then checked against the rule for its kind.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString detail = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QList<DetailCard> cards = DetailFields::build(detail);
    // Cards never outnumber lines: "a\nb" has one newline, so at most two cards.
    FUZZ_CHECK(cards.size() <= detail.count(QLatin1Char('\n')) + 1);
    for (const DetailCard& card : cards) {
        switch (card.kind) {
        case DetailCard::Kind::field:
            FUZZ_CHECK(DetailFields::isKnownKey(card.key) && !card.text.isEmpty());
            // A field card's caption is its key upper-cased.
            FUZZ_CHECK(card.caption == card.key.toUpper());
            break;
        case DetailCard::Kind::mitre:
            // The tone stored on a mitre card must equal the tone its rating maps to.
            FUZZ_CHECK(card.ratingTone == DetailFields::ratingTone(card.rating));
            break;
        case DetailCard::Kind::paragraph:
            FUZZ_CHECK(!card.text.isEmpty());
            break;
        case DetailCard::Kind::action:
            break;
        }
    }
    return 0;
}
