// SPDX-License-Identifier: MIT
// The phone test push through the real curl against an ntfy-like server on
// 127.0.0.1, for both backends.
#include "NtfyTestPush.h"
#include "OsBackend.h"
#include "QProcessRunner.h"
#include "windows/WindowsBackend.h"

#include "LoopbackHttpServer.h"
#include "RunTask.h"
#include "StubPrograms.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tarnwick;
using tarnwick::test::runTask;

namespace {

// A reply carrying an "id" key, as an accepting server sends. The tests count a push as delivered
// only when such a key is present.
const QByteArray kAccepted = R"({"id":"hX9pQ2","time":1765700000,"expires":1765743200,"event":"message",)"
                             R"("topic":"my-topic","title":"Tarnwick test alert","message":"If you can read this"})";

// The Windows backend runs curl.exe from its system folder: here a link to
// the real curl.
std::unique_ptr<OsBackend> backendOf(OsKind os, ProcessRunner& runner, const QString& systemDir)
{
    // The POSIX backend comes straight from the factory; only the Windows backend needs a system
    // folder prepared.
    if (os == OsKind::Posix)
        return makeOsBackend(runner, os);
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    // A missing curl or a failed link is reported as a test failure, but the backend is still
    // built so the fixture stays usable.
    if (curl.isEmpty() || !QFile::link(curl, systemDir + QStringLiteral("/curl.exe")))
        ADD_FAILURE() << "no curl to link to";
    // Both folder fields point at the temporary folder holding the curl.exe link, and no panel
    // folder is given.
    return std::make_unique<WindowsBackend>(runner, std::nullopt, WindowsFolders{systemDir, systemDir});
}

class TestPush : public ::testing::TestWithParam<OsKind> {
protected:
    GuardConfig configFor(const QString& server, const QString& topic) const
    {
        GuardConfig config;
        config.ntfyServer = server;
        config.ntfyTopic = topic;
        return config;
    }

    // Declared before backend so the server, runner and folder exist when backend's initialiser
    // uses runner and systemDir.path(), and so they outlive it on destruction.
    test::LoopbackHttpServer server;
    QProcessRunner runner;
    QTemporaryDir systemDir;
    std::unique_ptr<OsBackend> backend = backendOf(GetParam(), runner, systemDir.path());
};

} // namespace

TEST_P(TestPush, AcceptedMessageIsPostedWithTheThreeHeadersToTheCleanedUrl)
{
    ASSERT_TRUE(server.isListening());
    server.setReply({200, kAccepted});
    // The server URL ends in two slashes and the topic has blanks and a tab; the request line
    // below shows both were cut down to /my-topic.
    EXPECT_TRUE(runTask(backend->sendTestPush(configFor(server.baseUrl() + "//", "  my-topic \t"))));

    ASSERT_EQ(server.requests().size(), 1);
    const test::HttpRequest& request = server.requests().first();
    EXPECT_EQ(request.requestLine, QByteArray("POST /my-topic HTTP/1.1"));
    EXPECT_EQ(request.header("Title"), QByteArray("Tarnwick test alert"));
    EXPECT_EQ(request.header("Priority"), QByteArray("high"));
    EXPECT_EQ(request.header("Tags"), QByteArray("white_check_mark"));
    EXPECT_EQ(request.body, QByteArray("If you can read this on your phone, Tarnwick phone alerts are working."));
}

