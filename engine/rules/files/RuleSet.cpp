// SPDX-License-Identifier: MIT
#include "rules/files/RuleSet.h"

#include <QRegularExpression>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace tarnwick::engine {

namespace {

using Json = nlohmann::ordered_json;

// Origin string for rules from files; built-in rows get "built-in" in rows() instead.
QString originName(RuleDef::Origin o)
{
    return o == RuleDef::Origin::sigma ? QStringLiteral("sigma") : QStringLiteral("file");
}

// Without * or ? the glob must equal the value. Otherwise the converted pattern is anchored at
// both ends, so the glob must cover the whole value: "/usr/bin/py*" matches "/usr/bin/python3" but
// not "/opt/usr/bin/python3".
bool globMatches(const QString& glob, const QString& value)
{
    if (!glob.contains(QLatin1Char('*')) && !glob.contains(QLatin1Char('?')))
        return glob == value;
    const QString re = QRegularExpression::wildcardToRegularExpression(glob, QRegularExpression::UnanchoredWildcardConversion);
    return QRegularExpression(QRegularExpression::anchoredPattern(re)).match(value).hasMatch();
}

std::string str(const QString& s)
{
    return s.toStdString();
}

// Gives "" when the key is absent or not a string, so a malformed field reads as empty instead of
// throwing.
QString qstr(const Json& j, const char* key)
{
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string())
        return {};
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

// Every non-empty field must match and empty fields are ignored, so an exception with all four
// fields empty holds for every subject.
bool exceptionHolds(const RuleException& e, const RuleSubject& s)
{
    // A path counts only where no one but root can put a file: anywhere
    // else a program could take the excepted name.
    if (!e.path.isEmpty() && !(s.exeRootOnly && globMatches(e.path, s.exe)))
        return false;
    if (!e.parent.isEmpty() && !(s.parentRootOnly && globMatches(e.parent, s.parentExe)))
        return false;
    // A user that parses as an unsigned number is compared with the uid, which must be known;
    // otherwise with the account name. "0" thus matches uid 0 only, "root" the name only.
    if (!e.user.isEmpty()) {
        bool numeric = false;
        const uint id = e.user.toUInt(&numeric);
        const bool same = numeric ? (s.uid && *s.uid == id) : (!s.user.isEmpty() && s.user == e.user);
        if (!same)
            return false;
    }
    if (!e.sha256.isEmpty()) {
        // The hash comes from a callback, called only when the exception names a hash and the
        // other fields have passed; no callback or an empty hash means no match, and the
        // comparison is case-sensitive.
        const QString hash = s.sha256 ? s.sha256() : QString();
        if (hash.isEmpty() || hash != e.sha256)
            return false;
    }
    return true;
}

// The first definition of an id wins, built-ins before files and files in list order; every kept
// id gets an entry in m_effective.
RuleSet::RuleSet(const QList<BuiltinRule>& builtins, const QList<RuleFileContent>& files)
{
    QHash<QString, QString> definedAt; // id -> "file:line"
    for (const BuiltinRule& b : builtins) {
        // A repeated built-in id is dropped silently; only a repeat from a file becomes an error.
        if (definedAt.contains(b.id))
            continue;
        definedAt.insert(b.id, QStringLiteral("the engine"));
        m_builtins << b;
        m_effective.insert(b.id, Effective{});
    }
    for (const RuleFileContent& f : files) {
        m_errors << f.errors;
        for (const RuleDef& r : f.rules) {
            if (const auto it = definedAt.constFind(r.id); it != definedAt.cend()) {
                m_errors.append({r.file, r.line, QStringLiteral("rule id %1 is already defined by %2").arg(r.id, *it)});
                continue;
            }
            // text() of an error with an empty reason ends in ": ", which chopped(2) removes,
            // leaving "file:line" for later duplicate messages.
            definedAt.insert(r.id, RuleError{r.file, r.line, QString()}.text().chopped(2));
            m_rules << r;
            Effective e;
            // Severity stays unset here, so judge keeps the raised severity unless an override
            // sets one.
            e.enabled = r.enabled;
            e.exceptions = r.exceptions;
            m_effective.insert(r.id, e);
        }
    }
    // Overrides after every rule, in file order: a later one wins field by
    // field, exceptions add up.
    for (const RuleFileContent& f : files) {
        for (const RuleOverride& o : f.overrides) {
            // Overrides reach built-ins and file rules alike, since both are keys of m_effective.
            auto it = m_effective.find(o.id);
            const QString where = RuleError{o.file, o.line, QString()}.text().chopped(2);
            if (it == m_effective.end()) {
                m_errors.append({o.file, o.line, QStringLiteral("override of %1: no rule has this id").arg(o.id)});
                continue;
            }
            if (o.enabled) {
                it->enabled = *o.enabled;
                // offBy names the last override that turned the rule off; a later one turning it
                // on clears it.
                it->offBy = *o.enabled ? QString() : where;
            }
            if (o.severity)
                it->severity = o.severity;
            it->exceptions << o.exceptions;
            // Every applied override is listed, in file order, even one that only adds exceptions.
            it->overriddenBy << where;
        }
    }
    // A skipped rule stays off whatever an override says: it cannot be judged.
    for (const RuleDef& r : std::as_const(m_rules)) {
        // Runs after the overrides so that no override can turn a skipped rule back on.
        if (!r.detection)
            m_effective[r.id].enabled = false;
    }
}

QList<RuleRow> RuleSet::rows() const
{
    QList<RuleRow> out;
    // Every row's id was inserted into m_effective by the constructor, so the lookup finds its
    // entry.
    auto apply = [&](RuleRow& row) {
        const Effective& e = m_effective[row.id];
        // A skipped row keeps its state and reason. Others get "off by default" when their own
        // definition disables them and no override turned them off.
        if (row.state != QLatin1String("skipped")) {
            row.state = e.enabled ? QStringLiteral("enabled") : QStringLiteral("disabled");
            if (!e.enabled)
                row.reason = e.offBy.isEmpty() ? QStringLiteral("off by default") : QStringLiteral("turned off by ") + e.offBy;
        }
        if (e.severity) {
            // reRated is set only when the override differs: an override of high on a high rule
            // sets severity but leaves reRated false.
            row.reRated = *e.severity != row.severity;
            row.severity = *e.severity;
        }
        row.exceptions = int(e.exceptions.size());
        row.overriddenBy = e.overriddenBy;
    };
    for (const BuiltinRule& b : m_builtins) {
        RuleRow row;
        row.id = b.id;
        row.title = b.title;
        row.origin = QStringLiteral("built-in");
        row.severity = b.severity;
        row.technique = b.technique;
        row.source = sourceName(b.source);
        apply(row);
        out << row;
    }
    for (const RuleDef& r : m_rules) {
        RuleRow row;
        row.id = r.id;
        row.title = r.title;
        row.origin = originName(r.origin);
        row.severity = r.severity;
        row.technique = r.technique;
        row.tags = r.tags;
        row.event = ruleEventName(r.event);
        row.file = r.file;
        row.line = r.line;
        row.author = r.author;
        row.level = r.level;
        row.status = r.status;
        row.description = r.description;
        if (!r.detection) {
            row.state = QStringLiteral("skipped");
            row.reason = r.skipped;
        }
        apply(row);
        out << row;
    }
    return out;
}

// Gives the severity to report, or nullopt to stay silent. An unknown id keeps `raised`; a
// disabled rule or any holding exception silences it. Raised medium with an override of critical
// gives critical.
std::optional<Severity> RuleSet::judge(const QString& id, Severity raised, const RuleSubject& subject) const
{
    const auto it = m_effective.constFind(id);
    if (it == m_effective.cend())
        return raised;
    if (!it->enabled)
        return std::nullopt;
    for (const RuleException& e : it->exceptions) {
        if (exceptionHolds(e, subject))
            return std::nullopt;
    }
    return it->severity.value_or(raised);
}

bool RuleSet::hasExceptions(const QString& id) const
{
    const auto it = m_effective.constFind(id);
    return it != m_effective.cend() && !it->exceptions.isEmpty();
}

// Only rules from files count: true when at least one of this kind has a detection and is enabled.
bool RuleSet::judgesEvents(RuleEvent kind) const
{
    return std::any_of(m_rules.cbegin(), m_rules.cend(), [&](const RuleDef& r) {
        return r.event == kind && r.detection && m_effective[r.id].enabled;
    });
}

// The pointers point into m_rules and stay valid only as long as this RuleSet.
QList<const RuleDef*> RuleSet::matching(const EventRecord& event) const
{
    QList<const RuleDef*> out;
    for (const RuleDef& r : m_rules) {
        if (r.event != event.kind || !r.detection || !m_effective[r.id].enabled)
            continue;
        if (r.detection->matches(event))
            out << &r;
    }
    return out;
}

// File-format rules are counted whatever their state; Sigma rules split into skipped and loaded,
// and sigmaEnabled counts loaded ones only.
RuleSet::Counts RuleSet::counts() const
{
    Counts c;
    c.builtins = int(m_builtins.size());
    for (const RuleDef& r : m_rules) {
        if (r.origin == RuleDef::Origin::file) {
            ++c.fileRules;
            continue;
        }
        if (!r.detection) {
            ++c.sigmaSkipped;
            continue;
        }
        ++c.sigmaLoaded;
        if (m_effective[r.id].enabled)
            ++c.sigmaEnabled;
    }
    return c;
}

QByteArray rulesStateDocument(const RuleSet& set, qint64 loadedAtUnix, const QStringList& folders)
{
    Json doc = Json::object();
    doc["loaded_unix"] = loadedAtUnix;
    Json dirs = Json::array();
    for (const QString& f : folders)
        dirs.push_back(str(f));
    doc["folders"] = dirs;
    Json rows = Json::array();
    for (const RuleRow& r : set.rows()) {
        Json j = Json::object();
        j["id"] = str(r.id);
        j["title"] = str(r.title);
        j["origin"] = str(r.origin);
        j["state"] = str(r.state);
        j["reason"] = str(r.reason);
        j["severity"] = str(severityName(r.severity).toLower());
        j["re_rated"] = r.reRated;
        j["technique"] = str(r.technique);
        Json tags = Json::array();
        for (const QString& t : r.tags)
            tags.push_back(str(t));
        j["tags"] = tags;
        j["event"] = str(r.event);
        j["source"] = str(r.source);
        j["file"] = str(r.file);
        // Lines are written 1-based, and 0 when there is none (-1), which parseRulesState turns
        // back into -1.
        j["line"] = r.line >= 0 ? r.line + 1 : 0;
        j["author"] = str(r.author);
        j["level"] = str(r.level);
        j["status"] = str(r.status);
        j["description"] = str(r.description);
        // Only the number of exceptions is written, not the exceptions themselves.
        j["exceptions"] = r.exceptions;
        Json by = Json::array();
        for (const QString& o : r.overriddenBy)
            by.push_back(str(o));
        j["overridden_by"] = by;
        rows.push_back(j);
    }
    doc["rules"] = rows;
    Json errors = Json::array();
    for (const RuleError& e : set.errors()) {
        Json j = Json::object();
        j["file"] = str(e.file);
        j["line"] = e.line >= 0 ? e.line + 1 : 0;
        j["reason"] = str(e.reason);
        errors.push_back(j);
    }
    doc["errors"] = errors;
    return QByteArray::fromStdString(doc.dump(2)) + '\n';
}

// Parsing with exceptions off yields a discarded value on bad JSON, which is no object, so broken
// input gives nullopt. Only a "rules" array is required; other fields may be missing.
std::optional<RulesState> parseRulesState(const QByteArray& bytes)
{
    const Json doc = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (!doc.is_object() || !doc.contains("rules") || !doc["rules"].is_array())
        return std::nullopt;
    RulesState s;
    if (doc.contains("loaded_unix") && doc["loaded_unix"].is_number())
        s.loadedAtUnix = doc["loaded_unix"].get<qint64>();
    if (doc.contains("folders") && doc["folders"].is_array()) {
        for (const Json& f : doc["folders"])
            if (f.is_string())
                s.folders << QString::fromStdString(f.get<std::string>());
    }
    for (const Json& j : doc["rules"]) {
        if (!j.is_object())
            continue;
        RuleRow r;
        r.id = qstr(j, "id");
        r.title = qstr(j, "title");
        r.origin = qstr(j, "origin");
        r.state = qstr(j, "state");
        r.reason = qstr(j, "reason");
        r.severity = severityFrom(qstr(j, "severity"));
        r.reRated = j.value("re_rated", false);
        r.technique = qstr(j, "technique");
        if (j.contains("tags") && j["tags"].is_array()) {
            for (const Json& t : j["tags"])
                if (t.is_string())
                    r.tags << QString::fromStdString(t.get<std::string>());
        }
        r.event = qstr(j, "event");
        r.source = qstr(j, "source");
        r.file = qstr(j, "file");
        // Turns the 1-based line back to 0-based, so a written 0 becomes -1.
        r.line = j.contains("line") && j["line"].is_number_integer() ? j["line"].get<int>() - 1 : -1;
        r.author = qstr(j, "author");
        r.level = qstr(j, "level");
        r.status = qstr(j, "status");
        r.description = qstr(j, "description");
        r.exceptions = j.contains("exceptions") && j["exceptions"].is_number_integer() ? j["exceptions"].get<int>() : 0;
        if (j.contains("overridden_by") && j["overridden_by"].is_array()) {
            for (const Json& o : j["overridden_by"])
                if (o.is_string())
                    r.overriddenBy << QString::fromStdString(o.get<std::string>());
        }
        // A row without an id is dropped.
        if (!r.id.isEmpty())
            s.rows << r;
    }
    if (doc.contains("errors") && doc["errors"].is_array()) {
        for (const Json& j : doc["errors"]) {
            if (!j.is_object())
                continue;
            RuleError e;
            e.file = qstr(j, "file");
            e.line = j.contains("line") && j["line"].is_number_integer() ? j["line"].get<int>() - 1 : -1;
            e.reason = qstr(j, "reason");
            s.errors << e;
        }
    }
    return s;
}

} // namespace tarnwick::engine
