// SPDX-License-Identifier: MIT
#include "rules/files/SigmaDetection.h"

#include <yaml-cpp/yaml.h>

#include <arpa/inet.h>

namespace tarnwick::engine {

namespace {

using Pattern = Detection::Pattern;
using FieldTest = Detection::FieldTest;
using CondNode = Detection::Node;

// Converts a yaml-cpp scalar to QString; QString::fromStdString reads the bytes as UTF-8.
QString text(const std::string& s)
{
    return QString::fromStdString(s);
}

// The 0-based line of a YAML node as yaml-cpp marks it, or -1 when the node carries no mark; every
// DetectionProblem line in this file comes from here.
int lineOf(const YAML::Node& n)
{
    const YAML::Mark m = n.Mark();
    return m.is_null() ? -1 : m.line;
}

// The dash characters a command-line flag may start with.
const QString kDashes = QStringLiteral("-/\u2013\u2014\u2015");

// The comparison a field's modifiers select; equals is the default, and a later comparison
// modifier in the key replaces an earlier one.
enum class Mode { equals, contains, startswith, endswith, re, cidr, exists, lt, lte, gt, gte };

// A rule value as a regular expression over the whole field: literal text,
// * and ? wildcards, backslash escapes of both and of itself.
QString globPattern(const QString& value, bool windash)
{
    // Builds only the body of the regular expression; patternsOf adds the contains, startswith and
    // endswith padding and anchors it. Example: `a\*b?` becomes `a\*b.`, so the escaped star stays
    // a literal star and the question mark matches any one character.
    QString out;
    // Every literal character passes through here so that, with windash, any of the five dash
    // characters in the value matches any of the others; e.g. `-enc` also matches `/enc`.
    auto literal = [&](QChar c) {
        if (windash && kDashes.contains(c))
            out += QStringLiteral("[-/\\x{2013}\\x{2014}\\x{2015}]");
        else
            out += QRegularExpression::escape(QString(c));
    };
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A backslash escapes only *, ? and another backslash; before any other character it stays
        // a literal backslash, so `C:\Windows` needs no doubling.
        if (c == QLatin1Char('\\') && i + 1 < value.size()
            && (value[i + 1] == QLatin1Char('*') || value[i + 1] == QLatin1Char('?') || value[i + 1] == QLatin1Char('\\'))) {
            literal(value[++i]);
        } else if (c == QLatin1Char('*')) {
            out += QStringLiteral(".*");
        } else if (c == QLatin1Char('?')) {
            out += QLatin1Char('.');
        } else {
            literal(c);
        }
    }
    return out;
}

// The value with its escapes taken out and its wildcards as plain text (the
// input of an encoding modifier).
QString plainValue(const QString& value)
{
    // Drops the backslash of each escape exactly as globPattern does, but keeps * and ? as plain
    // characters. Example: `a\*b\\c` becomes `a*b\c`, while `\x` stays `\x`.
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == QLatin1Char('\\') && i + 1 < value.size()
            && (value[i + 1] == QLatin1Char('*') || value[i + 1] == QLatin1Char('?') || value[i + 1] == QLatin1Char('\\')))
            ++i;
        out += value[i];
    }
    return out;
}

// The three forms a text takes inside base64 depending on its offset in
// the encoded data: the characters that depend on the text alone.
QStringList base64Offsets(const QByteArray& bytes)
{
    // Each shift puts that many zero bytes in front, encodes, then trims the characters that also
    // depend on the unknown neighbouring bytes.
    QStringList out;
    // Leading characters that mix padding bits with text bits: after one zero byte the first two
    // characters touch it; after two zero bytes the first three do, since bits 12 to 17 straddle
    // the boundary.
    static constexpr int kSkipStart[3] = {0, 2, 3};
    // Indexed by the padded length modulo 3: a last group of one byte ends in a partial character
    // plus "==" (drop 3), of two bytes in a partial character plus "=" (drop 2), of three bytes in
    // nothing partial.
    static constexpr int kDropEnd[3] = {0, 3, 2};
    for (int shift = 0; shift < 3; ++shift) {
        const QByteArray padded = QByteArray(shift, '\0') + bytes;
        const QString encoded = QString::fromLatin1(padded.toBase64());
        // For a 3-byte text: shift 0 keeps all 4 characters; shift 1 pads to 4 bytes and 8
        // characters and keeps 8-2-3=3; shift 2 pads to 5 bytes and 8 characters and keeps
        // 8-3-2=3.
        const int drop = kDropEnd[padded.size() % 3];
        const qsizetype len = encoded.size() - kSkipStart[shift] - drop;
        // A 1-byte text leaves no stable character at shifts 1 and 2; such a form is left out
        // rather than added empty, which under contains would match every field.
        if (len > 0)
            out << encoded.mid(kSkipStart[shift], len);
    }
    return out;
}

