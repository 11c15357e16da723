// SPDX-License-Identifier: MIT
#include "Texts.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace tarnwick;
using tarnwick::texts::lookup;

namespace {

// Keys are case-sensitive ("network" is not "Network"). An unknown key comes back as itself, and
// "DNS" is the same in both languages. Ellipses and dashes are expected as single characters
// (U+2026, U+2014).
TEST(Texts, LookupByLanguageWithFallbacks)
{
    const struct {
        const char* key;
        bool turkish;
        const char* text;
    } cases[] = {
        {"Network", false, "Network"},
        {"Network", true, "Ağ"},
        {"DNS", true, "DNS"},
        {"DNS", false, "DNS"},
        {"network", false, "network"},
        {"network", true, "network"},
        {"no_such_key", true, "no_such_key"},
        {"", false, ""},
        {"tagline", true, "DAVRANIŞSAL NÖBETÇİ"},
        {"working", false, "Working\u2026"},
        {"sending", true, "Gönderiliyor\u2026"},
        {"your_games", false, "Your games \u2014 always throttle these by name"},
        {"desc_enterprise", true, "Tam kilit \u2014 her şey açık"},
        {"quarantine_sub", true, "Tarnwick'un kaldırdığı çalıştırılabilir dosyalar. Geri yükle veya kalıcı olarak sil."},
        {"enterprise_no_game", false, "Game mode is disabled in Enterprise \u2014 protection is never throttled."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lookup(QString::fromUtf8(c.key), c.turkish), QString::fromUtf8(c.text)) << c.key;
}

TEST(Texts, PhoneAlertsNamesThePushServerHost)
{
    // Only the host of the push server is shown, without scheme, port or path. With no server
    // given, ntfy.sh is named, and a bare host name is accepted.
    EXPECT_EQ(lookup("phone_alerts", false, "https://ntfy.sh"), "Phone alerts (ntfy.sh)");
    EXPECT_EQ(lookup("phone_alerts", true, "https://push.example.org:8443/base/"),
              "Telefon bildirimleri (push.example.org)");
    EXPECT_EQ(lookup("phone_alerts", false), "Phone alerts (ntfy.sh)");
    EXPECT_EQ(lookup("phone_alerts", false, "ntfy.example.com"), "Phone alerts (ntfy.example.com)");
}

// Texts that name Windows say what holds on a POSIX build; the Windows build
// keeps them, and every other text is the same on both.
TEST(Texts, WindowsWordingOnlyOnWindows)
{
    const struct {
        const char* key;
        bool turkish;
        const char* windows;
        const char* posix;
    } cases[] = {
        {"auto_start_sub", false, "Launch Tarnwick automatically when Windows starts",
         "Launch Tarnwick automatically when you log in"},
        {"auto_start_sub", true, "Windows başladığında Tarnwick'u otomatik çalıştır",
         "Oturum açtığında Tarnwick'u otomatik çalıştır"},
        {"game_hint", false, "gta5.exe", "factorio"},
        {"game_hint", true, "gta5.exe", "factorio"},
        {"auto_start", true, "Açılışta başlat", "Açılışta başlat"},
        {"no_such_key", false, "no_such_key", "no_such_key"},
    };
    // Each case is checked under both OS kinds; texts with no Windows wording must be equal on the
    // two.
    for (const auto& c : cases) {
        EXPECT_EQ(lookup(c.key, c.turkish, {}, OsKind::Windows), QString::fromUtf8(c.windows)) << c.key;
        EXPECT_EQ(lookup(c.key, c.turkish, {}, OsKind::Posix), QString::fromUtf8(c.posix)) << c.key;
    }
    // Every key, in both languages, is checked for the word "Windows" on a POSIX build.
    for (const QString& key : texts::keys()) {
        for (const QString& text : {lookup(key, false, {}, OsKind::Posix), lookup(key, true, {}, OsKind::Posix)})
            EXPECT_FALSE(text.contains("Windows")) << key.toStdString();
    }
}

TEST(Texts, BothTablesHoldTheSameUniqueKeys)
{
    const QStringList keys = texts::keys();
    // The key count is pinned, so adding or removing a text means changing this number.
    EXPECT_EQ(keys.size(), 163);
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());
    for (const QString& key : keys) {
        EXPECT_FALSE(lookup(key, false).isEmpty()) << key.toStdString();
        EXPECT_FALSE(lookup(key, true).isEmpty()) << key.toStdString();
        // Turkish texts must not use three ASCII dots, so a Turkish ellipsis is written with
        // U+2026.
        EXPECT_FALSE(lookup(key, true).contains("...")) << key.toStdString();
    }
}

} // namespace
