// SPDX-License-Identifier: MIT
#include "events/BpfEventSource.h"

#include "tw_bpf.h"
#include "tw_events.h"

#include <QSocketNotifier>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace tarnwick::engine {

// Only stores the handler; nothing touches the kernel until open() succeeds.
BpfEventSource::BpfEventSource(Handler handler, QObject* parent) : QObject(parent), m_handler(std::move(handler)) {}

namespace {

// Adds one to an eventfd counter, retrying only when a signal interrupts the write. The reader
// only needs the counter to be nonzero, so a write refused because the counter is full (the
// descriptors are nonblocking) still leaves it set.
void poke(int fd)
{
    const std::uint64_t one = 1;
    while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Closes only a valid descriptor and always resets it to -1, so a second call, or a call on one
// never opened, does nothing; the failure path of open() and the destructor both rely on this.
void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

// The intake thread is stopped and joined before anything it uses is closed, and the notifier goes
// before m_readyFd so it never watches a closed descriptor.
BpfEventSource::~BpfEventSource()
{
    if (m_thread.joinable()) {
        // Set before the wake-up: the thread tests the flag right after epoll_wait returns.
        m_stop = true;
        poke(m_wakeFd);
        m_thread.join();
    }
    m_notifier.reset();
    closeFd(m_epollFd);
    closeFd(m_wakeFd);
    closeFd(m_readyFd);
    tw_bpf_close(m_bpf);
}

// Loads the programs first, then creates the two eventfds and an epoll set over the ring's
// descriptor and m_wakeFd, and starts the thread last, so intake never sees an unset descriptor.
// On any failure everything is closed again and m_bpf reset, so active() stays false.
bool BpfEventSource::open(QString* why)
{
    char err[512] = {};
    m_bpf = tw_bpf_open(&BpfEventSource::onRecord, this, &m_missing, err, sizeof err);
    if (!m_bpf) {
        if (why)
            *why = QString::fromLocal8Bit(err);
        return false;
    }
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_readyFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    // Once false, ok stays false, and the short-circuit in the loop skips every later epoll_ctl.
    bool ok = m_wakeFd >= 0 && m_readyFd >= 0 && m_epollFd >= 0;
    // m_readyFd is left out: it carries signals the other way, to the event loop's notifier.
    for (const int fd : {tw_bpf_fd(m_bpf), m_wakeFd}) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        ok = ok && ::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &ev) == 0;
    }
    if (ok) {
        try {
            // std::thread throws std::system_error when the thread cannot be created.
            m_thread = std::thread([this] { intake(); });
        } catch (const std::system_error&) {
            ok = false;
        }
    }
    if (!ok) {
        if (why)
            *why = QStringLiteral("cannot start the thread that takes in the kernel's records (%1)")
                       .arg(QString::fromLocal8Bit(std::strerror(errno)));
        closeFd(m_epollFd);
        closeFd(m_wakeFd);
        closeFd(m_readyFd);
        tw_bpf_close(m_bpf);
        m_bpf = nullptr;
        return false;
    }
    // Created only once the thread runs; handOver then runs on the event loop whenever m_readyFd
    // becomes readable.
    m_notifier = std::make_unique<QSocketNotifier>(m_readyFd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &BpfEventSource::handOver);
    return true;
}

void BpfEventSource::intake()
{
    epoll_event events[2];
    while (!m_stop.load()) {
        // Blocks with no timeout; the two slots match the two registered descriptors.
        const int n = ::epoll_wait(m_epollFd, events, 2, -1);
        // On EINTR n is negative, so no event is examined and a pass over the ring still follows.
        if (n < 0 && errno != EINTR)
            break;
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd == m_wakeFd) {
                // The wake counter is read back to zero; otherwise the level-triggered epoll would
                // report m_wakeFd at once on every later wait.
                std::uint64_t count = 0;
                (void)::read(m_wakeFd, &count, sizeof count);
            }
        }
        // Checked after waking so the destructor's wake-up ends the loop without another pass.
        if (m_stop.load())
            break;
        {
            const std::lock_guard lock(m_mutex);
            // drain() waits on this count. Example: with m_begun 5 and pass 5 still running, drain
            // wants 6, so pass 5 finishing (m_passes 5) is not enough; only a pass begun after the
            // call counts.
            ++m_begun;
        }
        tw_bpf_consume(m_bpf);
        bool signal = false;
        {
            const std::lock_guard lock(m_mutex);
            ++m_passes;
            // One signal per batch: later passes do not write m_readyFd again until handOver
            // clears the flag.
            if (!m_queue.empty() && !m_readySignalled)
                signal = m_readySignalled = true;
        }
        m_passed.notify_all();
        if (signal)
            poke(m_readyFd);
    }
    // Whoever waits for a pass is let go.
    {
        const std::lock_guard lock(m_mutex);
        // The largest value meets any wanted count, so a drain() waiting now, or called later,
        // returns at once once the thread has ended.
        m_passes = ~std::uint64_t(0);
    }
    m_passed.notify_all();
}