std::optional<QByteArray> addressBytes(const QString& text)
{
    // Yields 4 bytes for IPv4 or 16 for IPv6, in network order, so inNetwork can compare them bit
    // by bit; surrounding spaces are ignored.
    const QByteArray a = text.trimmed().toLatin1();
    // Sized for the larger IPv6 result; inet_pton returns 1 only when the text parses.
    unsigned char buf[16];
    if (::inet_pton(AF_INET, a.constData(), buf) == 1)
        return QByteArray(reinterpret_cast<const char*>(buf), 4);
    // Brackets, as in `[::1]`, are stripped only for the IPv6 attempt; IPv4 is tried on the
    // unstripped text first.
    QByteArray bare = a;
    if (bare.startsWith('[') && bare.endsWith(']'))
        bare = bare.mid(1, bare.size() - 2);
    if (::inet_pton(AF_INET6, bare.constData(), buf) == 1) {
        const QByteArray v6(reinterpret_cast<const char*>(buf), 16);
        // An IPv4 address mapped into IPv6 is that IPv4 address.
        if (v6.startsWith(QByteArray(10, '\0') + QByteArray("\xff\xff", 2)))
            return v6.mid(12);
        return v6;
    }
    // A hostname or empty text is no address, and a cidr test on it fails.
    return std::nullopt;
}

bool inNetwork(const QByteArray& addr, const QByteArray& net, int prefix)
{
    // An IPv4 address never lies in an IPv6 network or the reverse, since their byte lengths
    // differ.
    if (addr.size() != net.size())
        return false;
    // Compares the first `prefix` bits, most significant first. Example prefix 12: bits 0 to 7
    // check all of byte 0, bits 8 to 11 the top four bits of byte 1 (masks 0x80 down to 0x10).
    // Prefix 0 accepts every address of the same family.
    for (int bit = 0; bit < prefix; ++bit) {
        const int byte = bit / 8;
        const int mask = 0x80 >> (bit % 8);
        if ((addr[byte] & mask) != (net[byte] & mask))
            return false;
    }
    return true;
}

bool patternMatches(const Pattern& p, const QString& value)
{
    // Globs and regex patterns both run their compiled expression; globs were anchored to the
    // whole field by patternsOf, regex patterns were not and may match anywhere in it.
    switch (p.kind) {
    case Pattern::Kind::glob:
    case Pattern::Kind::regex:
        return p.re.match(value).hasMatch();
    case Pattern::Kind::cidr: {
        const auto addr = addressBytes(value);
        return addr && inNetwork(*addr, p.network, p.prefix);
    }
    case Pattern::Kind::less:
    case Pattern::Kind::lessEqual:
    case Pattern::Kind::greater:
    case Pattern::Kind::greaterEqual: {
        bool ok = false;
        // The field's text is trimmed and read as a double; a field that is not a number fails
        // every numeric comparison.
        const double v = value.trimmed().toDouble(&ok);
        if (!ok)
            return false;
        switch (p.kind) {
        case Pattern::Kind::less: return v < p.number;
        case Pattern::Kind::lessEqual: return v <= p.number;
        case Pattern::Kind::greater: return v > p.number;
        default: return v >= p.number;
        }
    }
    }
    // Reached only for a kind outside the switch; such a pattern matches nothing.
    return false;
}

// What the modifiers of one field ask for.
struct Modifiers {
    // Defaults to a whole-field, case-insensitive comparison.
    Mode mode = Mode::equals;
    // Every value, rather than any one of them, must match.
    bool all = false;
    // Turns off the case-insensitive default of glob comparisons.
    bool cased = false;
    // Set by `neq`: the test holds when none of the values match.
    bool negate = false;
    bool windash = false;
    enum class Encoding { none, base64, base64offset } encoding = Encoding::none;
    // Collected from the i, m and s modifiers; only the `re` comparison uses them.
    QRegularExpression::PatternOptions reOptions = QRegularExpression::NoPatternOption;
};

