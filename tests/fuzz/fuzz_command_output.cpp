// SPDX-License-Identifier: MIT
// What tasklist, powershell, reg and curl print, read by the Windows backend
// through a runner that answers with the input. The first byte picks the
// exit code; the rest is the captured standard output. A NUL byte in the
// rest also splits it into an ntfy server and topic for the push arguments.

#include "FuzzSupport.h"
#include "NtfyTestPush.h"
#include "ProcessRunner.h"
#include "RunTask.h"
#include "windows/WindowsBackend.h"

using namespace tarnwick;

namespace {

class CannedRunner final : public ProcessRunner {
public:
    ProcessResult answer;
    QCoro::Task<ProcessResult> run(QString, QStringList, std::chrono::milliseconds) override { co_return answer; }
    bool startDetached(const QString&, const QStringList&) override { return true; }
};

bool asciiContains(QByteArray haystack, const QByteArray& needle)
{
    return haystack.toLower().contains(needle);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    fuzz::ensureApp();
    CannedRunner runner;
    runner.answer.started = true;
    runner.answer.exitCode = data[0] % 3 == 0 ? 0 : data[0];
    runner.answer.stdOut = fuzz::bytes(data + 1, size - 1);
    const QByteArray& out = runner.answer.stdOut;
    const bool exitedZero = runner.answer.exitCode == 0;

    WindowsBackend backend(runner, QStringLiteral("C:\\Program Files\\Tarnwick"));
    const bool running = test::runTask(backend.engineRunning());
    if (asciiContains(out, "tarnwick_engine.exe"))
        FUZZ_CHECK(running);
    const bool elevated = test::runTask(backend.isElevated());
    FUZZ_CHECK(!elevated || !out.isEmpty());
    if (out.trimmed().toLower() == "true")
        FUZZ_CHECK(elevated);
    const bool autoStart = test::runTask(backend.isAutoStartEnabled());
    FUZZ_CHECK(!autoStart || exitedZero);
    if (exitedZero && asciiContains(out, "tarnwick"))
        FUZZ_CHECK(autoStart);

    GuardConfig config;
    config.ntfyTopic = QStringLiteral("tarnwick-test");
    const bool pushed = test::runTask(backend.sendTestPush(config));
    FUZZ_CHECK(pushed == (exitedZero && out.contains("\"id\"")));

    const qsizetype nul = out.indexOf('\0');
    if (nul >= 0) {
        const QString server = QString::fromUtf8(out.left(nul));
        const QString topic = QString::fromUtf8(out.mid(nul + 1));
        if (const auto request = ntfy::testPushRequest(server, topic)) {
            // Nothing the user typed reaches curl's command line: the
            // arguments are the same whatever the server and topic.
            FUZZ_CHECK(request->args == ntfy::testPushRequest(QStringLiteral("https://x"), QStringLiteral("t"))->args);
            FUZZ_CHECK(request->input.startsWith("url = \"") && request->input.count('\n') == 5); // url, three headers, body
            FUZZ_CHECK(!topic.trimmed().isEmpty());
        }
    }
    return 0;
}
