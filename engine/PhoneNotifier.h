// SPDX-License-Identifier: MIT
#pragma once

#include "Finding.h"
#include "GuardConfig.h"
#include "PushLimiter.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

namespace tarnwick::engine {

// Phone alerts on critical findings through an ntfy server, sent by curl in
// the background so detection never waits for the network. Rate-limited;
// what is held back is summarised in one push. The topic is a secret: it
// goes to curl on its standard input, never on its command line (which
// every local user can read) and never into a log.
class PhoneNotifier : public QObject {
    Q_OBJECT
public:
    PhoneNotifier(int perWindow, int windowSecs, QObject* parent = nullptr);

    void notify(const Finding& f, const GuardConfig& config);

    // The curl arguments (without the URL) and the config text carrying the
    // URL; exposed for tests.
    static QStringList curlArgs(const QString& title, const QString& priority, const QString& tags,
                                const QString& body);
    static std::optional<QByteArray> urlConfig(const QString& server, const QString& topic);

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
