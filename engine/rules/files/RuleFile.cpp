// SPDX-License-Identifier: MIT
#include "rules/files/RuleFile.h"

#include <yaml-cpp/yaml.h>

#include <QRegularExpression>

namespace tarnwick::engine {

namespace {

QString text(const std::string& s)
{
    return QString::fromStdString(s);
}

// Zero-based line of a node from yaml-cpp's mark, or -1 when the node carries no position;
// RuleError::text shows it one-based.
int lineOf(const YAML::Node& n)
{
    const YAML::Mark m = n.Mark();
    return m.is_null() ? -1 : m.line;
}

// The text of a scalar under `key`, or "" when it is missing; a non-scalar
// is an error.
std::optional<QString> scalarAt(const YAML::Node& map, const char* key, QString* why)
{
    // A missing key and an explicit null both give "", so callers treat them alike. Only a list or
    // map gives nullopt and sets why, and a later successful call leaves why as it was.
    const YAML::Node n = map[key];
    if (!n.IsDefined() || n.IsNull())
        return QString();
    if (!n.IsScalar()) {
        *why = QStringLiteral("'%1' must be a text").arg(QLatin1String(key));
        return std::nullopt;
    }
    return text(n.Scalar());
}

// Trimmed and compared without case, so " High " gives high. Both Sigma's "informational" and
// "info" give info, and any other name gives nothing.
std::optional<Severity> severityOf(const QString& name)
{
    const QString n = name.trimmed().toLower();
    if (n == QLatin1String("informational") || n == QLatin1String("info"))
        return Severity::info;
    if (n == QLatin1String("low"))
        return Severity::low;
    if (n == QLatin1String("medium"))
        return Severity::medium;
    if (n == QLatin1String("high"))
        return Severity::high;
    if (n == QLatin1String("critical"))
        return Severity::critical;
    return std::nullopt;
}

// Accepts true/yes/on and false/no/off in any case. "1", any other text, or a non-scalar gives
// nothing.
std::optional<bool> flagOf(const YAML::Node& n)
{
    if (!n.IsScalar())
        return std::nullopt;
    const QString v = text(n.Scalar()).toLower();
    if (v == QLatin1String("true") || v == QLatin1String("yes") || v == QLatin1String("on"))
        return true;
    if (v == QLatin1String("false") || v == QLatin1String("no") || v == QLatin1String("off"))
        return false;
    return std::nullopt;
}

// Returns the first tag naming a technique or sub-technique, uppercased: "attack.t1059.001" gives
// "T1059.001". "attack.t10591" does not match, because exactly four digits and an optional dot
// with three are required.
QString techniqueOfTags(const QStringList& tags)
{
    static const QRegularExpression re(QStringLiteral("^attack\\.(t\\d{4}(\\.\\d{3})?)$"),
                                       QRegularExpression::CaseInsensitiveOption);
    for (const QString& t : tags) {
        const auto m = re.match(t);
        if (m.hasMatch())
            return m.captured(1).toUpper();
    }
    return {};
}

// Missing or null gives an empty list, and a lone scalar gives a one-item list, so "tags: foo"
// yields ["foo"]. One non-scalar item fails the whole list.
std::optional<QStringList> textList(const YAML::Node& n, QString* why)
{
    QStringList out;
    if (!n.IsDefined() || n.IsNull())
        return out;
    if (n.IsScalar())
        return QStringList{text(n.Scalar())};
    if (!n.IsSequence()) {
        *why = QStringLiteral("expected a list of texts");
        return std::nullopt;
    }
    for (const YAML::Node& v : n) {
        if (!v.IsScalar()) {
            *why = QStringLiteral("expected a list of texts");
            return std::nullopt;
        }
        out << text(v.Scalar());
    }
    return out;
}

// The exceptions under `node`; errors go to `errors`, the good ones are
// kept.
QList<RuleException> exceptionsOf(const YAML::Node& node, const QString& file, QList<RuleError>* errors)
{
    // A node that is not a list gives one error and no exceptions. Each bad entry adds its own
    // error and is dropped, while good entries are kept.
    QList<RuleException> out;
    if (!node.IsDefined() || node.IsNull())
        return out;
    if (!node.IsSequence()) {
        errors->append({file, lineOf(node), QStringLiteral("'exceptions' must be a list")});
        return out;
    }
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    for (const YAML::Node& e : node) {
        if (!e.IsMap()) {
            errors->append({file, lineOf(e), QStringLiteral("an exception must be a map of path, sha256, parent, user")});
            continue;
        }
        RuleException x;
        x.line = lineOf(e);
        QString bad;
        for (const auto& kv : e) {
            const QString key = text(kv.first.Scalar());
            // The first bad key ends this exception; the checks below run only while bad is empty,
            // so each exception reports one problem at most.
            if (!kv.second.IsScalar()) {
                bad = QStringLiteral("'%1' must be a text").arg(key);
                break;
            }
            const QString value = text(kv.second.Scalar()).trimmed();
            if (key == QLatin1String("path"))
                x.path = value;
            else if (key == QLatin1String("sha256"))
                x.sha256 = value.toLower();
            else if (key == QLatin1String("parent"))
                x.parent = value;
            else if (key == QLatin1String("user"))
                x.user = value;
            else
                bad = QStringLiteral("unknown exception key '%1' (path, sha256, parent, user)").arg(key);
        }
        // A map whose values are all empty counts as naming nothing.
        if (bad.isEmpty() && x.path.isEmpty() && x.sha256.isEmpty() && x.parent.isEmpty() && x.user.isEmpty())
            bad = QStringLiteral("an exception must name a path, sha256, parent or user");
        if (bad.isEmpty() && !x.sha256.isEmpty() && !hex.match(x.sha256).hasMatch())
            bad = QStringLiteral("sha256 must be 64 hexadecimal digits");
        // Only path and parent must be absolute; user and sha256 have their own forms.
        if (bad.isEmpty()
            && ((!x.path.isEmpty() && !x.path.startsWith(QLatin1Char('/')))
                || (!x.parent.isEmpty() && !x.parent.startsWith(QLatin1Char('/')))))
            bad = QStringLiteral("path and parent must be absolute paths");
        if (!bad.isEmpty()) {
            errors->append({file, x.line, bad});
            continue;
        }
        out << x;
    }
    return out;
}

// A Sigma rule needs an id and a title as text. The other fields are lenient: a non-scalar becomes
// empty, an unknown level rates medium, and the rule is on only per sigmaEnabledByDefault. A rule
// that cannot be judged is still listed, with a skip reason and switched off.
void readSigma(const YAML::Node& doc, const QString& file, RuleFileContent* out)
{
    RuleDef r;
    r.origin = RuleDef::Origin::sigma;
    r.file = file;
    r.line = lineOf(doc);
    QString why;
    const auto id = scalarAt(doc, "id", &why);
    const auto title = scalarAt(doc, "title", &why);
    // why holds the message when id or title was not text; otherwise, when a value was empty, the
    // generic message is used.
    if (!id || !title || id->isEmpty() || title->isEmpty()) {
        out->errors.append({file, r.line, why.isEmpty() ? QStringLiteral("a Sigma rule needs an id and a title") : why});
        return;
    }
    r.id = *id;
    r.title = *title;
    r.description = scalarAt(doc, "description", &why).value_or(QString()).trimmed();
    r.author = scalarAt(doc, "author", &why).value_or(QString()).trimmed();
    r.status = scalarAt(doc, "status", &why).value_or(QString()).trimmed().toLower();
    r.level = scalarAt(doc, "level", &why).value_or(QString()).trimmed().toLower();
    r.tags = textList(doc["tags"], &why).value_or(QStringList());
    r.technique = techniqueOfTags(r.tags);
    r.severity = severityOf(r.level).value_or(Severity::medium);
    r.enabled = sigmaEnabledByDefault(r.level, r.status);

    // When logsource is not a map, all three names stay empty and the rule is skipped as a log
    // source without a category.
    const YAML::Node logsource = doc["logsource"];
    const QString category = logsource.IsMap() ? scalarAt(logsource, "category", &why).value_or(QString()) : QString();
    const QString product = logsource.IsMap() ? scalarAt(logsource, "product", &why).value_or(QString()) : QString();
    const QString service = logsource.IsMap() ? scalarAt(logsource, "service", &why).value_or(QString()) : QString();
    std::optional<RuleEvent> event;
    if (category == QLatin1String("process_creation"))
        event = RuleEvent::process;
    else if (category == QLatin1String("file_event"))
        event = RuleEvent::file;
    else if (category == QLatin1String("network_connection"))
        event = RuleEvent::network;
    // The first reason that applies wins: status, then product, then category, then service. For
    // example, category process_creation with service sysmon gives "log source service sysmon is
    // not recorded", and product windows gives "log source product windows, not linux".
    if (r.status == QLatin1String("deprecated") || r.status == QLatin1String("unsupported")) {
        r.skipped = QStringLiteral("status %1").arg(r.status);
    } else if (!product.isEmpty() && product != QLatin1String("linux")) {
        r.skipped = QStringLiteral("log source product %1, not linux").arg(product);
    } else if (!event) {
        r.skipped = category.isEmpty()
                        ? QStringLiteral("log source %1 (the engine judges process_creation, file_event and "
                                         "network_connection)")
                              .arg(service.isEmpty() ? QStringLiteral("without a category") : QStringLiteral("service ") + service)
                        : QStringLiteral("log source category %1 (the engine judges process_creation, file_event and "
                                         "network_connection)")
                              .arg(category);
    } else if (!service.isEmpty()) {
        r.skipped = QStringLiteral("log source service %1 is not recorded").arg(service);
    }
    // The kind is kept even for a skipped rule; an unknown category leaves r.event at its default.
    if (event)
        r.event = *event;
    // Detection is compiled only when nothing is skipped yet, and a compile failure becomes the
    // skip reason rather than a file error.
    if (r.skipped.isEmpty()) {
        DetectionProblem problem;
        r.detection = Detection::compile(doc["detection"], r.event, &problem);
        if (!r.detection)
            r.skipped = problem.reason;
    }
    if (!r.skipped.isEmpty())
        r.enabled = false;
    out->rules << r;
}

// Stricter than Sigma reading: the first problem adds one error and the rule is dropped. Severity
// and event are required, and event takes the short names or the Sigma categories. Enabled is
// changed only when the key is given.
void readNativeRule(const YAML::Node& n, const QString& file, RuleFileContent* out)
{
    RuleDef r;
    r.origin = RuleDef::Origin::file;
    r.file = file;
    r.line = lineOf(n);
    if (!n.IsMap()) {
        out->errors.append({file, r.line, QStringLiteral("a rule must be a map")});
        return;
    }
    QString why;
    auto fail = [&](const QString& reason, const YAML::Node& at) { out->errors.append({file, lineOf(at), reason}); };
    const auto id = scalarAt(n, "id", &why);
    const auto title = scalarAt(n, "title", &why);
    if (!id || !title)
        return fail(why, n);
    if (id->isEmpty() || title->isEmpty())
        return fail(QStringLiteral("a rule needs an id and a title"), n);
    r.id = *id;
    r.title = *title;
    r.description = scalarAt(n, "description", &why).value_or(QString()).trimmed();
    const auto sev = scalarAt(n, "severity", &why);
    if (!sev || sev->isEmpty() || !severityOf(*sev))
        return fail(QStringLiteral("rule %1: 'severity' must be info, low, medium, high or critical").arg(r.id), n["severity"].IsDefined() ? n["severity"] : n);
    r.severity = *severityOf(*sev);
    const auto tags = textList(n["tags"], &why);
    if (!tags)
        return fail(QStringLiteral("rule %1: 'tags': %2").arg(r.id, why), n["tags"]);
    r.tags = *tags;
    const auto technique = scalarAt(n, "technique", &why);
    if (!technique)
        return fail(why, n["technique"]);
    // An explicit technique is trimmed and uppercased, so "t1059" becomes "T1059"; without one,
    // the technique comes from the tags.
    r.technique = technique->isEmpty() ? techniqueOfTags(r.tags) : technique->trimmed().toUpper();
    if (n["enabled"].IsDefined()) {
        const auto on = flagOf(n["enabled"]);
        if (!on)
            return fail(QStringLiteral("rule %1: 'enabled' must be true or false").arg(r.id), n["enabled"]);
        r.enabled = *on;
    }
    // A missing event reads as "" and so fails below.
    const auto event = scalarAt(n, "event", &why).value_or(QString());
    if (event == QLatin1String("process") || event == QLatin1String("process_creation"))
        r.event = RuleEvent::process;
    else if (event == QLatin1String("file") || event == QLatin1String("file_event"))
        r.event = RuleEvent::file;
    else if (event == QLatin1String("network") || event == QLatin1String("network_connection"))
        r.event = RuleEvent::network;
    else
        return fail(QStringLiteral("rule %1: 'event' must be process, file or network").arg(r.id),
                    n["event"].IsDefined() ? n["event"] : n);
    if (!n["detection"].IsDefined())
        return fail(QStringLiteral("rule %1 has no 'detection'").arg(r.id), n);
    DetectionProblem problem;
    r.detection = Detection::compile(n["detection"], r.event, &problem);
    if (!r.detection) {
        // Uses the line the compiler reports when it has one, else the rule's line.
        out->errors.append({file, problem.line >= 0 ? problem.line : lineOf(n), QStringLiteral("rule %1: %2").arg(r.id, problem.reason)});
        return;
    }
    // Bad exceptions add errors, but the rule is still kept with its good ones.
    r.exceptions = exceptionsOf(n["exceptions"], file, &out->errors);
    out->rules << r;
}

// An override needs the id of its rule and may set enabled, severity and exceptions. A bad key,
// flag or severity rejects the whole override with one error.
void readOverride(const YAML::Node& n, const QString& file, RuleFileContent* out)
{
    RuleOverride o;
    o.file = file;
    o.line = lineOf(n);
    if (!n.IsMap()) {
        out->errors.append({file, o.line, QStringLiteral("an override must be a map")});
        return;
    }
    QString why;
    const auto id = scalarAt(n, "id", &why);
    if (!id || id->isEmpty()) {
        out->errors.append({file, o.line, QStringLiteral("an override needs the id of its rule")});
        return;
    }
    o.id = *id;
    // Every key is checked before any is read, so a misspelled key such as "severty" rejects the
    // override instead of being ignored.
    for (const auto& kv : n) {
        const QString key = text(kv.first.Scalar());
        if (key != QLatin1String("id") && key != QLatin1String("enabled") && key != QLatin1String("severity")
            && key != QLatin1String("exceptions")) {
            out->errors.append({file, lineOf(kv.first),
                                QStringLiteral("override of %1: unknown key '%2' (enabled, severity, exceptions)").arg(o.id, key)});
            return;
        }
    }
    if (n["enabled"].IsDefined()) {
        o.enabled = flagOf(n["enabled"]);
        if (!o.enabled) {
            out->errors.append({file, lineOf(n["enabled"]), QStringLiteral("override of %1: 'enabled' must be true or false").arg(o.id)});
            return;
        }
    }
    if (n["severity"].IsDefined()) {
        const auto sev = scalarAt(n, "severity", &why);
        // A non-scalar or an unknown name fails, and so does an empty value, because scalarAt
        // returns "" and severityOf("") gives nothing.
        o.severity = sev ? severityOf(*sev) : std::nullopt;
        if (!o.severity) {
            out->errors.append({file, lineOf(n["severity"]),
                                QStringLiteral("override of %1: 'severity' must be info, low, medium, high or critical").arg(o.id)});
            return;
        }
    }
    o.exceptions = exceptionsOf(n["exceptions"], file, &out->errors);
    out->overrides << o;
}

} // namespace

// Gives "rules.yml:12: reason" with the line one-based, or "rules.yml: reason" when the line is
// unknown.
QString RuleError::text() const
{
    return line >= 0 ? QStringLiteral("%1:%2: %3").arg(file).arg(line + 1).arg(reason)
                     : QStringLiteral("%1: %2").arg(file, reason);
}

// Both conditions must hold, and the comparisons are exact and lowercase, so "high" with
// "experimental" stays off; readSigma lowercases both values first.
bool sigmaEnabledByDefault(const QString& level, const QString& status)
{
    const bool loud = level == QLatin1String("high") || level == QLatin1String("critical");
    const bool tried = status == QLatin1String("stable") || status == QLatin1String("test");
    return loud && tried;
}

// Splits the bytes into YAML documents. If the stream itself does not parse, the result is one
// error and nothing else. A map with a detection key is read as Sigma; otherwise its rules and
// overrides lists are read item by item.
RuleFileContent parseRuleFile(const QByteArray& yaml, const QString& name)
{
    RuleFileContent out;
    std::vector<YAML::Node> docs;
    try {
        docs = YAML::LoadAll(yaml.toStdString());
    } catch (const YAML::Exception& e) {
        out.errors.append({name, e.mark.is_null() ? -1 : e.mark.line, QString::fromStdString(e.msg)});
        return out;
    }
    for (const YAML::Node& doc : docs) {
        try {
            // Empty documents, such as after a trailing "---", are skipped.
            if (doc.IsNull())
                continue;
            if (!doc.IsMap()) {
                out.errors.append({name, lineOf(doc), QStringLiteral("a rule document must be a map")});
                continue;
            }
            // A document with detection is Sigma even if it also has rules or overrides.
            if (doc["detection"].IsDefined()) {
                readSigma(doc, name, &out);
                continue;
            }
            const YAML::Node rules = doc["rules"];
            const YAML::Node overrides = doc["overrides"];
            if (!rules.IsDefined() && !overrides.IsDefined()) {
                out.errors.append({name, lineOf(doc),
                                   QStringLiteral("neither a Sigma rule (detection) nor a list of rules or overrides")});
                continue;
            }
            // Within a document, rules are read before overrides.
            for (const bool isRules : {true, false}) {
                const YAML::Node& list = isRules ? rules : overrides;
                if (!list.IsDefined() || list.IsNull())
                    continue;
                // A key that is not a list errs for that key alone; the other key is still read.
                if (!list.IsSequence()) {
                    out.errors.append({name, lineOf(list),
                                       isRules ? QStringLiteral("'rules' must be a list") : QStringLiteral("'overrides' must be a list")});
                    continue;
                }
                for (const YAML::Node& item : list) {
                    if (isRules)
                        readNativeRule(item, name, &out);
                    else
                        readOverride(item, name, &out);
                }
            }
        } catch (const YAML::Exception& e) {
            // A conversion the checks above did not foresee: this document
            // is an error, the others still count.
            out.errors.append({name, e.mark.is_null() ? lineOf(doc) : e.mark.line, QString::fromStdString(e.msg)});
        }
    }
    return out;
}

} // namespace tarnwick::engine