std::optional<Modifiers> parseModifiers(const QStringList& names, QString* why)
{
    // Names are compared lower-cased, so `Contains` and `contains` are the same modifier.
    Modifiers m;
    for (const QString& raw : names) {
        const QString name = raw.toLower();
        if (name == QLatin1String("all")) {
            m.all = true;
        } else if (name == QLatin1String("cased")) {
            m.cased = true;
        } else if (name == QLatin1String("neq")) {
            m.negate = true;
        } else if (name == QLatin1String("windash")) {
            m.windash = true;
        } else if (name == QLatin1String("contains")) {
            m.mode = Mode::contains;
        } else if (name == QLatin1String("startswith")) {
            m.mode = Mode::startswith;
        } else if (name == QLatin1String("endswith")) {
            m.mode = Mode::endswith;
        } else if (name == QLatin1String("re")) {
            m.mode = Mode::re;
        } else if (name == QLatin1String("i") || name == QLatin1String("m") || name == QLatin1String("s")) {
            // Order matters: `re|i` is accepted while `i|re` is rejected, because the mode is
            // checked at the moment the flag is read.
            if (m.mode != Mode::re) {
                *why = QStringLiteral("modifier '%1' only follows 're'").arg(raw);
                return std::nullopt;
            }
            m.reOptions |= name == QLatin1String("i")   ? QRegularExpression::CaseInsensitiveOption
                           : name == QLatin1String("m") ? QRegularExpression::MultilineOption
                                                        : QRegularExpression::DotMatchesEverythingOption;
        } else if (name == QLatin1String("cidr")) {
            m.mode = Mode::cidr;
        } else if (name == QLatin1String("exists")) {
            m.mode = Mode::exists;
        } else if (name == QLatin1String("lt")) {
            m.mode = Mode::lt;
        } else if (name == QLatin1String("lte")) {
            m.mode = Mode::lte;
        } else if (name == QLatin1String("gt")) {
            m.mode = Mode::gt;
        } else if (name == QLatin1String("gte")) {
            m.mode = Mode::gte;
        } else if (name == QLatin1String("base64")) {
            m.encoding = Modifiers::Encoding::base64;
        } else if (name == QLatin1String("base64offset")) {
            m.encoding = Modifiers::Encoding::base64offset;
        } else if (name == QLatin1String("utf16le") || name == QLatin1String("utf16be") || name == QLatin1String("utf16")
                   || name == QLatin1String("wide")) {
            *why = QStringLiteral("modifier '%1': the engine's records hold text, not UTF-16 bytes").arg(raw);
            return std::nullopt;
        } else if (name == QLatin1String("expand")) {
            *why = QStringLiteral("modifier 'expand': placeholders have no values on this engine");
            return std::nullopt;
        } else if (name == QLatin1String("fieldref")) {
            *why = QStringLiteral("modifier 'fieldref': comparing two fields is not supported");
            return std::nullopt;
        } else if (name == QLatin1String("minute") || name == QLatin1String("hour") || name == QLatin1String("day")
                   || name == QLatin1String("week") || name == QLatin1String("month") || name == QLatin1String("year")) {
            *why = QStringLiteral("modifier '%1': the records carry no date field").arg(raw);
            return std::nullopt;
        } else {
            *why = QStringLiteral("unknown modifier '%1'").arg(raw);
            // Each modifier the engine cannot honour, and any unknown one, rejects the field with
            // a reason rather than being ignored.
            return std::nullopt;
        }
    }
    // Checked after all names are read, so the order in the key does not matter; e.g.
    // `base64|contains` is accepted, while `base64|re` and `cidr|base64offset` are rejected.
    if (m.encoding != Modifiers::Encoding::none && m.mode != Mode::equals && m.mode != Mode::contains
        && m.mode != Mode::startswith && m.mode != Mode::endswith) {
        *why = QStringLiteral("an encoding modifier cannot be combined with this comparison");
        return std::nullopt;
    }
    return m;
}

// The patterns of one value under `m`; empty with `why` set when it is no
// valid value for them.
QList<Pattern> patternsOf(const QString& value, const Modifiers& m, QString* why)
{
    // Yields one pattern for the re, cidr and numeric modes, and one pattern per encoded form for
    // base64offset.
    QList<Pattern> out;
    switch (m.mode) {
    case Mode::re: {
        Pattern p;
        p.kind = Pattern::Kind::regex;
        // The expression is used as written and not anchored, so it may match anywhere in the
        // field unless it anchors itself; `cased` has no effect here, only the i flag does.
        p.re = QRegularExpression(value, m.reOptions);
        if (!p.re.isValid()) {
            *why = QStringLiteral("invalid regular expression '%1': %2").arg(value.left(80), p.re.errorString());
            return {};
        }
        p.re.optimize();
        out << p;
        return out;
    }
    case Mode::cidr: {
        const qsizetype slash = value.indexOf(QLatin1Char('/'));
        const auto net = addressBytes(slash < 0 ? value : value.left(slash));
        bool ok = slash < 0;
        const int prefix = slash < 0 ? 0 : value.mid(slash + 1).toInt(&ok);
        if (!net || !ok || prefix < 0 || prefix > net->size() * 8) {
            *why = QStringLiteral("invalid network '%1'").arg(value.left(80));
            return {};
        }
        Pattern p;
        p.kind = Pattern::Kind::cidr;
        p.network = *net;
        p.prefix = slash < 0 ? int(net->size()) * 8 : prefix;
        out << p;
        return out;
    }
    case Mode::lt:
    case Mode::lte:
    case Mode::gt:
    case Mode::gte: {
        Pattern p;
        bool ok = false;
        // The rule value is trimmed before it is read, as field values are in patternMatches.
        p.number = value.trimmed().toDouble(&ok);
        if (!ok) {
            *why = QStringLiteral("'%1' is no number").arg(value.left(80));
            return {};
        }
        p.kind = m.mode == Mode::lt    ? Pattern::Kind::less
                 : m.mode == Mode::lte ? Pattern::Kind::lessEqual
                 : m.mode == Mode::gt  ? Pattern::Kind::greater
                                       : Pattern::Kind::greaterEqual;
        out << p;
        return out;
    }
    default:
        // Only equals, contains, startswith and endswith reach the glob code below; compileField
        // settles exists before calling here.
        break;
    }
    // Globs: the value, or its encoded forms (which are case-sensitive, as
    // base64 is, and hold no wildcards).
    QStringList bodies;
    bool cased = m.cased;
    switch (m.encoding) {
    case Modifiers::Encoding::none:
        bodies << globPattern(value, m.windash);
        break;
    case Modifiers::Encoding::base64:
        // plainValue runs first, so an escaped star is encoded as a star; the base64 text is
        // escaped because it can hold +, which is special in a regular expression. windash has no
        // effect on encoded values.
        bodies << QRegularExpression::escape(QString::fromLatin1(plainValue(value).toUtf8().toBase64()));
        cased = true;
        break;
    case Modifiers::Encoding::base64offset:
        for (const QString& form : base64Offsets(plainValue(value).toUtf8()))
            bodies << QRegularExpression::escape(form);
        cased = true;
        break;
    }
    // Each body becomes its own anchored pattern. Example: contains with `a*b` gives `.*a.*b.*`,
    // which must span the whole field; endswith gives `.*a.*b`, startswith `a.*b.*`, equals
    // `a.*b`.
    for (const QString& body : std::as_const(bodies)) {
        QString pattern = body;
        if (m.mode == Mode::contains || m.mode == Mode::endswith)
            pattern.prepend(QStringLiteral(".*"));
        if (m.mode == Mode::contains || m.mode == Mode::startswith)
            pattern.append(QStringLiteral(".*"));
        // Dot-matches-everything lets each .* cross newlines, so a multi-line command line can
        // still match.
        QRegularExpression::PatternOptions opts = QRegularExpression::DotMatchesEverythingOption;
        if (!cased)
            opts |= QRegularExpression::CaseInsensitiveOption;
        Pattern p;
        p.kind = Pattern::Kind::glob;
        p.re = QRegularExpression(QRegularExpression::anchoredPattern(pattern), opts);
        p.re.optimize();
        out << p;
    }
    return out;
}

