// SPDX-License-Identifier: MIT
#pragma once

#include "events/KernelEvents.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;
struct tw_bpf;

namespace tarnwick::engine {

// The kernel's events through the engine's BPF programs: each record of
// the ring buffer, decoded, handed to one handler on the event loop. When
// the programs cannot be loaded (no BTF, no privilege, an engine built
// without them) `open` says why and nothing else happens.
class BpfEventSource : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const KernelEvent&)>;

    explicit BpfEventSource(Handler handler, QObject* parent = nullptr);
    ~BpfEventSource() override;

    bool open(QString* why);
    bool active() const { return m_bpf != nullptr; }
    // What the running kernel could not give (empty when all of it).
    QString missingParts() const;
    // Records the kernel side dropped for want of room in the ring buffer;
    // nullopt when the counter cannot be read (`why` says why).
    std::optional<quint64> lost(QString* why = nullptr) const;
    // Reads what is waiting now.
    void drain();
    // The inodes the kernel side looks for, with their TW_INODE_* marks:
    // secret files whose opens it reports, folders whose files' writable
    // shared mappings it reports. False with the reason when the map
    // cannot be written.
    bool setInodeMarks(const QHash<quint64, quint8>& marks, QString* why = nullptr);

private:
    static int onRecord(void* ctx, void* data, size_t size);

    Handler m_handler;
    tw_bpf* m_bpf = nullptr;
    unsigned m_missing = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace tarnwick::engine
