// SPDX-License-Identifier: MIT
#pragma once

#include "rules/files/EventRecord.h"

#include <QList>
#include <QRegularExpression>
#include <QString>

#include <memory>
#include <optional>

namespace YAML {
class Node;
}

namespace tarnwick::engine {

// Why a detection cannot be judged, and the line (0-based, -1 unknown) of
// the part that says so.
struct DetectionProblem {
    QString reason;
    int line = -1;
};

// A compiled `detection` block: search identifiers (maps of field tests,
// lists of maps, keyword lists) and the condition that joins them with
// and, or, not, parentheses and "1 of" / "all of" over name patterns. Values
// are case-insensitive globs (* and ?, backslash escapes) unless a modifier
// says otherwise: contains, startswith, endswith, all, re (with i, m, s),
// base64, base64offset, windash, cidr, exists, cased, neq, lt, lte, gt, gte.
// Immutable once compiled; matching is safe from any thread.
class Detection {
public:
    // Compiles `node` (the map under `detection`) for events of `kind`.
    // nullopt with `problem` filled when a part cannot be judged on this
    // engine's records (an unrecorded field, an unsupported modifier, an
    // aggregation) or is malformed.
    static std::shared_ptr<const Detection> compile(const YAML::Node& node, RuleEvent kind, DetectionProblem* problem);

    bool matches(const EventRecord& event) const;

    // The matcher of one value and its modifiers, for tests of the value
    // language alone: whether `fieldValue` matches `ruleValue` under
    // `modifiers` ("contains|all" style, without the field name).
    static std::optional<bool> matchValue(const QString& modifiers, const QStringList& ruleValues,
                                          const QString& fieldValue, QString* why = nullptr);

    // One value of a field test, ready to match.
    struct Pattern {
        enum class Kind { glob, regex, cidr, less, lessEqual, greater, greaterEqual };
        Kind kind = Kind::glob;
        QRegularExpression re;       // glob and regex
        QByteArray network;          // cidr: the address bytes (4 or 16)
        int prefix = 0;              // cidr: the prefix length
        double number = 0;           // the numeric comparisons
    };
    // A field (or, with an empty name, any field: a keyword) against its
    // values.
    struct FieldTest {
        enum class Special { none, exists, missing, empty };
        QString field;
        QList<Pattern> values;
        bool all = false;            // every value must match, not one
        bool negate = false;         // neq: none may match
        Special special = Special::none;
    };
    // The condition, as a tree.
    struct Node {
        enum class Op { ref, andOp, orOp, notOp, anyOf, allOf };
        Op op = Op::ref;
        QList<int> refs;             // ref: one identifier; anyOf/allOf: those of the pattern
        QList<std::shared_ptr<const Node>> kids;
    };

private:
    Detection() = default;
    bool selectionMatches(int index, const EventRecord& event) const;
    bool eval(const Node& node, const EventRecord& event) const;

    QList<QList<QList<FieldTest>>> m_selections; // identifier -> alternatives (OR) -> tests (AND)
    QStringList m_names;                          // identifier names, same order
    std::shared_ptr<const Node> m_condition;
};

} // namespace tarnwick::engine
