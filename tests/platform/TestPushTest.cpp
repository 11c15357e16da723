// SPDX-License-Identifier: MIT
// The phone test push through the real curl against an ntfy-like server on
// 127.0.0.1, for both backends.
#include "NtfyTestPush.h"
#include "OsBackend.h"
#include "QProcessRunner.h"

#include "LoopbackHttpServer.h"
#include "RunTask.h"
#include "StubPrograms.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using tarnwick::test::runTask;

namespace {

const QByteArray kAccepted = R"({"id":"hX9pQ2","time":1765700000,"expires":1765743200,"event":"message",)"
                             R"("topic":"my-topic","title":"Tarnwick test alert","message":"If you can read this"})";

class TestPush : public ::testing::TestWithParam<OsKind> {
protected:
    GuardConfig configFor(const QString& server, const QString& topic) const
    {
        GuardConfig config;
        config.ntfyServer = server;
        config.ntfyTopic = topic;
        return config;
    }

    test::LoopbackHttpServer server;
    QProcessRunner runner;
    std::unique_ptr<OsBackend> backend = makeOsBackend(runner, GetParam());
};

} // namespace

TEST_P(TestPush, AcceptedMessageIsPostedWithTheThreeHeadersToTheCleanedUrl)
{
    ASSERT_TRUE(server.isListening());
    server.setReply({200, kAccepted});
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
        const bool expected = c.body.contains("\"id\"");
        EXPECT_EQ(runTask(backend->sendTestPush(configFor(server.baseUrl(), "my-topic"))), expected) << c.body.constData();
    }
    EXPECT_EQ(server.requests().size(), qsizetype(std::size(cases)));
}

TEST_P(TestPush, BlankTopicOrMissingCurlSendsNothing)
{
    server.setReply({200, kAccepted});
    EXPECT_FALSE(runTask(backend->sendTestPush(configFor(server.baseUrl(), " \t "))));
    EXPECT_FALSE(runTask(backend->sendTestPush(configFor(server.baseUrl(), ""))));
    {
        test::StubPrograms nothing(test::StubPrograms::Path::Only);
        EXPECT_FALSE(runTask(backend->sendTestPush(configFor(server.baseUrl(), "my-topic"))));
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_P(TestPush, RefusedServerIsNo)
{
    // A port nothing listens on: curl fails to connect and exits non-zero.
    quint16 closedPort = 0;
    {
        test::LoopbackHttpServer gone;
        closedPort = gone.port();
    }
    EXPECT_FALSE(runTask(backend->sendTestPush(configFor(QStringLiteral("http://127.0.0.1:%1").arg(closedPort), "t"))));
}

INSTANTIATE_TEST_SUITE_P(BothBackends, TestPush, ::testing::Values(OsKind::Windows, OsKind::Posix),
                         [](const auto& info) { return info.param == OsKind::Windows ? "Windows" : "Linux"; });

TEST(TestPushTimeout, ServerThatNeverAnswersGivesNoAfterCurlsLimit)
{
    test::LoopbackHttpServer server;
    server.setSilent(true);
    QProcessRunner runner;
    GuardConfig config;
    config.ntfyServer = server.baseUrl();
    config.ntfyTopic = QStringLiteral("my-topic");
    EXPECT_FALSE(runTask(ntfy::sendTestPush(runner, config)));
    EXPECT_EQ(server.requests().size(), 1); // it got there, and no answer came
}

TEST(TestPushArguments, AreTheTwelveInOrder)
{
    const std::optional<QStringList> args =
        ntfy::testPushArguments(QStringLiteral("https://ntfy.example///"), QStringLiteral(" alerts-42 "));
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, (QStringList{"-s", "--max-time", "8", "-H", "Title: Tarnwick test alert", "-H", "Priority: high",
                                  "-H", "Tags: white_check_mark", "-d",
                                  "If you can read this on your phone, Tarnwick phone alerts are working.",
                                  "https://ntfy.example/alerts-42"}));
}

TEST(TestPushArguments, UrlIsTheServerAsTypedAndTheBareTopic)
{
    struct Case {
        QString server;
        QString topic;
        std::optional<QString> url;
    } const cases[] = {
        {"https://ntfy.sh", "t", "https://ntfy.sh/t"},
        {" https://ntfy.sh/ ", "t", " https://ntfy.sh/ /t"}, // only slashes at the very end go
        {"https://ntfy.sh/base//", "t", "https://ntfy.sh/base/t"},
        {"", "t", "/t"},
        {"https://ntfy.sh", "a b", "https://ntfy.sh/a b"}, // not encoded
        {"https://ntfy.sh", "   ", std::nullopt},
        // curl would read these as options of its own.
        {"-K/etc/shadow", "t", std::nullopt},
        {"--output=/tmp/x/", "t", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<QStringList> args = ntfy::testPushArguments(c.server, c.topic);
        ASSERT_EQ(args.has_value(), c.url.has_value()) << c.server.toStdString();
        if (args) {
            EXPECT_EQ(args->last(), *c.url);
        }
    }
}