// The scalar values of a field's value node (a scalar or a list of them).
std::optional<QList<std::optional<QString>>> scalarsOf(const YAML::Node& n, QString* why)
{
    // A null entry is kept as nullopt so compileField can tell `field: null` apart from text; an
    // empty list yields an empty result, which compileField later rejects.
    QList<std::optional<QString>> out;
    auto one = [&](const YAML::Node& v) {
        if (v.IsNull()) {
            out << std::nullopt;
            return true;
        }
        // A map or a nested list as a value fails the whole field.
        if (!v.IsScalar()) {
            *why = QStringLiteral("a field's value must be a text or a list of texts");
            return false;
        }
        out << text(v.Scalar());
        return true;
    };
    if (n.IsSequence()) {
        for (const YAML::Node& v : n) {
            if (!one(v))
                return std::nullopt;
        }
    } else if (!one(n)) {
        return std::nullopt;
    }
    return out;
}

std::optional<FieldTest> compileField(const QString& key, const YAML::Node& value, RuleEvent kind, QString* why)
{
    // Example: key `CommandLine|contains|all` gives field CommandLine and modifiers contains and
    // all; the empty key of a keyword gives an empty field.
    QStringList parts = key.split(QLatin1Char('|'));
    FieldTest t;
    t.field = parts.takeFirst();
    // Field names are compared case-sensitively against the list for this event kind; keywords
    // skip the check.
    if (!t.field.isEmpty() && !recordedFields(kind).contains(t.field)) {
        *why = QStringLiteral("field '%1' is not recorded for %2 events").arg(t.field, ruleEventCategory(kind));
        return std::nullopt;
    }
    auto m = parseModifiers(parts, why);
    if (!m)
        return std::nullopt;
    // A keyword is looked for anywhere in the event.
    if (t.field.isEmpty() && m->mode == Mode::equals)
        m->mode = Mode::contains;
    const auto values = scalarsOf(value, why);
    if (!values)
        return std::nullopt;
    // all and neq are copied before the special cases below, but fieldMatches does not consult
    // them for exists, missing and empty tests.
    t.all = m->all;
    t.negate = m->negate;
    if (m->mode == Mode::exists) {
        // Needs exactly one non-null value, `true` or `false` in any case; `exists: false` becomes
        // a test that the field is missing.
        if (values->size() != 1 || !values->front()) {
            *why = QStringLiteral("'exists' takes true or false");
            return std::nullopt;
        }
        const QString v = values->front()->toLower();
        if (v != QLatin1String("true") && v != QLatin1String("false")) {
            *why = QStringLiteral("'exists' takes true or false");
            return std::nullopt;
        }
        t.special = v == QLatin1String("true") ? FieldTest::Special::exists : FieldTest::Special::missing;
        return t;
    }
    // A lone null with a plain comparison on a named field becomes an empty test; `contains:
    // null`, or a null keyword, is rejected.
    if (values->size() == 1 && !values->front()) {
        if (m->mode != Mode::equals || t.field.isEmpty()) {
            *why = QStringLiteral("null only stands alone, as a field's whole value");
            return std::nullopt;
        }
        t.special = FieldTest::Special::empty;
        return t;
    }
    for (const auto& v : *values) {
        // A null among text values, e.g. `[null, foo]`, is rejected.
        if (!v) {
            *why = QStringLiteral("null cannot be one of several values");
            return std::nullopt;
        }
        const QList<Pattern> ps = patternsOf(*v, *m, why);
        if (ps.isEmpty())
            return std::nullopt;
        // Without the join, `all` would demand that every offset form of one value matched at
        // once. Example: two base64offset values with all give two joined patterns, each needing
        // any one of its forms. Without `all` the forms are simply appended, since any single
        // match suffices.
        if (t.all && ps.size() > 1) {
            // One value that stands for several forms (base64offset): one of
            // its forms, every value. Kept as one regular expression.
            QStringList alternatives;
            for (const Pattern& p : ps)
                alternatives << p.re.pattern();
            // All forms share the options set in patternsOf (case-sensitive, dot matches
            // everything), so the first one's options hold for the join; each alternative is
            // already anchored on its own.
            Pattern joined = ps.front();
            joined.re = QRegularExpression(QStringLiteral("(?:%1)").arg(alternatives.join(QLatin1Char('|'))),
                                           ps.front().re.patternOptions());
            t.values << joined;
        } else {
            t.values << ps;
        }
    }
    // Reached when the value is an empty list, e.g. `CommandLine: []`.
    if (t.values.isEmpty()) {
        *why = QStringLiteral("a field test without values");
        return std::nullopt;
    }
    return t;
}

