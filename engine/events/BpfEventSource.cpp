// SPDX-License-Identifier: MIT
#include "events/BpfEventSource.h"

#include "tw_bpf.h"

#include <QSocketNotifier>
#include <QStringList>

#include <cstring>
#include <vector>

namespace tarnwick::engine {

BpfEventSource::BpfEventSource(Handler handler, QObject* parent) : QObject(parent), m_handler(std::move(handler)) {}

BpfEventSource::~BpfEventSource()
{
    m_notifier.reset();
    tw_bpf_close(m_bpf);
}

bool BpfEventSource::open(QString* why)
{
    char err[512] = {};
    m_bpf = tw_bpf_open(&BpfEventSource::onRecord, this, &m_missing, err, sizeof err);
    if (!m_bpf) {
        if (why)
            *why = QString::fromLocal8Bit(err);
        return false;
    }
    m_notifier = std::make_unique<QSocketNotifier>(tw_bpf_fd(m_bpf), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &BpfEventSource::drain);
    return true;
}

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
    if (const int rc = tw_bpf_lost_count(m_bpf, &n); rc < 0) {
        if (why)
            *why = QString::fromLocal8Bit(std::strerror(-rc));
        return std::nullopt;
    }
    return quint64(n);
}

bool BpfEventSource::setInodeMarks(const QHash<quint64, quint8>& marks, QString* why)
{
    if (!m_bpf)
        return false;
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
    if (m_bpf)
        tw_bpf_consume(m_bpf);
}

int BpfEventSource::onRecord(void* ctx, void* data, size_t size)
{
    auto* self = static_cast<BpfEventSource*>(ctx);
    if (const auto ev = decodeKernelRecord(data, size); ev && self->m_handler)
        self->m_handler(*ev);
    return 0;
}

} // namespace tarnwick::engine
