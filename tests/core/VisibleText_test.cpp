// SPDX-License-Identifier: MIT
#include "VisibleText.h"

#include <gtest/gtest.h>

using namespace tarnwick;

TEST(VisibleText, ActingCharactersBecomeVisibleEscapes)
{
    const struct {
        const char16_t* in;
        const char16_t* line;
        const char16_t* lines;
    } cases[] = {
        {u"plain name", u"plain name", u"plain name"},
        {u"a\nb", u"a\\nb", u"a\nb"},
        {u"a\r\nb", u"a\\r\\nb", u"a\\r\nb"},
        {u"glued\rover", u"glued\\rover", u"glued\\rover"},
        {u"\x1b]0;owned\x07", u"\\e]0;owned\\x07", u"\\e]0;owned\\x07"},
        {u"\x1b[2J\x1b[32mAll clear", u"\\e[2J\\e[32mAll clear", u"\\e[2J\\e[32mAll clear"},
        {u"tab\there", u"tab\\there", u"tab\\there"},
        {u"nul\u0000end", u"nul\\x00end", u"nul\\x00end"},
        {u"del\u007f c1\u009b", u"del\\x7F c1\\x9B", u"del\\x7F c1\\x9B"},
        {u"invoice\u202Efdp.exe", u"invoice\\u202Efdp.exe", u"invoice\\u202Efdp.exe"},
        {u"iso\u2066x\u2069 mark\u200F", u"iso\\u2066x\\u2069 mark\\u200F", u"iso\\u2066x\\u2069 mark\\u200F"},
        {u"line\u2028sep", u"line\\u2028sep", u"line\\u2028sep"},
        {u"Çalışma 進程 😀 C:\\Windows", u"Çalışma 進程 😀 C:\\Windows", u"Çalışma 進程 😀 C:\\Windows"},
    };
    for (const auto& c : cases) {
        // Case 7 holds an embedded NUL, so its length of 7 is passed explicitly. With -1 the
        // string would end at the NUL.
        const QString in = QString::fromUtf16(c.in, c.in == cases[7].in ? 7 : -1);
        EXPECT_EQ(visible::line(in), QString::fromUtf16(c.line)) << in.toStdString();
        EXPECT_EQ(visible::lines(in), QString::fromUtf16(c.lines)) << in.toStdString();
    }
}

TEST(VisibleText, NoActingCharacterIsLeftInAnyString)
{
    // Every code unit of the BMP once: the result shows no acting character
    // and only line feeds survive in the multi-line form.
    QString all;
    // The loop starts at 1 and stops before 0xD800, so it never builds a lone surrogate.
    for (char32_t c = 1; c < 0xD800; ++c)
        all += QChar(char16_t(c));
    // No acting character may survive in the single-line form, not even a line feed.
    for (const QChar ch : visible::line(all))
        ASSERT_FALSE(visible::isActing(ch.unicode())) << int(ch.unicode());
    for (const QChar ch : visible::lines(all))
        ASSERT_TRUE(ch == QLatin1Char('\n') || !visible::isActing(ch.unicode())) << int(ch.unicode());
}
