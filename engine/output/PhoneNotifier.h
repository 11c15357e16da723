// SPDX-License-Identifier: MIT
#pragma once

#include "rules/Finding.h"
#include "GuardConfig.h"
#include "output/PushLimiter.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

namespace tarnwick::engine {

// Phone alerts on critical findings through an ntfy server, sent by curl in
// the background so detection never waits for the network. Rate-limited;
// what is held back is summarised in one push. The topic is a secret: it
// goes to curl on its standard input, never on its command line (which
// every local user can read) and never into a log; so do the headers and
// the body. curl runs as root here: it reads no configuration of its own
// (-q) and speaks only HTTP and HTTPS (--proto).
class PhoneNotifier : public QObject {
    Q_OBJECT
public:
    PhoneNotifier(int perWindow, int windowSecs, QObject* parent = nullptr);

    void notify(const Finding& f, const GuardConfig& config);

    // The curl arguments, the same for every push, and the configuration
    // text for its standard input (URL, headers, body); nullopt when the
    // server and topic make no usable URL. Exposed for tests.
    static QStringList curlArgs();
    static std::optional<QByteArray> curlConfig(const QString& server, const QString& topic, const QString& title,
                                                const QString& priority, const QString& tags, const QString& body);

private:
    void send(const QString& title, const QString& priority, const QString& tags, const QString& body);
    void flushSummary();

    PushLimiter m_limiter;
    QTimer m_summaryTimer;
    QString m_server;
    QString m_topic;
    int m_running = 0;
};

} // namespace tarnwick::engine
