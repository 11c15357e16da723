// SPDX-License-Identifier: MIT
#pragma once

#include "Alert.h"
#include "rules/files/RuleFile.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <sys/types.h>

namespace tarnwick::engine {

// A behaviour whose condition is code (a process rule, a burst, a decoy, a
// persistence place…): the row a user sees and overrides.
struct BuiltinRule {
    QString id;
    QString title;
    Severity severity = Severity::medium;
    QString technique;
    Source source = Source::process;
};

// Who a finding is about, for the exceptions.
struct RuleSubject {
    QString exe;                          // resolved executable path
    bool exeRootOnly = false;             // its folder can be written by root alone
    std::function<QString()> sha256;      // its content hash, lower-case hex ("" unknown)
    QString parentExe;
    bool parentRootOnly = false;
    std::optional<uid_t> uid;
    QString user;                         // account name of uid, when known
};

// One line of `rules list`: a rule as it stands after the overrides.
struct RuleRow {
    QString id;
    QString title;
    QString origin;           // "built-in", "file", "sigma"
    QString state;            // "enabled", "disabled", "skipped"
    QString reason;           // why skipped, or what turned it off
    Severity severity = Severity::medium;
    bool reRated = false;     // an override changed the severity
    QString technique;
    QStringList tags;
    QString event;            // "process", "file", "network"; "" for built-ins
    QString source;           // the sentinel of a built-in
    QString file;
    int line = -1;            // 0-based
    QString author;
    QString level;
    QString status;
    QString description;
    int exceptions = 0;
    QStringList overriddenBy; // "file:line" of each override

    bool operator==(const RuleRow&) const = default;
};

// Every rule the engine can raise, with the overrides applied: the
// built-in behaviours, the rules of the product's and the local files and
// the Sigma rules. Immutable once built; a reload builds a new one.
class RuleSet {
public:
    RuleSet() = default;
    RuleSet(const QList<BuiltinRule>& builtins, const QList<RuleFileContent>& files);

    // The errors of the files and of their overrides (a duplicate id, an
    // override of no rule), in file order.
    const QList<RuleError>& errors() const { return m_errors; }
    QList<RuleRow> rows() const;

    // What becomes of a finding of rule `id` raised at `raised`: nullopt
    // when the rule is off or an exception holds; else its severity after
    // any re-rating. A rule id the set does not know is kept as it is.
    std::optional<Severity> judge(const QString& id, Severity raised, const RuleSubject& subject) const;

    // Whether an exception may hold for rule `id` (else judge needs no
    // subject).
    bool hasExceptions(const QString& id) const;
    // Whether any enabled file or Sigma rule looks at events of this kind.
    bool judgesEvents(RuleEvent kind) const;

    // The enabled file and Sigma rules that match `event`, before their
    // exceptions (judge applies those).
    QList<const RuleDef*> matching(const EventRecord& event) const;

    // Counts for the start and reload findings.
    struct Counts {
        int builtins = 0;
        int fileRules = 0;
        int sigmaLoaded = 0;
        int sigmaEnabled = 0;
        int sigmaSkipped = 0;
    };
    Counts counts() const;

private:
    struct Effective {
        bool enabled = true;
        std::optional<Severity> severity;
        QList<RuleException> exceptions;
        QString offBy; // the override that turned it off
        QStringList overriddenBy;
    };

    QList<BuiltinRule> m_builtins;
    QList<RuleDef> m_rules;
    QHash<QString, Effective> m_effective;
    QList<RuleError> m_errors;
};

// Whether an exception holds for `subject`.
bool exceptionHolds(const RuleException& e, const RuleSubject& subject);

// The rules state the engine publishes in its data folder for tarnwickctl
// ("Tarnwick.rules.json"): every row and every error, and when it was made.
QByteArray rulesStateDocument(const RuleSet& set, qint64 loadedAtUnix, const QStringList& folders);
struct RulesState {
    qint64 loadedAtUnix = 0;
    QStringList folders;
    QList<RuleRow> rows;
    QList<RuleError> errors;
};
std::optional<RulesState> parseRulesState(const QByteArray& bytes);

} // namespace tarnwick::engine
