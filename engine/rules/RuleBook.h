// SPDX-License-Identifier: MIT
#pragma once

#include "events/FanotifyHub.h"
#include "events/KernelEvents.h"
#include "model/ExeHashCache.h"
#include "model/ProcessInfo.h"
#include "model/ProcessTable.h"
#include "rules/Finding.h"
#include "rules/files/RuleSet.h"

#include <QObject>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>

namespace tarnwick::engine {

// The rows of the behaviours whose conditions are code: the process rule
// table and the findings of the network, persistence, files and DNS
// sentinels.
QList<BuiltinRule> builtinRules();

// The engine's rules as data: loads the rule folders (at start and on
// reload), applies their overrides to every finding, and judges the file
// and Sigma rules on process starts, file creations and connections.
class RuleBook : public QObject {
    Q_OBJECT
public:
    // `folders` in load order; `owner` the one account besides root that
    // may own them (the engine's); `publish` receives the rules state
    // document after each load.
    RuleBook(QStringList folders, uid_t owner, std::shared_ptr<ProcessTable> table,
             std::function<void(const QByteArray&)> publish, QObject* parent = nullptr);

    // Reads the folders again and replaces the rule set whole. Each file
    // error is a finding; `reload` adds one saying what is now in force.
    void load(bool reload);
    const RuleSet& rules() const { return *m_set; }
    const QStringList& folders() const { return m_folders; }

    // Applies the rule's row to a finding: false when the rule is off or an
    // exception holds, else the severity is the row's. Findings of no rule
    // (the engine's own notes) pass untouched.
    bool judge(Finding& f);

    // The subject of a process (for the exceptions).
    RuleSubject subjectOf(const ProcessInfo& p);

    // Events for the file and Sigma rules.
    void processStarted(const ProcessInfo& p);
    void fileEvent(const FanEvent& e);
    void connectionMade(const KernelConnect& c, const ProcessInfo& owner);

    // The record a rule sees for each kind of event.
    static EventRecord processRecord(const ProcessInfo& p, const std::optional<ProcessInfo>& parent);
    static EventRecord fileRecord(const QString& path, const std::optional<ProcessInfo>& writer, qint64 pid);
    static EventRecord connectRecord(const KernelConnect& c, const ProcessInfo& owner);

    // The finding a matching rule makes about `p` (when known).
    static Finding ruleFinding(const RuleDef& rule, const EventRecord& event, const std::optional<ProcessInfo>& p);

Q_SIGNALS:
    void finding(const tarnwick::engine::Finding& f);

private:
    void evaluate(const EventRecord& event, const std::optional<ProcessInfo>& p);
    std::optional<ProcessInfo> known(qint64 pid, quint64 start = 0) const;

    QStringList m_folders;
    uid_t m_owner;
    std::shared_ptr<ProcessTable> m_table;
    std::function<void(const QByteArray&)> m_publish;
    std::shared_ptr<const RuleSet> m_set;
    ExeHashCache m_hashes;
    QSet<QString> m_reported;  // rule/pid/start of findings made, so one process is told of once per rule
    // Whether any enabled rule looks at each kind of event (none: the
    // event is not even turned into a record).
    bool m_judgesProcesses = false;
    bool m_judgesFiles = false;
    bool m_judgesConnections = false;
};

} // namespace tarnwick::engine