bool fieldMatches(const FieldTest& t, const EventRecord& e)
{
    // A keyword pattern holds when any field value of the event matches it; with all, each value
    // must match some field, not necessarily the same one.
    if (t.field.isEmpty()) {
        // A keyword: anywhere in the event, that is in any of its fields.
        auto anyField = [&](const Pattern& p) {
            for (auto it = e.fields.cbegin(); it != e.fields.cend(); ++it) {
                if (patternMatches(p, it.value()))
                    return true;
            }
            return false;
        };
        if (t.all)
            return std::all_of(t.values.cbegin(), t.values.cend(), anyField);
        return std::any_of(t.values.cbegin(), t.values.cend(), anyField);
    }
    // An empty test holds both for an absent field and for one whose text is empty.
    const auto it = e.fields.constFind(t.field);
    switch (t.special) {
    case FieldTest::Special::exists:
        return it != e.fields.cend();
    case FieldTest::Special::missing:
        return it == e.fields.cend();
    case FieldTest::Special::empty:
        return it == e.fields.cend() || it->isEmpty();
    case FieldTest::Special::none:
        break;
    }
    // An absent field fails every ordinary test, negated ones included.
    if (it == e.fields.cend())
        return false;
    const QString& v = *it;
    auto one = [&](const Pattern& p) { return patternMatches(p, v); };
    // Example: `User|neq: [root, daemon]` holds for a User field with any other text.
    if (t.negate)
        return std::none_of(t.values.cbegin(), t.values.cend(), one);
    if (t.all)
        return std::all_of(t.values.cbegin(), t.values.cend(), one);
    return std::any_of(t.values.cbegin(), t.values.cend(), one);
}

// The tests of one map: each key a field (AND).
std::optional<QList<FieldTest>> compileMap(const YAML::Node& map, RuleEvent kind, DetectionProblem* problem)
{
    QList<FieldTest> tests;
    // Each key of the map is a test AND-ed with the others; the first bad key stops compilation
    // and its line goes into the problem.
    for (const auto& kv : map) {
        QString why;
        const auto t = compileField(text(kv.first.Scalar()), kv.second, kind, &why);
        if (!t) {
            *problem = DetectionProblem{why, lineOf(kv.first)};
            return std::nullopt;
        }
        tests << *t;
    }
    return tests;
}

// The condition's words: identifiers (with * patterns), numbers, keywords
// and parentheses.
QStringList tokens(const QString& condition)
{
    // Splits on whitespace and makes each parenthesis a token of its own; nothing else is special.
    // Example: `not (sel1 or sel*)` gives not, (, sel1, or, sel*, ).
    QStringList out;
    QString word;
    for (const QChar c : condition) {
        if (c.isSpace() || c == QLatin1Char('(') || c == QLatin1Char(')')) {
            if (!word.isEmpty())
                out << word;
            word.clear();
            if (!c.isSpace())
                out << QString(c);
        } else {
            word += c;
        }
    }
    if (!word.isEmpty())
        out << word;
    return out;
}

// A recursive-descent parser binding not tightest, then and, then or; and and or group from the
// left, so `a or b or c` becomes (a or b) or c. Identifiers become indexes into the names list,
// which must outlive the parser since only a reference to it is held.
class ConditionParser {
public:
    ConditionParser(QStringList toks, const QStringList& names) : m_toks(std::move(toks)), m_names(names) {}

    std::shared_ptr<const CondNode> parse(QString* why)
    {
        // Each rule returns nullptr on failure and fail keeps only the first message, so the
        // reason reported is the earliest error found.
        auto n = parseOr();
        // Tokens left over after a whole expression, e.g. `sel1 sel2`, are an error.
        if (n && m_pos < m_toks.size())
            m_why = QStringLiteral("unexpected '%1' in the condition").arg(m_toks[m_pos]);
        if (!m_why.isEmpty()) {
            *why = m_why;
            return nullptr;
        }
        return n;
    }

private:
    bool peekWord(const char* w) const
    {
        // Operator words match in any case; identifiers, looked up in parsePrimary, do not.
        return m_pos < m_toks.size() && m_toks[m_pos].compare(QLatin1String(w), Qt::CaseInsensitive) == 0;
    }

