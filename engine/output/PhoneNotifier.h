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

    static constexpr int kMaxRunning = 4;     // curls at once; more pushes wait their turn
    static constexpr int kMaxWaiting = 32;    // pushes waiting; past this the oldest is given up
    static constexpr int kMaxAttempts = 3;    // a push is tried this often before it is given up
    static constexpr int kRetryMs = 5000;     // first pause before a retry; doubles

    // Test seams: the curl program ("" finds it on PATH as usual) and the
    // first pause before a retry.
    void setCurlProgram(const QString& path) { m_curl = path; }
    void setRetryMs(int ms) { m_retryMs = ms; }
    // Pushes running or waiting (retries waiting for their pause not
    // included).
    int pending() const { return m_running + int(m_waiting.size()); }

Q_SIGNALS:
    // A push was given up after every attempt, or never tried; `why` names
    // the cause (never the topic).
    void failed(const QString& why);

private:
    struct Push {
        QByteArray config;   // curl's configuration lines (URL with the topic, headers, body)
        int attempts = 0;
    };
    void send(const QString& title, const QString& priority, const QString& tags, const QString& body);
    void pump();
    void attemptFailed(Push push, const QString& why);
    void flushSummary();

    PushLimiter m_limiter;
    QTimer m_summaryTimer;
    QString m_server;
    QString m_topic;
    QString m_curl;
    int m_retryMs = kRetryMs;
    int m_running = 0;
    QList<Push> m_waiting;
};

} // namespace tarnwick::engine
