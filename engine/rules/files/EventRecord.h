// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

namespace tarnwick::engine {

// The kinds of record a rule file's condition can look at.
enum class RuleEvent { process, file, network };

// "process_creation", "file_event", "network_connection": the log source
// category of each kind.
QString ruleEventCategory(RuleEvent e);
// The short name used in the product's own rule files ("process", "file",
// "network").
QString ruleEventName(RuleEvent e);

// One event as rules see it: the values of the fields it has, by the field
// names rules use (Image, CommandLine, TargetFilename, DestinationIp, …). A
// field that is missing was not known for this event.
struct EventRecord {
    RuleEvent kind = RuleEvent::process;
    QHash<QString, QString> fields;

    bool has(const QString& field) const { return fields.contains(field); }
};

// The fields the engine fills in for each kind of event; a condition on any
// other field cannot be judged.
const QStringList& recordedFields(RuleEvent e);

} // namespace tarnwick::engine