// Swaps the whole queue out under the mutex, then decodes and calls the handler without it, so the
// intake thread keeps queueing meanwhile. Clearing m_readySignalled in the same step means the
// next queued record gets a fresh signal.
void BpfEventSource::handOver()
{
    std::uint64_t count = 0;
    (void)::read(m_readyFd, &count, sizeof count);
    std::deque<std::vector<char>> batch;
    {
        const std::lock_guard lock(m_mutex);
        batch.swap(m_queue);
        m_queued = 0;
        m_readySignalled = false;
    }
    for (const std::vector<char>& record : batch) {
        // Records that do not decode are skipped, as are all records when the handler is empty.
        if (const auto ev = decodeKernelRecord(record.data(), record.size()); ev && m_handler)
            m_handler(*ev);
    }
}

// One phrase for each bit set in m_missing, in this fixed order. Example: only the TCP and UDP
// bits give "TCP connects, UDP datagrams"; no bits give an empty string.
QString BpfEventSource::missingParts() const
{
    QStringList parts;
    if (m_missing & TW_PART_STDIO)
        parts << QStringLiteral("standard streams replaced after the start");
    if (m_missing & TW_PART_TCP)
        parts << QStringLiteral("TCP connects");
    if (m_missing & TW_PART_UDP)
        parts << QStringLiteral("UDP datagrams");
    if (m_missing & TW_PART_MEMFD)
        parts << QStringLiteral("memfd creation");
    if (m_missing & TW_PART_CLOSE)
        parts << QStringLiteral("connections closing");
    if (m_missing & TW_PART_ACCESS)
        parts << QStringLiteral("access to other processes' memory");
    if (m_missing & TW_PART_MODULE)
        parts << QStringLiteral("kernel module loads");
    if (m_missing & TW_PART_USERNS)
        parts << QStringLiteral("user namespaces");
    if (m_missing & TW_PART_FLAGS)
        parts << QStringLiteral("immutable and append-only flags");
    if (m_missing & TW_PART_SECRET)
        parts << QStringLiteral("secret files opened");
    if (m_missing & TW_PART_CAPS)
        parts << QStringLiteral("file capabilities set");
    if (m_missing & TW_PART_CREDS)
        parts << QStringLiteral("credentials gained outside an exec");
    if (m_missing & TW_PART_SHARED_MAP)
        parts << QStringLiteral("files mapped shared and writable");
    if (m_missing & TW_PART_COMPAT)
        parts << QStringLiteral("32-bit programs' memfds, modules and flags");
    return parts.join(QStringLiteral(", "));
}

std::optional<quint64> BpfEventSource::lost(QString* why) const
{
    if (!m_bpf)
        return 0;
    unsigned long long n = 0;
    // A negative rc is a negated errno, turned back for strerror.
    if (const int rc = tw_bpf_lost_count(m_bpf, &n); rc < 0) {
        if (why)
            *why = QString::fromLocal8Bit(std::strerror(-rc));
        return std::nullopt;
    }
    // Queue drops counted on the intake thread are added to the kernel's count.
    return quint64(n) + m_dropped.load();
}

bool BpfEventSource::setInodeMarks(const QHash<quint64, quint8>& marks, QString* why)
{
    if (!m_bpf)
        return false;
    // Two parallel arrays filled in the same iteration, so keys[i] always pairs with values[i].
    std::vector<unsigned long long> keys;
    std::vector<unsigned char> values;
    for (auto it = marks.cbegin(); it != marks.cend(); ++it) {
        keys.push_back(it.key());
        values.push_back(it.value());
    }
    if (const int rc = tw_bpf_set_inodes(m_bpf, keys.data(), values.data(), keys.size()); rc < 0) {
        if (why)
            *why = QString::fromLocal8Bit(std::strerror(-rc));
        return false;
    }
    return true;
}

void BpfEventSource::drain()
{
    if (!m_bpf)
        return;
    // One whole pass of the intake thread begun after this call takes out
    // what the ring holds now. Bounded: a thread that cannot run in time
    // leaves the rest to the next hand-over, as a slow event loop would.
    {
        // wanted is read under the mutex, and wait_for releases it while waiting so the intake
        // thread can update the counts. After two seconds handOver runs anyway with whatever is
        // queued; its read of an unsignalled m_readyFd fails without blocking.
        std::unique_lock lock(m_mutex);
        const std::uint64_t wanted = m_begun + 1;
        poke(m_wakeFd);
        m_passed.wait_for(lock, std::chrono::seconds(2), [&] { return m_passes >= wanted; });
    }
    handOver();
}

// On the intake thread: a copy of the record, queued.
int BpfEventSource::onRecord(void* ctx, void* data, size_t size)
{
    auto* self = static_cast<BpfEventSource*>(ctx);
    const auto* bytes = static_cast<const char*>(data);
    std::uint32_t kind = 0;
    // Only program starts go to the early hook, on this thread and before queueing; the kind is
    // copied out because the record's bytes may be unaligned, and records shorter than a kind are
    // never read for it.
    if (self->m_early && size >= sizeof kind) {
        std::memcpy(&kind, bytes, sizeof kind);
        if (kind == TW_EXEC) {
            if (const auto ev = decodeKernelRecord(data, size))
                self->m_early(*ev);
        }
    }
    const std::lock_guard lock(self->m_mutex);
    // Example: with 16 MiB minus 100 bytes queued, a 200-byte record is dropped and counted, and
    // smaller ones after it may still fit.
    if (self->m_queued + size > kQueueBytes) {
        ++self->m_dropped;
        return 0;
    }
    self->m_queue.emplace_back(bytes, bytes + size);
    self->m_queued += size;
    return 0;
}

} // namespace tarnwick::engine