    std::shared_ptr<const CondNode> fail(const QString& why)
    {
        if (m_why.isEmpty())
            m_why = why;
        return nullptr;
    }

    std::shared_ptr<const CondNode> parseOr()
    {
        auto left = parseAnd();
        while (left && peekWord("or")) {
            ++m_pos;
            auto right = parseAnd();
            if (!right)
                return nullptr;
            auto n = std::make_shared<CondNode>();
            n->op = CondNode::Op::orOp;
            n->kids = {left, right};
            left = n;
        }
        return left;
    }

    std::shared_ptr<const CondNode> parseAnd()
    {
        auto left = parseNot();
        while (left && peekWord("and")) {
            ++m_pos;
            auto right = parseNot();
            if (!right)
                return nullptr;
            auto n = std::make_shared<CondNode>();
            n->op = CondNode::Op::andOp;
            n->kids = {left, right};
            left = n;
        }
        return left;
    }

    std::shared_ptr<const CondNode> parseNot()
    {
        if (peekWord("not")) {
            ++m_pos;
            // Recurses, so `not not sel` gives two nested not nodes.
            auto inner = parseNot();
            if (!inner)
                return nullptr;
            auto n = std::make_shared<CondNode>();
            n->op = CondNode::Op::notOp;
            n->kids = {inner};
            return n;
        }
        return parsePrimary();
    }

    std::shared_ptr<const CondNode> parsePrimary()
    {
        // Reached for a condition such as `sel and`, where an operand is still expected.
        if (m_pos >= m_toks.size())
            return fail(QStringLiteral("the condition ends too early"));
        const QString tok = m_toks[m_pos++];
        if (tok == QLatin1String("(")) {
            auto inner = parseOr();
            if (!inner)
                return nullptr;
            if (m_pos >= m_toks.size() || m_toks[m_pos] != QLatin1String(")"))
                return fail(QStringLiteral("a parenthesis is not closed in the condition"));
            ++m_pos;
            return inner;
        }
        if (tok == QLatin1String(")"))
            return fail(QStringLiteral("unexpected ')' in the condition"));
        bool isNumber = false;
        // Only a number or `all` directly followed by `of` starts a quantifier; otherwise the
        // token is looked up as a name, so an identifier called `all` or `1` can still be named
        // alone.
        const int count = tok.toInt(&isNumber);
        if ((isNumber || tok.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0) && peekWord("of")) {
            ++m_pos;
            if (m_pos >= m_toks.size())
                return fail(QStringLiteral("'of' needs a name pattern or 'them'"));
            const QString pattern = m_toks[m_pos++];
            // Example: `2 of sel*` is rejected, while `1 of sel*` becomes anyOf and `all of sel*`
            // allOf.
            if (isNumber && count != 1)
                return fail(QStringLiteral("'%1 of' is not supported (only '1 of' and 'all of')").arg(count));
            auto n = std::make_shared<CondNode>();
            n->op = isNumber ? CondNode::Op::anyOf : CondNode::Op::allOf;
            const bool them = pattern.compare(QLatin1String("them"), Qt::CaseInsensitive) == 0;
            // Only * is a wildcard in the name pattern, everything else is literal and the whole
            // name must match, so `sel*` covers sel, sel1 and selection but not mysel.
            const QRegularExpression re(QRegularExpression::anchoredPattern(
                QRegularExpression::escape(pattern).replace(QStringLiteral("\\*"), QStringLiteral(".*"))));
            for (int i = 0; i < m_names.size(); ++i) {
                // `them` covers each identifier whose name does not start with an underscore.
                if (them ? !m_names[i].startsWith(QLatin1Char('_')) : re.match(m_names[i]).hasMatch())
                    n->refs << i;
            }
            // A pattern that names nothing fails the condition rather than yielding an empty
            // any-of or all-of node.
            if (n->refs.isEmpty())
                return fail(QStringLiteral("'%1' names no search identifier").arg(pattern));
            return n;
        }
        if (tok.compare(QLatin1String("and"), Qt::CaseInsensitive) == 0
            || tok.compare(QLatin1String("or"), Qt::CaseInsensitive) == 0
            || tok.compare(QLatin1String("of"), Qt::CaseInsensitive) == 0)
            return fail(QStringLiteral("unexpected '%1' in the condition").arg(tok));
        // Names are looked up case-sensitively; the index points into both the names and the
        // selections of the detection.
        const int index = int(m_names.indexOf(tok));
        if (index < 0)
            return fail(QStringLiteral("the condition names '%1', which the detection does not define").arg(tok));
        auto n = std::make_shared<CondNode>();
        n->op = CondNode::Op::ref;
        n->refs << index;
        return n;
    }