TEST_P(TestPush, TheIdKeyInTheReplyDecides)
{
    struct Case {
        int status;
        QByteArray body;
    } const cases[] = {
        {403, R"({"code":40301,"http":403,"error":"forbidden","link":"https://ntfy.example/docs"})"},
        {200, R"({"event":"message","topic":"my-topic"})"},
        {200, "ok"},
        {500, kAccepted}, // curl still exits 0 without --fail; the id decides
    };
    for (const Case& c : cases) {
        server.setReply({c.status, c.body});
        // A push counts as sent exactly when the reply body has an "id" key, whatever the status.
        // The 403 error body and both 200 replies without the key give false; the 500 reply with
        // kAccepted gives true.
        const bool expected = c.body.contains("\"id\"");
        EXPECT_EQ(runTask(backend->sendTestPush(configFor(server.baseUrl(), "my-topic"))), expected) << c.body.constData();
    }
    // Every case reaches the server once, so each false answer comes from reading the reply, not
    // from an unsent request.
    EXPECT_EQ(server.requests().size(), qsizetype(std::size(cases)));
}

TEST_P(TestPush, BlankTopicOrMissingCurlSendsNothing)
{
    server.setReply({200, kAccepted});
    // A topic of only spaces and a tab, and an empty one, are both refused before curl runs.
    EXPECT_FALSE(runTask(backend->sendTestPush(configFor(server.baseUrl(), " \t "))));
    EXPECT_FALSE(runTask(backend->sendTestPush(configFor(server.baseUrl(), ""))));
    {
        // For the rest of this block the Path::Only stubs are alive and the linked curl.exe is
        // deleted, so neither backend has a curl to run.
        test::StubPrograms nothing(test::StubPrograms::Path::Only);
        QFile::remove(systemDir.filePath(QStringLiteral("curl.exe")));
        EXPECT_FALSE(runTask(backend->sendTestPush(configFor(server.baseUrl(), "my-topic"))));
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_P(TestPush, RefusedServerIsNo)
{
    // A port nothing listens on: curl fails to connect and exits non-zero.
    quint16 closedPort = 0;
    {
        // This server is destroyed at the end of the block, leaving its port number with nothing
        // listening on it.
        test::LoopbackHttpServer gone;
        closedPort = gone.port();
    }
    EXPECT_FALSE(runTask(backend->sendTestPush(configFor(QStringLiteral("http://127.0.0.1:%1").arg(closedPort), "t"))));
}

// The name generator turns the parameter into the test-name suffix, Windows or Linux.
INSTANTIATE_TEST_SUITE_P(BothBackends, TestPush, ::testing::Values(OsKind::Windows, OsKind::Posix),
                         [](const auto& info) { return info.param == OsKind::Windows ? "Windows" : "Linux"; });

TEST(TestPushTimeout, ServerThatNeverAnswersGivesNoAfterCurlsLimit)
{
    test::LoopbackHttpServer server;
    // A silent server accepts the request but never replies, so only curl's --max-time 8 ends the
    // call, after about eight seconds.
    server.setSilent(true);
    QProcessRunner runner;
    GuardConfig config;
    config.ntfyServer = server.baseUrl();
    config.ntfyTopic = QStringLiteral("my-topic");
    EXPECT_FALSE(runTask(ntfy::sendTestPush(runner, config)));
    EXPECT_EQ(server.requests().size(), 1); // it got there, and no answer came
}

TEST(TestPushRequest, ArgumentsAreFixedAndTheUrlGoesToStandardInput)
{
    const std::optional<ntfy::Request> request =
        ntfy::testPushRequest(QStringLiteral("https://ntfy.example///"), QStringLiteral(" alerts-42 "));
    ASSERT_TRUE(request);
    // Only fixed options go on the command line. -q skips curl's default config file, --proto
    // limits it to HTTP and HTTPS, and --config - makes curl read the rest from standard input.
    EXPECT_EQ(request->args, (QStringList{"-q", "--proto", "=http,https", "-s", "--max-time", "8", "--config", "-"}));
    EXPECT_EQ(request->input, QByteArray("url = \"https://ntfy.example/alerts-42\"\n"
                                         "header = \"Title: Tarnwick test alert\"\n"
                                         "header = \"Priority: high\"\n"
                                         "header = \"Tags: white_check_mark\"\n"
                                         "data-raw = \"If you can read this on your phone, Tarnwick phone alerts are working.\"\n"));
}

TEST(TestPushRequest, UrlIsTheServerAsTypedAndTheBareTopicQuotedForCurl)
{
    struct Case {
        QString server;
        QString topic;
        // std::nullopt means testPushRequest must refuse the pair.
        std::optional<QByteArray> url; // as it stands between the quotes
    } const cases[] = {
        {"https://ntfy.sh", "t", "https://ntfy.sh/t"},
        {" https://ntfy.sh/ ", "t", " https://ntfy.sh/ /t"}, // only slashes at the very end go
        {"https://ntfy.sh/base//", "t", "https://ntfy.sh/base/t"},
        {"", "t", "/t"},
        {"https://ntfy.sh", "a b", "https://ntfy.sh/a b"}, // not encoded
        {"https://ntfy.sh", "   ", std::nullopt},
        // Quotes and backslashes cannot end the value early; a line break
        // is no part of a URL and is refused.
        {"https://ntfy.sh", "a\"b", R"(https://ntfy.sh/a\"b)"},
        {"https://ntfy.sh", "a\"\noutput = \"/tmp/x", std::nullopt},
        {"https://ntfy.sh\\", "t", R"(https://ntfy.sh\\/t)"},
        {"https://ntfy.sh", QStringLiteral("a") + QChar(0x1b) + "b", std::nullopt},
        // A leading dash is only text in a quoted value.
        {"-K/etc/shadow", "t", "-K/etc/shadow/t"},
    };
    for (const Case& c : cases) {
        const std::optional<ntfy::Request> request = ntfy::testPushRequest(c.server, c.topic);
        // Refusal must match the case exactly; on a mismatch the test stops and names the server
        // and topic.
        ASSERT_EQ(request.has_value(), c.url.has_value()) << c.server.toStdString() << " " << c.topic.toStdString();
        if (request) {
            // Only the url line is checked. A quote or backslash shows up in it behind a
            // backslash.
            EXPECT_TRUE(request->input.startsWith("url = \"" + *c.url + "\"\n")) << request->input.constData();
        }
    }
}

TEST(TestPushSecret, TheTopicIsOnNoCommandLineWhileThePushRuns)
{
    // The process id makes the topic unique to this run, so a match in /proc can only come from
    // this push.
    const QString topic = QStringLiteral("secret-topic-%1").arg(::getpid());
    test::LoopbackHttpServer server;
    server.setReply({200, kAccepted});
    int scanned = 0;
    QStringList holders;
    // While curl waits for the reply, every command line of the machine.
    server.setOnRequest([&](const test::HttpRequest&) {
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            // Entries that are not process folders, and processes that have ended, have no
            // readable cmdline and are skipped.
            if (!cmdline.open(QIODevice::ReadOnly))
                continue;
            ++scanned;
            if (cmdline.readAll().contains(topic.toUtf8()))
                holders.append(pid);
        }
    });
    QProcessRunner runner;
    GuardConfig config;
    config.ntfyServer = server.baseUrl();
    config.ntfyTopic = topic;
    EXPECT_TRUE(runTask(ntfy::sendTestPush(runner, config)));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().requestLine, QByteArray("POST /" + topic.toUtf8() + " HTTP/1.1"));
    // More than one readable command line shows the scan really saw other processes, so an empty
    // holders list is not just the result of /proc being unreadable.
    EXPECT_GT(scanned, 1);
    EXPECT_TRUE(holders.isEmpty()) << holders.join(' ').toStdString();
}
