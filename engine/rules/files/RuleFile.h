// SPDX-License-Identifier: MIT
#pragma once

#include "Alert.h"
#include "rules/files/SigmaDetection.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tarnwick::engine {

// A case in which a rule does not fire. Every field given must hold (AND);
// a rule's exceptions are alternatives (OR). Paths name executables by their
// resolved path, and only count for a file in a folder no one but root can
// write, so nobody can place a program under an excepted name; `sha256`
// names the executable's content wherever it lies.
struct RuleException {
    QString path;    // the executable, exactly or as a * / ? glob
    QString sha256;  // the executable's content, lower-case hex
    QString parent;  // the parent's executable, as `path`
    QString user;    // the account name, or its numeric id
    int line = -1;

    bool operator==(const RuleException&) const = default;
};

// One rule a file defines: the product's own format or a Sigma rule.
struct RuleDef {
    enum class Origin { file, sigma };
    Origin origin = Origin::file;
    QString id;
    QString title;
    QString description;
    Severity severity = Severity::medium;
    QString technique;            // first ATT&CK technique id, "T1059.004"
    QStringList tags;
    bool enabled = true;
    RuleEvent event = RuleEvent::process;
    std::shared_ptr<const Detection> detection; // null when skipped
    QString skipped;              // why the rule cannot be judged ("" when it can)
    QList<RuleException> exceptions;
    // Sigma's own metadata, kept as it came.
    QString author;
    QString level;
    QString status;
    QString file;
    int line = -1;                // 0-based
};

// A change to a rule by id, built in or from a file: each field that is set
// replaces the rule's; exceptions are added.
struct RuleOverride {
    QString id;
    std::optional<bool> enabled;
    std::optional<Severity> severity;
    QList<RuleException> exceptions;
    QString file;
    int line = -1;
};

// A part of a rule file that could not be read: where and why.
struct RuleError {
    QString file;
    int line = -1;                // 0-based; -1 when the file as a whole
    QString reason;

    // "file:line: reason", the line counted from 1.
    QString text() const;
};

struct RuleFileContent {
    QList<RuleDef> rules;
    QList<RuleOverride> overrides;
    QList<RuleError> errors;
};

// Whether a Sigma rule of this level and status is on unless an override
// says otherwise: high and critical rules of status stable or test.
bool sigmaEnabledByDefault(const QString& level, const QString& status);

// Reads the YAML of one rule file (`name` for the messages). A file holds
// one or more documents, each either a Sigma rule (a map with `detection`)
// or the product's own format (a map with `rules:` and/or `overrides:`
// lists). A broken part is an error with its line; the rest still loads.
RuleFileContent parseRuleFile(const QByteArray& yaml, const QString& name);

} // namespace tarnwick::engine