    QStringList m_toks;
    const QStringList& m_names;
    qsizetype m_pos = 0;
    QString m_why;
};

} // namespace

// The Sigma logsource category of each event kind, used in the message about an unrecorded field.
QString ruleEventCategory(RuleEvent e)
{
    switch (e) {
    case RuleEvent::process: return QStringLiteral("process_creation");
    case RuleEvent::file: return QStringLiteral("file_event");
    case RuleEvent::network: return QStringLiteral("network_connection");
    }
    return {};
}

// Short event kind names, the same words RuleRow::event holds.
QString ruleEventName(RuleEvent e)
{
    switch (e) {
    case RuleEvent::process: return QStringLiteral("process");
    case RuleEvent::file: return QStringLiteral("file");
    case RuleEvent::network: return QStringLiteral("network");
    }
    return {};
}

// The only fields a rule may name for each event kind; compileField rejects any other, so such a
// rule is refused at load rather than silently never matching. Each list is built once, on the
// first call.
const QStringList& recordedFields(RuleEvent e)
{
    static const QStringList process = {
        QStringLiteral("Image"),           QStringLiteral("CommandLine"),       QStringLiteral("ParentImage"),
        QStringLiteral("ParentCommandLine"), QStringLiteral("CurrentDirectory"), QStringLiteral("User"),
        QStringLiteral("ProcessId"),       QStringLiteral("ParentProcessId"),   QStringLiteral("ParentUser")};
    static const QStringList file = {QStringLiteral("TargetFilename"), QStringLiteral("Image"),
                                     QStringLiteral("CommandLine"),    QStringLiteral("User"),
                                     QStringLiteral("ProcessId")};
    static const QStringList network = {
        QStringLiteral("Image"),         QStringLiteral("CommandLine"),     QStringLiteral("User"),
        QStringLiteral("ProcessId"),     QStringLiteral("DestinationIp"),   QStringLiteral("DestinationPort"),
        QStringLiteral("SourcePort"),    QStringLiteral("Initiated"),       QStringLiteral("Protocol"),
        QStringLiteral("DestinationIsIpv6")};
    switch (e) {
    case RuleEvent::process: return process;
    case RuleEvent::file: return file;
    case RuleEvent::network: return network;
    }
    // Reached only for an event kind outside the switch.
    return process;
}

std::shared_ptr<const Detection> Detection::compile(const YAML::Node& node, RuleEvent kind, DetectionProblem* problem)
{
    // Search identifiers are collected first and the condition parsed after the loop, since the
    // condition may come before the identifiers it names.
    if (!node.IsMap()) {
        *problem = DetectionProblem{QStringLiteral("'detection' must be a map"), lineOf(node)};
        return nullptr;
    }
    std::shared_ptr<Detection> d(new Detection);
    std::optional<YAML::Node> conditionNode;
    for (const auto& kv : node) {
        const QString name = text(kv.first.Scalar());
        const YAML::Node body = kv.second;
        if (name == QLatin1String("condition")) {
            conditionNode.emplace(body);
            continue;
        }
        if (name == QLatin1String("timeframe")) {
            *problem = DetectionProblem{QStringLiteral("a timeframe needs counting over events, which is not supported"),
                                        lineOf(kv.first)};
            return nullptr;
        }
        // Each identifier becomes a list of alternatives, each alternative a list of AND-ed tests;
        // selectionMatches holds when any alternative holds in full.
        QList<QList<FieldTest>> alternatives;
        if (body.IsMap()) {
            const auto tests = compileMap(body, kind, problem);
            if (!tests)
                return nullptr;
            alternatives << *tests;
        } else if (body.IsSequence()) {
            // A list of maps (OR), or of keywords (OR).
            QList<FieldTest> keywords;
            // Maps and keywords may be mixed in one list; each keyword becomes an alternative of
            // its own, added after the maps, which changes no result as all alternatives are
            // OR-ed.
            for (const YAML::Node& item : body) {
                if (item.IsMap()) {
                    const auto tests = compileMap(item, kind, problem);
                    if (!tests)
                        return nullptr;
                    alternatives << *tests;
                } else if (item.IsScalar()) {
                    QString why;
                    const auto t = compileField(QString(), item, kind, &why);
                    if (!t) {
                        *problem = DetectionProblem{why, lineOf(item)};
                        return nullptr;
                    }
                    keywords << *t;
                } else {
                    *problem = DetectionProblem{QStringLiteral("'%1' lists something that is neither a map nor a text").arg(name),
                                                lineOf(item)};
                    return nullptr;
                }
            }
            for (const FieldTest& k : std::as_const(keywords))
                alternatives << QList<FieldTest>{k};
        } else if (body.IsScalar()) {
            QString why;
            const auto t = compileField(QString(), body, kind, &why);
            if (!t) {
                *problem = DetectionProblem{why, lineOf(body)};
                return nullptr;
            }
            alternatives << QList<FieldTest>{*t};
        } else {
            *problem = DetectionProblem{QStringLiteral("search identifier '%1' is empty").arg(name), lineOf(kv.first)};
            return nullptr;
        }
        // Names and selections are appended together, so a name's index is also its selection's
        // index.
        d->m_names << name;
        d->m_selections << alternatives;
    }
    // A blank `condition:` counts as no condition.
    if (!conditionNode || conditionNode->IsNull()) {
        *problem = DetectionProblem{QStringLiteral("the detection has no condition"), lineOf(node)};
        return nullptr;
    }
    const YAML::Node condition = *conditionNode;
    QStringList conditions;
    // The conditions of a list are OR-ed into one tree; an item that is not text becomes an empty
    // string and is rejected as an empty condition below.
    if (condition.IsSequence()) {
        for (const YAML::Node& c : condition)
            conditions << (c.IsScalar() ? text(c.Scalar()) : QString());
    } else if (condition.IsScalar()) {
        conditions << text(condition.Scalar());
    }
    std::shared_ptr<CondNode> joined;
    for (const QString& c : std::as_const(conditions)) {
        if (c.trimmed().isEmpty()) {
            *problem = DetectionProblem{QStringLiteral("an empty condition"), lineOf(condition)};
            return nullptr;
        }
        // Any pipe character is taken as an aggregation.
        if (c.contains(QLatin1Char('|'))) {
            *problem = DetectionProblem{QStringLiteral("aggregations in the condition ('|') are not supported"),
                                        lineOf(condition)};
            return nullptr;
        }
        QString why;
        // The parser holds a reference to d->m_names, which lives as long as d does.
        ConditionParser parser(tokens(c), d->m_names);
        auto tree = parser.parse(&why);
        if (!tree) {
            *problem = DetectionProblem{why, lineOf(condition)};
            return nullptr;
        }
        if (!joined) {
            joined = std::const_pointer_cast<CondNode>(tree);
            continue;
        }
        // Example: conditions [`a`, `b and c`, `not d`] become ((a) or (b and c)) or (not d).
        auto n = std::make_shared<CondNode>();
        n->op = CondNode::Op::orOp;
        n->kids = {joined, tree};
        joined = n;
    }
    // Reached when the condition is a map or an empty list.
    if (!joined) {
        *problem = DetectionProblem{QStringLiteral("the condition is neither a text nor a list of texts"), lineOf(condition)};
        return nullptr;
    }
    d->m_condition = joined;
    return d;
}

