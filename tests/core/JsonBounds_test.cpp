// SPDX-License-Identifier: MIT
// Documents a forger can write into the data folder: nesting, string length
// and size past the readers' bounds are refused with a reason, never
// followed into a recursion or an allocation of their size.

#include "Alert.h"
#include "Conn.h"
#include "FileProblem.h"
#include "GuardConfig.h"
#include "GuardStats.h"
#include "JsonRead.h"
#include "QuarantineItem.h"
#include "TestFiles.h"
#include "UiPrefs.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace tarnwick;

namespace {

// `prefix` + n × "[" + "1" + n × "]" + `suffix`.
std::string nested(int n, const std::string& prefix = {}, const std::string& suffix = {})
{
    // Builds n nested arrays around a single 1, for example nested(2) is "[[1]]". The optional
    // prefix and suffix wrap it inside a key of an object.
    return prefix + std::string(size_t(n), '[') + "1" + std::string(size_t(n), ']') + suffix;
}

QByteArray bytes(const std::string& s) { return QByteArray(s.data(), qsizetype(s.size())); }

} // namespace

TEST(JsonBounds, DepthStringAndSizeLimits)
{
    // One level beyond kMaxDepth must be refused, while kMaxDepth itself must pass.
    const int over = jsonread::kMaxDepth + 1;
    const std::string longText = "\"" + std::string(size_t(jsonread::kMaxStringBytes) + 1, 'a') + "\"";
    // The string is counted by the bytes as written, so backslash escapes cannot pass the length
    // limit just because they decode to fewer characters.
    const std::string longEscapes = "\"" + std::string(size_t(jsonread::kMaxStringBytes) + 2, '\\') + "\"";
    // Exactly kMaxStringBytes characters between the quotes is still within bounds.
    const std::string fullText = "\"" + std::string(size_t(jsonread::kMaxStringBytes), 'a') + "\"";
    struct Case {
        const char* name;
        std::string text;
        const char* why; // empty: within the bounds
    } cases[] = {
        {"at the depth limit", nested(jsonread::kMaxDepth), ""},
        {"one level deeper", nested(over), "nested deeper than 64 levels"},
        {"objects count as levels", std::string(size_t(over), '{') , "nested deeper than 64 levels"},
        {"brackets inside a string are text", "[\"" + std::string(1000, '[') + "\"]", ""},
        {"an escaped quote does not end a string", "[\"\\\"" + std::string(1000, '[') + "\"]", ""},
        {"a string at the length limit", fullText, ""},
        {"one byte longer", longText, "a text longer than 1024 KiB"},
        {"escapes count as they are written", longEscapes, "a text longer than 1024 KiB"},
        {"a hundred thousand levels", nested(100000, "{\"watch_dirs\":", "}"), "nested deeper than 64 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // boundsProblem gives an empty string when the text is within bounds, and otherwise the
        // reason.
        EXPECT_EQ(jsonread::boundsProblem(c.text), QString::fromLatin1(c.why));
        // For texts out of bounds, parse must fail as well, and jsonError must report the same
        // reason as boundsProblem.
        if (*c.why) {
            EXPECT_FALSE(jsonread::parse(c.text));
            EXPECT_EQ(problem::jsonError(c.text), QString::fromLatin1(c.why));
        }
    }
    EXPECT_TRUE(jsonread::parse(nested(jsonread::kMaxDepth)));
    // The size limit is checked on the whole document, so one byte of whitespace over
    // kMaxDocumentBytes is refused.
    EXPECT_EQ(jsonread::boundsProblem(std::string(size_t(jsonread::kMaxDocumentBytes) + 1, ' ')),
              QStringLiteral("larger than 16 MiB"));
}

// A text that is not JSON is refused with where and why in plain words,
// never with the parser's jargon or the bytes it last read.
TEST(JsonBounds, SyntaxErrorsAreSaidInPlainWords)
{
    // Each case pairs a broken text with the plain-words message, giving the line and column of
    // the first byte the parser rejected.
    const struct {
        std::string text;
        const char* why;
    } cases[] = {
        {"{\"watch_dirs\": [\"a\",", "not valid JSON at line 1, column 21: the file ends too early"},
        {"{\n  \"a\": 1\n}\n{", "not valid JSON at line 4, column 1: more follows the end of the document"},
        {"{\"a\": tru}", "not valid JSON at line 1, column 10: a word other than true, false or null"},
        {"{\"a\": \"\xff\"}", "not valid JSON at line 1, column 8: a byte that is not UTF-8 text"},
        {"{\"a\": \"x\x01\"}", "not valid JSON at line 1, column 9: a control character inside a text in quotes"},
        {"{\"a\": \"\\q\"}", "not valid JSON at line 1, column 9: a malformed escape in a text in quotes"},
        {"{\"a\" 1}", "not valid JSON at line 1, column 6: a character out of place"},
        // The bytes last read name a clue; the parser's own reason still decides.
        {"{\"a\": -invalid literal}", "not valid JSON at line 1, column 8: a malformed number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(problem::jsonError(c.text), QString::fromUtf8(c.why));
    }
}

// Every reader of the engine's files, fed a hundred thousand levels where
// a list or a value belongs, refuses the file and says why.
TEST(JsonBounds, EveryReaderRefusesDeepNesting)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A hundred thousand levels, far past kMaxDepth, fed to each reader where a value or list
    // belongs.
    const std::string deep = nested(100000);
    const QString why = QStringLiteral("nested deeper than 64 levels");

    {
        SCOPED_TRACE("configuration");
        const std::string text = "{\"watch_dirs\":" + deep + "}";
        QString error;
        // fromJson reports the reason through the optional error argument.
        EXPECT_FALSE(GuardConfig::fromJson(text, &error));
        EXPECT_EQ(error, why);
        const QString path = dir.filePath(QStringLiteral("Tarnwick.config.json"));
        test::writeBytes(path, bytes(text));
        const auto checked = readConfigChecked(path);
        // The checked reader marks the file unreadable with the same reason, and its value falls
        // back to defaults.
        EXPECT_TRUE(checked.status.unreadable());
        EXPECT_EQ(checked.status.error, why);
        EXPECT_EQ(checked.value, GuardConfig{});
        EXPECT_EQ(readConfig(path), GuardConfig{});
        // withKey applies the same bounds to a single value.
        EXPECT_FALSE(GuardConfig{}.withKey(QStringLiteral("watch_dirs"), deep));
    }
    {
        SCOPED_TRACE("stats");
        const std::string text = "{\"threats_today\":" + deep + "}";
        QString error;
        EXPECT_FALSE(GuardStats::fromJson(text, &error));
        EXPECT_EQ(error, why);
        const QString path = dir.filePath(QStringLiteral("Tarnwick.stats.json"));
        test::writeBytes(path, bytes(text));
        EXPECT_TRUE(readStatsChecked(path).status.unreadable());
    }
    {
        SCOPED_TRACE("connections");
        const QString path = dir.filePath(QStringLiteral("Tarnwick.conns.json"));
        test::writeBytes(path, bytes("{\"conns\":" + deep + "}"));
        const auto checked = readConnsChecked(path);
        EXPECT_TRUE(checked.status.unreadable());
        // An unreadable connections file yields an empty list.
        EXPECT_TRUE(checked.value.isEmpty());
    }
    {
        SCOPED_TRACE("quarantine record");
        EXPECT_FALSE(QuarantineItem::fromJson("{\"id\":\"a\",\"original_path\":" + deep + "}"));
    }
    {
        SCOPED_TRACE("preferences");
        const QString path = dir.filePath(QStringLiteral("ui.json"));
        test::writeBytes(path, bytes("{\"dark\":false,\"language\":" + deep + "}"));
        // Unreadable preferences fall back to defaults.
        EXPECT_EQ(readUiPrefs(path), UiPrefs{});
    }
    {
        SCOPED_TRACE("log line");
        EXPECT_FALSE(Alert::tryParse(std::string_view("{\"ts_unix\":1,\"title\":" + deep + "}")));
        const QString path = dir.filePath(QStringLiteral("Tarnwick.log.jsonl"));
        test::writeBytes(path, bytes("{\"ts\":1,\"title\":" + deep + "}\n"
                                     "{\"ts_unix\":1,\"source\":\"Process\",\"severity\":\"high\",\"title\":\"kept\"}\n"));
        // Log lines are read one at a time: the too-deep line is dropped and the valid line after
        // it is still returned.
        const QList<Alert> alerts = readAlerts(path);
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts.front().title, QStringLiteral("kept"));
    }
}
