// SPDX-License-Identifier: MIT
#include "Texts.h"

#include "GuardConfig.h"

#include <QHash>
#include <QUrl>

#include <array>

namespace tarnwick::texts {

namespace {

// One entry of the text table. All three pointers refer to UTF-16 string literals, so they stay
// valid for the whole run and nothing owns or frees them. QString::fromUtf16 reads each one up to
// its terminating zero.
struct Row {
    // The name screens pass to lookup(). index() maps it to this row's position. If a key were
    // listed twice, QHash::insert would keep only the later position, so the earlier row could
    // never be reached.
    const char16_t* key;
    // Always set: it is the text for English and the fallback whenever the Turkish pointer is
    // null.
    const char16_t* english;
    const char16_t* turkish; // nullptr: falls back to English
};

// Both languages hold the same keys, in the order the screens were written.
// "phone_alerts" is completed with the push server's host name at lookup.
constexpr std::array<Row, 163> kRows{{
    {u"tagline", u"BEHAVIORAL SENTINEL", u"DAVRANIŞSAL NÖBETÇİ"},
    {u"engine_running", u"Engine running", u"Motor çalışıyor"},
    {u"engine_offline", u"Engine offline", u"Motor kapalı"},
    {u"engine_not_found", u"Engine not found", u"Motor bulunamadı"},
    {u"start_protection", u"Start protection", u"Korumayı başlat"},
    {u"stop", u"Stop", u"Durdur"},
    {u"working", u"Working…", u"Çalışıyor…"},
    {u"protected", u"Protected", u"Korunuyor"},
    {u"worth_a_look", u"Worth a look", u"Göz atmaya değer"},
    {u"threat_detected", u"Threat detected", u"Tehdit algılandı"},
    {u"threats_today", u"THREATS TODAY", u"BUGÜNKÜ TEHDİTLER"},
    {u"sub_protected", u"All sentinels patrolling. Nothing suspicious.", u"Tüm nöbetçiler devriyede. Şüpheli bir şey yok."},
    {u"sub_offline", u"Start protection to resume.", u"Devam etmek için korumayı başlat."},
    {u"sub_watch", u"A medium finding recently. No active threat.", u"Yakın zamanda orta seviye bir bulgu. Aktif tehdit yok."},
    {u"Network", u"Network", u"Ağ"},
    {u"Process", u"Process", u"İşlem"},
    {u"Persistence", u"Persistence", u"Kalıcılık"},
    {u"Files", u"Files", u"Dosyalar"},
    {u"DNS", u"DNS", u"DNS"},
    {u"System", u"System", u"Sistem"},
    {u"no_findings", u"No findings", u"Bulgu yok"},
    {u"live_feed", u"Live feed", u"Canlı akış"},
    {u"connections", u"Connections", u"Bağlantılar"},
    {u"quarantine", u"Quarantine", u"Karantina"},
    {u"clear_logs", u"Clear logs", u"Günlükleri temizle"},
    {u"no_findings_yet", u"No findings yet", u"Henüz bulgu yok"},
    {u"patrolling_quietly", u"Tarnwick is patrolling quietly.", u"Tarnwick sessizce devriye geziyor."},
    {u"suspicious_only", u"Suspicious only", u"Yalnızca şüpheli"},
    {u"no_outbound", u"No outbound connections", u"Giden bağlantı yok"},
    {u"flagged", u"flagged", u"işaretli"},
    {u"settings", u"Settings", u"Ayarlar"},
    {u"saved_instantly", u"Saved to the engine config instantly.", u"Motor yapılandırmasına anında kaydedilir."},
    {u"protection_level", u"Protection level", u"Koruma seviyesi"},
    {u"game_mode", u"Game mode", u"Oyun modu"},
    {u"game_mode_sub", u"Throttle while a fullscreen game runs", u"Tam ekran oyun çalışırken yavaşlat"},
    {u"alert_me_at", u"Alert me at", u"Şu seviyede uyar"},
    {u"auto_response", u"Auto-response", u"Otomatik yanıt"},
    {u"auto_response_sub", u"Automatically act on threats, not just alert", u"Tehditlere yalnızca uyarmakla kalma, otomatik müdahale et"},
    {u"act_at", u"Act at", u"Şu seviyede müdahale et"},
    {u"phone_alerts", u"Phone alerts", u"Telefon bildirimleri"},
    {u"send_test_push", u"Send test push", u"Test bildirimi gönder"},
    {u"theme", u"Theme", u"Tema"},
    {u"language", u"Language", u"Dil"},
    {u"dark", u"Dark", u"Koyu"},
    {u"light", u"Light", u"Açık"},
    {u"quarantine_empty", u"Quarantine is empty.", u"Karantina boş."},
    {u"restore", u"Restore", u"Geri yükle"},
    {u"delete", u"Delete", u"Sil"},
    {u"quarantine_sub", u"Executables Tarnwick removed. Restore or delete permanently.", u"Tarnwick'un kaldırdığı çalıştırılabilir dosyalar. Geri yükle veya kalıcı olarak sil."},
    {u"sub_start_exe", u"Start protection to resume.", u"Devam etmek için korumayı başlat."},
    {u"review_feed", u"Review the feed.", u"Akışı incele."},
    {u"finding_last_30", u"finding in the last 30 minutes.", u"bulgu son 30 dakikada."},
    {u"all", u"All", u"Tümü"},
    {u"net", u"Net", u"Ağ"},
    {u"proc", u"Proc", u"İşlem"},
    {u"persist", u"Persist", u"Kalıcı"},
    {u"file", u"File", u"Dosya"},
    {u"suspend_processes", u"Suspend processes", u"İşlemleri dondur"},
    {u"suspend_processes_sub", u"Pause reverse shells, tunnels, beacons", u"Ters kabukları, tünelleri, sinyalleri dondur"},
    {u"stop_network_threats", u"Stop network threats", u"Ağ tehditlerini durdur"},
    {u"stop_network_threats_sub", u"Act on tunnels / reverse shells / C2", u"Tünel / ters kabuk / C2 üzerine müdahale et"},
    {u"remove_persistence", u"Remove persistence", u"Kalıcılığı kaldır"},
    {u"remove_persistence_sub", u"Delete malicious autostart entries", u"Kötü amaçlı otomatik başlatma kayıtlarını sil"},
    {u"stop_ransomware", u"Stop ransomware", u"Fidye yazılımını durdur"},
    {u"stop_ransomware_sub", u"Suspend the encrypting process", u"Şifreleyen işlemi dondur"},
    {u"kill_on_critical", u"Kill on Critical", u"Kritikte sonlandır"},
    {u"kill_on_critical_sub", u"Terminate (not just suspend) at Critical", u"Kritikte dondurmak yerine sonlandır"},
    {u"quarantine_on_kill", u"Quarantine on kill", u"Sonlandırınca karantinaya al"},
    {u"quarantine_on_kill_sub", u"Move the killed file to quarantine", u"Sonlandırılan dosyayı karantinaya taşı"},
    {u"ransomware", u"Ransomware", u"Fidye yazılımı"},
    {u"burst_threshold", u"Burst threshold", u"Patlama eşiği"},
    {u"in_window_of", u"In a window of", u"Şu süre içinde"},
    {u"files_unit", u"files", u"dosya"},
    {u"sec_unit", u"sec", u"sn"},
    {u"phone_hint", u"Get a push on Critical threats. Install the ntfy app on your phone, subscribe to this exact topic. Leave blank to disable. This is the only feature that sends data off your PC.", u"Kritik tehditlerde telefona bildirim al. Telefonuna ntfy uygulamasını kur, tam olarak bu konuya abone ol. Devre dışı bırakmak için boş bırak. Bu, bilgisayarından dışarı veri gönderen tek özelliktir."},
    {u"your_games", u"Your games — always throttle these by name", u"Oyunların — bunları isimle her zaman yavaşlat"},
    {u"sending", u"Sending…", u"Gönderiliyor…"},
    {u"sent_check_phone", u"Sent — check your phone", u"Gönderildi — telefonunu kontrol et"},
    {u"test_failed", u"Failed — check topic/connection", u"Başarısız — konuyu/bağlantıyı kontrol et"},
    {u"monitor", u"Monitor", u"İzleme"},
    {u"balanced", u"Balanced", u"Dengeli"},
    {u"aggressive", u"Aggressive", u"Saldırgan"},
    {u"enterprise", u"Enterprise", u"Kurumsal"},
    {u"desc_monitor", u"Detect & alert only", u"Yalnızca algıla ve uyar"},
    {u"desc_balanced", u"Auto-act on Critical", u"Kritikte otomatik müdahale"},
    {u"desc_aggressive", u"Act on High, kill Critical", u"Yüksekte müdahale, Kritikte sonlandır"},
    {u"desc_enterprise", u"Max lockdown — everything on", u"Tam kilit — her şey açık"},
    {u"desc_custom", u"Fine-tuned below", u"Aşağıda ince ayar"},
    {u"stats", u"Stats", u"İstatistikler"},
    {u"threats_blocked", u"Threats blocked", u"Engellenen tehditler"},
    {u"actions_taken", u"Actions taken", u"Yapılan müdahaleler"},
    {u"uptime", u"Uptime", u"Çalışma süresi"},
    {u"total_alerts", u"Total alerts", u"Toplam uyarı"},
    {u"quarantined", u"Quarantined", u"Karantinaya alınan"},
    {u"connections_watched", u"Connections watched", u"İzlenen bağlantı"},
    {u"risk_score", u"Risk score", u"Risk puanı"},
    {u"auto_start", u"Start at login", u"Açılışta başlat"},
    {u"auto_start_sub", u"Launch Tarnwick automatically when Windows starts", u"Windows başladığında Tarnwick'u otomatik çalıştır"},
    {u"engine_not_installed", u"Engine not installed", u"Motor kurulu değil"},
    {u"sub_not_installed", u"No engine at %1.", u"%1 konumunda motor yok."},
    {u"engine_starting", u"Starting protection…", u"Koruma başlatılıyor…"},
    {u"sub_starting", u"Waiting for the engine to start.", u"Motorun başlaması bekleniyor."},
    {u"engine_starting_short", u"Starting…", u"Başlatılıyor…"},
    {u"start_not_installed", u"Could not start: no engine at %1.", u"Başlatılamadı: %1 konumunda motor yok."},
    {u"start_consent_refused", u"Could not start: the administrator's consent was refused.", u"Başlatılamadı: yönetici onayı verilmedi."},
    {u"start_consent_dismissed", u"Could not start: the permission prompt was closed.", u"Başlatılamadı: izin penceresi kapatıldı."},
    {u"start_exited", u"The engine stopped at once: %1", u"Motor hemen durdu: %1"},
    {u"start_failed", u"Could not start the engine: %1", u"Motor başlatılamadı: %1"},
    {u"stop_failed", u"Could not stop the engine: %1", u"Motor durdurulamadı: %1"},
    {u"not_patrolling", u"Protection is off: nothing is being watched.", u"Koruma kapalı: hiçbir şey izlenmiyor."},
    {u"could_not_read", u"Could not read %1", u"%1 okunamadı"},
    {u"entries_skipped", u"%1 unreadable entries of %2 left out", u"%2 içindeki okunamayan %1 kayıt atlandı"},
    {u"config_unreadable", u"%1 could not be read (%2). The defaults are shown; your file is kept as it is until a setting is changed.", u"%1 okunamadı (%2). Varsayılanlar gösteriliyor; bir ayar değişene kadar dosyan olduğu gibi korunuyor."},
    {u"config_kept", u"%1 could not be read (%2). Your file was kept as %3; the settings started again from the defaults.", u"%1 okunamadı (%2). Dosyan %3 olarak saklandı; ayarlar varsayılanlardan yeniden başladı."},
    {u"config_not_saved", u"The setting was not saved: %1", u"Ayar kaydedilmedi: %1"},
    {u"restored_to", u"Restored %1 to %2.", u"%1, %2 konumuna geri yüklendi."},
    {u"restored_kept", u"Restored %1 to %2. The file that was there is now in the quarantine.", u"%1, %2 konumuna geri yüklendi. Orada bulunan dosya artık karantinada."},
    {u"restore_failed", u"Could not restore %1: %2", u"%1 geri yüklenemedi: %2"},
    {u"deleted", u"Deleted %1.", u"%1 silindi."},
    {u"delete_failed", u"Could not delete %1.", u"%1 silinemedi."},
    {u"dismiss", u"Dismiss", u"Kapat"},
    {u"theme_named", u"Theme: %1", u"Tema: %1"},
    {u"language_named", u"Language: %1", u"Dil: %1"},
    {u"add_game", u"Add game", u"Oyun ekle"},
    {u"remove_game", u"Remove %1", u"Kaldır: %1"},
    {u"game_field", u"Game process name", u"Oyun işlem adı"},
    {u"game_hint", u"gta5.exe", u"gta5.exe"},
    {u"topic_field", u"Phone alert topic", u"Telefon bildirimi konusu"},
    {u"decrease", u"%1: decrease", u"%1: azalt"},
    {u"increase", u"%1: increase", u"%1: artır"},
    {u"flags_legend", u"Flags", u"İşaretler"},
    {u"flag_shell", u"a shell or interpreter driven over the connection", u"bağlantı üzerinden yönetilen bir kabuk ya da yorumlayıcı"},
    {u"flag_tunnel", u"a tunnelling tool", u"bir tünel aracı"},
    {u"flag_callback", u"a port that implants call back to", u"zararlı yazılımların geri bağlandığı bir port"},
    {u"alert_list_hint", u"Up and Down choose a finding, Enter opens it.", u"Yukarı ve Aşağı bir bulgu seçer, Enter açar."},
    {u"close_hint", u"Escape closes this window.", u"Escape bu pencereyi kapatır."},
    {u"unknown_severity", u"The log names the severity \u201c%1\u201d, which this version does not know; shown as Info.", u"Kayıt bu sürümün tanımadığı \u201c%1\u201d önem derecesini belirtiyor; Bilgi olarak gösteriliyor."},
    {u"unknown_source", u"The log names the source \u201c%1\u201d, which this version does not know; shown as System.", u"Kayıt bu sürümün tanımadığı \u201c%1\u201d kaynağını belirtiyor; Sistem olarak gösteriliyor."},
    {u"enterprise_no_game", u"Game mode is disabled in Enterprise — protection is never throttled.", u"Kurumsal modda oyun modu kapalı — koruma asla yavaşlatılmaz."},
    {u"feed_tail_note", u"the last %1 shown · the search finds older ones", u"son %1 gösteriliyor · arama eskileri de bulur"},
    {u"feed_new", u"%1 new", u"%1 yeni"},
    {u"stats_last_known", u"Last known at %1: no engine is running, so these numbers are not current.", u"Son bilinen %1: çalışan motor yok, bu sayılar güncel değil."},
    {u"stats_none_yet", u"No engine has written counters here yet.", u"Burada henüz hiçbir motor sayaç yazmadı."},
    {u"answer_started", u"Protection is on.", u"Koruma açık."},
    {u"answer_start_handed", u"The start was handed to the system; the engine is not running yet.", u"Başlatma sisteme iletildi; motor henüz çalışmıyor."},
    {u"answer_stopped", u"Protection is off until you start it again.", u"Koruma, yeniden başlatana kadar kapalı."},
    {u"answer_none_running", u"No engine was running: protection is off.", u"Çalışan motor yoktu: koruma kapalı."},
    {u"stop_consent_refused", u"Could not stop: the administrator's consent was refused.", u"Durdurulamadı: yönetici onayı verilmedi."},
    {u"stop_consent_dismissed", u"Could not stop: the permission prompt was closed.", u"Durdurulamadı: izin penceresi kapatıldı."},
    {u"answer_cleared", u"The alert history was emptied.", u"Uyarı geçmişi boşaltıldı."},
    {u"answer_clear_failed", u"Could not empty %1.", u"%1 boşaltılamadı."},
    {u"high_contrast", u"High contrast", u"Yüksek karşıtlık"},
    {u"alert_me_at_note", u"Engine and phone alerts. Popups here: High and Critical.", u"Motor ve telefon uyarıları. Buradaki bildirimler: Yüksek ve Kritik."},
    {u"entries_skipped_one", u"1 unreadable entry of %1 left out", u"%1 içindeki okunamayan 1 kayıt atlandı"},
    {u"answer_stop_handed", u"The stop was handed to the system; the engine is still running.", u"Durdurma sisteme iletildi; motor hâlâ çalışıyor."},
    {u"flag_beacon", u"a program calling out at a steady beat", u"düzenli aralıklarla dışarı bağlanan bir program"},
    {u"feed_search_hint", u"Search every finding, older ones too", u"Tüm bulgularda ara, eskiler dahil"},
    {u"feed_search_clear", u"Clear the search", u"Aramayı temizle"},
    {u"feed_searching", u"Searching the whole history for \u201c%1\u201d…", u"Tüm geçmişte \u201c%1\u201d aranıyor…"},
    {u"feed_search_none", u"No finding matches \u201c%1\u201d.", u"\u201c%1\u201d ile eşleşen bulgu yok."},
    {u"feed_search_found", u"%1 findings match \u201c%2\u201d.", u"\u201c%2\u201d ile eşleşen %1 bulgu var."},
    {u"feed_search_found_one", u"1 finding matches \u201c%1\u201d.", u"\u201c%1\u201d ile eşleşen 1 bulgu var."},
    {u"feed_search_newest", u"The newest %1 of the %2 findings that match \u201c%3\u201d.", u"\u201c%3\u201d ile eşleşen %2 bulgunun en yeni %1 tanesi."},
}};

// Where the design's text names Windows, a POSIX build says what is true
// there. Same keys, both languages.
constexpr std::array<Row, 2> kPosixRows{{
    {u"auto_start_sub", u"Launch Tarnwick automatically when you log in", u"Oturum açtığında Tarnwick'u otomatik çalıştır"},
    {u"game_hint", u"factorio", u"factorio"},
}};

// The POSIX wording for `key`, or nullptr when this key has no POSIX override. It scans the
// two-row kPosixRows in order and returns a pointer into that constexpr array, which is valid for
// the whole run. lookup() asks only when the caller says the system is POSIX. For example,
// "game_hint" yields the row whose texts are "factorio", while "stop" yields nullptr and the main
// table's row is used.
const Row* posixRow(const QString& key)
{
    for (const Row& row : kPosixRows) {
        // Each row key is converted to a QString for the comparison on every call. With two rows
        // this linear scan is cheap, so no hash table is kept for it.
        if (key == QString::fromUtf16(row.key))
            return &row;
    }
    // Reached for every key that kPosixRows does not override, including keys missing from kRows
    // altogether.
    return nullptr;
}

// Maps each key of kRows to its position in the array, so a lookup is one hash find rather than a
// scan of all 163 rows. The table is built on the first call and then shared. Initialisation of a
// function-local static runs only once, even when several threads make the first call together.
const QHash<QString, qsizetype>& index()
{
    // The lambda runs once and fills the static. Later calls return the same table without
    // rebuilding it.
    static const QHash<QString, qsizetype> table = [] {
        QHash<QString, qsizetype> h;
        // Positions are stored in array order, from 0 to 162. A repeated key would overwrite its
        // earlier position, so the hash would end up with fewer entries than the array.
        for (size_t i = 0; i < kRows.size(); ++i)
            h.insert(QString::fromUtf16(kRows[i].key), static_cast<qsizetype>(i));
        // Returned by value into the static, which takes ownership of the filled hash.
        return h;
    }();
    // A reference to the static: callers neither copy nor own the table, and it lives until the
    // program exits.
    return table;
}

// The host name to show next to "phone_alerts", or an empty string when none can be found. Leading
// and trailing whitespace is trimmed first. A blank or whitespace-only setting falls back to
// GuardConfig::defaultNtfyServer(), so the label names the server that is actually in use.
QString hostOf(const QString& pushServer)
{
    // trimmed() is called twice, once for the emptiness test and once for the value. Both calls
    // give the same result, so the test and the value always agree.
    const QString server = pushServer.trimmed().isEmpty() ? GuardConfig::defaultNtfyServer() : pushServer.trimmed();
    // A value with a scheme parses with its host filled in. A bare name such as "myhost" parses as
    // a relative path whose host is empty, which is the case handled next.
    QString host = QUrl(server).host();
    // Only when the plain parse found no host. fromUserInput assumes a scheme for text that has
    // none, so a bare name still yields a host. If this also fails, the result stays empty and
    // lookup() adds no suffix.
    if (host.isEmpty())
        host = QUrl::fromUserInput(server).host(); // a bare host name without a scheme
    return host;
}

} // namespace

// The text for `key` in the chosen language. An unknown key returns the key itself, so a missing
// entry shows up on screen as its name instead of as blank space. The main index is consulted
// first, so a POSIX override only takes effect for a key that kRows also holds. Worked through:
// key "auto_start_sub", turkish false, os Posix gives "Launch Tarnwick automatically when you log
// in"; the same key with any other OsKind gives the Windows wording.
QString lookup(const QString& key, bool turkish, const QString& pushServer, OsKind os)
{
    // index() returns the same static table each time it is called, so the iterator found here can
    // be compared against the end() of the second call.
    const auto it = index().constFind(key);
    if (it == index().constEnd())
        return key;
    // An override replaces the whole row, both languages together, not just the English text.
    const Row* posix = os == OsKind::Posix ? posixRow(key) : nullptr;
    // The stored position came from kRows itself, so indexing the array with it stays within its
    // 163 entries.
    const Row& row = posix ? *posix : kRows[static_cast<size_t>(*it)];
    // Turkish is used only when it is asked for and the row has it; otherwise English. Every row
    // in both tables has a Turkish text, so the fallback only matters for a row whose Turkish
    // pointer is null.
    QString text = QString::fromUtf16(turkish && row.turkish ? row.turkish : row.english);
    // Only this key is completed at lookup time, and the server setting is parsed on every call
    // for it. For example, with turkish true and a server whose host is "h", the result is
    // "Telefon bildirimleri (h)"; with no host it is just "Telefon bildirimleri".
    if (key == QLatin1String("phone_alerts")) {
        const QString host = hostOf(pushServer);
        if (!host.isEmpty())
            text += QLatin1String(" (") + host + QLatin1Char(')');
    }
    // Placeholders such as %1 are returned unfilled, so callers apply QString::arg to the result
    // themselves.
    return text;
}

// Every key of the main table, in table order, with any repeats kept as they appear. kPosixRows
// adds nothing here because both of its keys also appear in kRows.
QStringList keys()
{
    QStringList out;
    // Reserved to the table size, so the 163 appends never reallocate the list.
    out.reserve(static_cast<qsizetype>(kRows.size()));
    for (const Row& row : kRows)
        out.append(QString::fromUtf16(row.key));
    // The list is built anew on each call and owned by the caller, so changing it leaves the
    // tables untouched.
    return out;
}

} // namespace tarnwick::texts