bool Detection::selectionMatches(int index, const EventRecord& event) const
{
    // An event matches an identifier when every test of some alternative holds; an identifier
    // written as an empty list has no alternatives and never matches.
    for (const QList<FieldTest>& tests : m_selections[index]) {
        if (std::all_of(tests.cbegin(), tests.cend(), [&](const FieldTest& t) { return fieldMatches(t, event); }))
            return true;
    }
    return false;
}

bool Detection::eval(const Node& node, const EventRecord& event) const
{
    // Evaluation short-circuits: the right child of and or or is evaluated only when it can change
    // the result.
    switch (node.op) {
    case Node::Op::ref:
        return selectionMatches(node.refs.front(), event);
    case Node::Op::andOp:
        return eval(*node.kids[0], event) && eval(*node.kids[1], event);
    case Node::Op::orOp:
        return eval(*node.kids[0], event) || eval(*node.kids[1], event);
    case Node::Op::notOp:
        return !eval(*node.kids[0], event);
    case Node::Op::anyOf:
        return std::any_of(node.refs.cbegin(), node.refs.cend(), [&](int i) { return selectionMatches(i, event); });
    case Node::Op::allOf:
        return std::all_of(node.refs.cbegin(), node.refs.cend(), [&](int i) { return selectionMatches(i, event); });
    }
    return false;
}

bool Detection::matches(const EventRecord& event) const
{
    // A Detection without a condition matches nothing; compile always sets one before it returns a
    // detection.
    return m_condition && eval(*m_condition, event);
}

std::optional<bool> Detection::matchValue(const QString& modifiers, const QStringList& ruleValues,
                                          const QString& fieldValue, QString* why)
{
    // Lets a caller try one field comparison without a rule file: the modifiers and values are
    // compiled as a CommandLine test of a process rule and run against a record that holds only
    // that field.
    YAML::Node values(YAML::NodeType::Sequence);
    for (const QString& v : ruleValues)
        values.push_back(v.toStdString());
    QString reason;
    // One value is passed as a scalar so exists and null behave as in a rule; several go as a
    // list, and no values give an empty list, which is rejected. Example: modifiers
    // `contains|all`, values a and b, field `b a`: the patterns `.*a.*` and `.*b.*` both match, so
    // the result is true.
    const auto t = compileField(QStringLiteral("CommandLine") + (modifiers.isEmpty() ? QString() : QLatin1Char('|') + modifiers),
                                ruleValues.size() == 1 ? values[0] : values, RuleEvent::process, &reason);
    if (!t) {
        // why may be null when the caller wants only the result.
        if (why)
            *why = reason;
        return std::nullopt;
    }
    EventRecord e;
    e.fields.insert(QStringLiteral("CommandLine"), fieldValue);
    return fieldMatches(*t, e);
}

} // namespace tarnwick::engine
