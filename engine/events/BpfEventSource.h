// SPDX-License-Identifier: MIT
#pragma once

#include "events/KernelEvents.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class QSocketNotifier;
struct tw_bpf;

namespace tarnwick::engine {

// The kernel's events through the engine's BPF programs: each record of
// the ring buffer, decoded, handed to one handler on the event loop. When
// the programs cannot be loaded (no BTF, no privilege, an engine built
// without them) `open` says why and nothing else happens.
//
// A thread of its own takes the records out of the kernel's ring as they
// come and queues them (up to kQueueBytes) for the event loop, so a slow
// rule or a burst of file events never leaves the ring full: the kernel
// drops records only when the engine as a whole falls behind by the ring
// and the queue together. Records that found the queue full are counted
// with the kernel's losses.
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
    // Records lost for want of room: those the kernel side could not put
    // in the ring buffer and those that found the intake queue full;
    // nullopt when the kernel's counter cannot be read (`why` says why).
    std::optional<quint64> lost(QString* why = nullptr) const;
    // Records that found the intake queue full.
    quint64 queueDropped() const { return m_dropped.load(); }
    // Hands over everything the kernel has given up to now, the records
    // still in the ring included (the intake thread takes them out first;
    // it is waited for a bounded time).
    void drain();
    // The inodes the kernel side looks for, with their TW_INODE_* marks:
    // secret files whose opens it reports, folders whose files' writable
    // shared mappings it reports. False with the reason when the map
    // cannot be written.
    bool setInodeMarks(const QHash<quint64, quint8>& marks, QString* why = nullptr);

    static constexpr size_t kQueueBytes = size_t(16) << 20;

    // Called on the intake thread with each program start as it is taken
    // out of the ring, before the event loop sees it: for what has to be
    // read while the program still runs, whatever the loop is busy with.
    // Set before open().
    void setEarlyLook(Handler look) { m_early = std::move(look); }

private:
    static int onRecord(void* ctx, void* data, size_t size);
    void intake();
    void handOver();

    Handler m_handler;
    Handler m_early;
    tw_bpf* m_bpf = nullptr;
    unsigned m_missing = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;

    // Between the intake thread and the event loop.
    std::thread m_thread;
    int m_wakeFd = -1;   // tells the intake thread to take a pass or to stop
    int m_readyFd = -1;  // tells the event loop that records are queued
    int m_epollFd = -1;  // the ring and m_wakeFd, for the intake thread
    std::atomic<bool> m_stop{false};
    std::atomic<quint64> m_dropped{0};
    std::mutex m_mutex;
    std::condition_variable m_passed;
    std::deque<std::vector<char>> m_queue;
    size_t m_queued = 0;        // bytes in m_queue
    std::uint64_t m_begun = 0;  // passes over the ring the intake thread began
    std::uint64_t m_passes = 0; // and finished
    bool m_readySignalled = false;
};

} // namespace tarnwick::engine
