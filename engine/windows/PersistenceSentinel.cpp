// SPDX-License-Identifier: MIT
#include "PersistenceSentinel.h"

#include "CommandLine.h"
#include "WinSystem.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QWinEventNotifier>

#include <windows.h>

namespace tarnwick::win {

namespace {

// The pointer is valid only while s lives. Each caller passes a QString that outlives the Windows
// call it is used in.
const wchar_t* wide(const QString& s)
{
    return reinterpret_cast<const wchar_t*>(s.utf16());
}

// These two subkeys are watched under HKLM in both registry views and under each loaded user hive.
constexpr const char16_t* runKeys[] = {u"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                       u"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce"};

QString startupFolderOf(const QString& profile)
{
    // The path is built from the profile folder with a fixed layout below it.
    return profile + QStringLiteral("\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup");
}

QString commonStartupFolder()
{
    wchar_t buf[MAX_PATH];
    const DWORD n = ::GetEnvironmentVariableW(L"ProgramData", buf, MAX_PATH);
    // GetEnvironmentVariableW returns the number of characters written without the terminator. It
    // returns the size needed when the buffer is too small (n >= MAX_PATH) and 0 when the variable
    // is unset. Both of those cases fall back to C:\ProgramData.
    const QString base = n > 0 && n < MAX_PATH ? QString::fromWCharArray(buf, n) : QStringLiteral("C:\\ProgramData");
    return base + QStringLiteral("\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp");
}

} // namespace

// Each place is watched either as a registry key (key, root, subKey and view set) or as a folder
// (folder set). isFolder tells which. The entries field maps an entry name to its content as last
// seen and is the baseline that check compares against.
struct PersistenceSentinel::Watch {
    QString label;                // what the findings call the place
    AutostartPlace kind = AutostartPlace::runKey;
    QStringList onlyValues;       // the values that count (empty: all)
    bool recursive = false;       // a folder with sub-folders (the task folder)
    bool subkeyDebuggers = false; // the Debugger value of each subkey
    HKEY root = nullptr;          // registry watch
    QString subKey;
    REGSAM view = 0;
    HKEY key = nullptr;
    QString folder;               // folder watch
    HANDLE handle = nullptr;      // the event or the change notification
    std::unique_ptr<QWinEventNotifier> notifier;
    QHash<QString, QString> entries;

    // The notifier goes first, so it stops waiting before the handle closes. A key watch's handle
    // is an event and is closed with CloseHandle. A folder watch's handle is a change notification
    // and is closed with FindCloseChangeNotification.
    ~Watch()
    {
        notifier.reset();
        if (key) {
            ::RegCloseKey(key);
            if (handle)
                ::CloseHandle(handle);
        } else if (handle && handle != INVALID_HANDLE_VALUE) {
            ::FindCloseChangeNotification(handle);
        }
    }
    bool isFolder() const { return !folder.isEmpty(); }
    // Asks for the next change; false when the place cannot be watched.
    bool arm()
    {
        if (isFolder())
            return ::FindNextChangeNotification(handle) != 0;
        // One registration reports a single change, so this is called again after each signal.
        // Subkeys are watched only when subkeyDebuggers is set, so the IFEO watch sees Debugger
        // values under program subkeys. TRUE makes the call asynchronous: it signals the event
        // instead of blocking.
        return ::RegNotifyChangeKeyValue(key, subkeyDebuggers, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                         handle, TRUE)
               == ERROR_SUCCESS;
    }
};

PersistenceSentinel::PersistenceSentinel(int rescanMs, ExeClassifier& classifier, QObject* parent)
    : QObject(parent)
    , m_classifier(classifier)
{
    m_rescan.setInterval(rescanMs);
    // Each rescan runs discover, which only adds watches for labels not yet watched. No watch is
    // ever removed.
    connect(&m_rescan, &QTimer::timeout, this, &PersistenceSentinel::discover);
}

PersistenceSentinel::~PersistenceSentinel() = default;

void PersistenceSentinel::start()
{
    discover();
    m_rescan.start();
}

void PersistenceSentinel::discover()
{
    // The fields are filled by aggregate initialisation in declaration order, so each Place{...}
    // below lists label, root, subKey, view, folder, kind, onlyValues, subkeyDebuggers and then
    // recursive.
    struct Place {
        QString label;
        HKEY root;
        QString subKey;
        REGSAM view;
        QString folder;
        AutostartPlace kind = AutostartPlace::runKey;
        QStringList onlyValues = {};
        bool subkeyDebuggers = false;
        bool recursive = false;
    };
    const QString winlogon = QStringLiteral("Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon");
    const QStringList winlogonValues{QStringLiteral("Shell"), QStringLiteral("Userinit"), QStringLiteral("Taskman")};
    const QString ifeo = QStringLiteral("Software\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options");
    QList<Place> places;
    for (const char16_t* k : runKeys) {
        const QString sub = QString::fromUtf16(k);
        // HKLM is watched twice, once through the 64-bit view and once through the 32-bit view.
        // Each view gets its own label, so both are kept.
        places << Place{QStringLiteral("HKLM\\") + sub, HKEY_LOCAL_MACHINE, sub, KEY_WOW64_64KEY, {}};
        places << Place{QStringLiteral("HKLM\\") + sub + QStringLiteral(" (32-bit)"), HKEY_LOCAL_MACHINE, sub,
                        KEY_WOW64_32KEY, {}};
    }
    places << Place{QStringLiteral("HKLM\\") + winlogon, HKEY_LOCAL_MACHINE, winlogon, KEY_WOW64_64KEY, {},
                    AutostartPlace::winlogon, winlogonValues};
    places << Place{QStringLiteral("HKLM\\") + ifeo, HKEY_LOCAL_MACHINE, ifeo, KEY_WOW64_64KEY, {},
                    AutostartPlace::ifeo, {}, true};
    // For a folder place, the label is the folder path itself.
    places << Place{commonStartupFolder(), nullptr, {}, 0, commonStartupFolder(), AutostartPlace::startupFolder};
    const QString tasks = systemFolder() + QStringLiteral("\\Tasks");
    places << Place{tasks, nullptr, {}, 0, tasks, AutostartPlace::scheduledTask, {}, false, true};
    // User Run and Winlogon keys are added only for profiles whose hive is loaded, with view 0. A
    // profile's Startup folder is added whether or not its hive is loaded.
    for (const UserProfile& p : userProfiles()) {
        if (p.hiveLoaded) {
            for (const char16_t* k : runKeys) {
                const QString sub = p.sid + QLatin1Char('\\') + QString::fromUtf16(k);
                places << Place{QStringLiteral("HKU\\") + sub, HKEY_USERS, sub, 0, {}};
            }
            const QString sub = p.sid + QLatin1Char('\\') + winlogon;
            places << Place{QStringLiteral("HKU\\") + sub, HKEY_USERS, sub, 0, {}, AutostartPlace::winlogon,
                            winlogonValues};
        }
        places << Place{startupFolderOf(p.path), nullptr, {}, 0, startupFolderOf(p.path), AutostartPlace::startupFolder};
    }
    for (const Place& place : places) {
        // The label identifies a place. A place whose key, folder or notification failed is not in
        // m_watches, so the next rescan tries it again.
        const bool known = std::any_of(m_watches.begin(), m_watches.end(),
                                       [&place](const auto& w) { return w->label == place.label; });
        if (known)
            continue;
        auto w = std::make_unique<Watch>();
        w->label = place.label;
        w->kind = place.kind;
        w->onlyValues = place.onlyValues;
        w->subkeyDebuggers = place.subkeyDebuggers;
        w->recursive = place.recursive;
        if (place.root) {
            // The view flag is OR-ed into the access mask to pick the 64- or 32-bit registry view.
            // It is 0 for HKU.
            if (::RegOpenKeyExW(place.root, wide(place.subKey), 0, KEY_READ | KEY_NOTIFY | place.view, &w->key)
                != ERROR_SUCCESS)
                continue;
            w->root = place.root;
            w->subKey = place.subKey;
            w->view = place.view;
            // This is an auto-reset event that starts unsignalled. arm hands it to
            // RegNotifyChangeKeyValue.
            w->handle = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
        } else {
            if (!QFileInfo(place.folder).isDir())
                continue;
            w->folder = place.folder;
            // Sub-folders are included only for the task folder, the one place marked recursive.
            w->handle = ::FindFirstChangeNotificationW(
                wide(place.folder), place.recursive, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE);
            if (w->handle == INVALID_HANDLE_VALUE)
                continue;
        }
        // A folder notification is armed by FindFirstChangeNotification itself, while a key watch
        // needs its first arm here. On failure w is destroyed, which closes what was opened, and
        // the place is tried again on the next rescan.
        if (!w->handle || (!w->isFolder() && !w->arm()))
            continue;
        // What the place holds now is the baseline.
        w->entries = readEntries(*w);
        // The raw pointer stays valid because the Watch is owned by m_watches and never removed.
        // The notifier, whose signal runs the lambda, is owned by that same Watch.
        Watch* raw = w.get();
        w->notifier = std::make_unique<QWinEventNotifier>(w->handle);
        connect(w->notifier.get(), &QWinEventNotifier::activated, this, [this, raw] {
            // The entries are read before re-arming. A registry registration made afterwards
            // reports the next change, not the one just handled.
            check(*raw);
            raw->arm();
        });
        m_watches.push_back(std::move(w));
    }
}

QHash<QString, QString> PersistenceSentinel::readEntries(Watch& w)
{
    QHash<QString, QString> out;
    if (w.isFolder()) {
        const QDir dir(w.folder);
        // Hidden and system files are included, so a Startup entry cannot hide by its attributes.
        QDirIterator it(w.folder, QDir::Files | QDir::Hidden | QDir::System,
                        w.recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
        while (it.hasNext()) {
            it.next();
            const QFileInfo fi = it.fileInfo();
            if (fi.fileName().compare(QStringLiteral("desktop.ini"), Qt::CaseInsensitive) == 0)
                continue;
            // A task file is created empty and written a moment later, and
            // the Task Scheduler has nothing to run from an empty one: it is
            // an entry once it holds something (its change brings the next
            // look).
            if (w.kind == AutostartPlace::scheduledTask && fi.size() == 0)
                continue;
            // Size and write time stand for the content: a rewritten file
            // counts as changed.
            out.insert(QDir::toNativeSeparators(dir.relativeFilePath(fi.filePath())),
                       QStringLiteral("%1|%2").arg(fi.size()).arg(fi.lastModified().toMSecsSinceEpoch()));
        }
        return out;
    }
    if (w.subkeyDebuggers) {
        // For IFEO, each subkey name maps to its Debugger string, and subkeys without one are left
        // out. Enumeration stops at the first error, which includes the normal end of the list.
        // RRF_NOEXPAND keeps %variables% unexpanded.
        for (DWORD i = 0;; ++i) {
            wchar_t name[256];
            DWORD nameLen = 256;
            if (::RegEnumKeyExW(w.key, i, name, &nameLen, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            wchar_t data[4096];
            DWORD size = sizeof data;
            if (::RegGetValueW(w.key, name, L"Debugger", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                               data, &size)
                == ERROR_SUCCESS)
                out.insert(QString::fromWCharArray(name, nameLen), QString::fromWCharArray(data));
        }
        return out;
    }
    // Each value is read in two passes. The first asks only for type and size. The second reads
    // into a zero-filled buffer two characters larger than needed, so the text ends in a
    // terminator even when it was stored without one. 16384 is the registry's maximum value-name
    // length plus the terminator.
    for (DWORD i = 0;; ++i) {
        wchar_t name[16384];
        DWORD nameLen = 16384;
        DWORD type = 0;
        DWORD size = 0;
        LSTATUS rc = ::RegEnumValueW(w.key, i, name, &nameLen, nullptr, &type, nullptr, &size);
        if (rc != ERROR_SUCCESS)
            break;
        // Non-string values, such as a DWORD, are skipped. The index still advances, so
        // enumeration goes on.
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            continue;
        std::vector<wchar_t> data(size / sizeof(wchar_t) + 2, 0);
        // The first call overwrote nameLen with the name's length, so it is reset to the buffer
        // size before the second call.
        nameLen = 16384;
        DWORD dataSize = DWORD(data.size() * sizeof(wchar_t));
        if (::RegEnumValueW(w.key, i, name, &nameLen, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &dataSize)
            != ERROR_SUCCESS)
            continue;
        const QString valueName = QString::fromWCharArray(name, nameLen);
        // The filter ignores case, so a Winlogon value stored as "shell" still matches "Shell".
        if (!w.onlyValues.isEmpty() && !w.onlyValues.contains(valueName, Qt::CaseInsensitive))
            continue;
        out.insert(valueName, QString::fromWCharArray(data.data()));
    }
    return out;
}

AutostartEntry PersistenceSentinel::entryFor(const Watch& w, const QString& name, const QString& command)
{
    AutostartEntry e;
    // A folder entry's place is the folder path and a key's place is its label. These are the same
    // two strings remove compares against to find the watch again.
    e.place = w.isFolder() ? w.folder : w.label;
    e.name = name;
    e.where = w.kind;
    // A task lives in a folder watch but takes the other branch: its command comes from the task
    // file, not from the entry's stored size|time text.
    if (e.isFile()) {
        e.program = w.folder + QLatin1Char('\\') + name;
        e.command = e.program;
    } else {
        if (w.kind == AutostartPlace::scheduledTask) {
            QFile file(w.folder + QLatin1Char('\\') + name);
            // Up to 1 MiB of the task file is read. An unreadable file gives an empty command and
            // so an empty program.
            e.command = file.open(QIODevice::ReadOnly) ? taskCommand(file.read(1 << 20)) : QString();
        } else {
            e.command = command;
        }
        // For example, if programOfCommand gives the bare name "rundll32", the code tries
        // <system>\rundll32, then <system>\rundll32.exe, and keeps whichever exists. If neither
        // exists, the bare name is kept.
        QString program = expandEnvironment(programOfCommand(e.command));
        // A bare name is found in the system folder, as the shell would.
        if (!program.isEmpty() && !program.contains(u'\\')) {
            const QString inSystem = systemFolder() + QLatin1Char('\\') + program;
            if (QFileInfo::exists(inSystem))
                program = inSystem;
            else if (QFileInfo::exists(inSystem + QStringLiteral(".exe")))
                program = inSystem + QStringLiteral(".exe");
        }
        e.program = program;
    }
    e.kind = m_classifier.kindOf(e.program);
    return e;
}

void PersistenceSentinel::check(Watch& w)
{
    // A name missing from the baseline is reported as added. A name with different content is
    // reported as changed. An unchanged name is skipped, and a removed one produces nothing.
    const QHash<QString, QString> now = readEntries(w);
    for (auto it = now.constBegin(); it != now.constEnd(); ++it) {
        const auto old = w.entries.constFind(it.key());
        if (old != w.entries.constEnd() && *old == it.value())
            continue;
        const bool changed = old != w.entries.constEnd();
        Q_EMIT finding(judgeAutostart(entryFor(w, it.key(), it.value()), m_folders, changed));
    }
    // The baseline is replaced after the comparison, so each change is reported only once.
    w.entries = now;
}

bool PersistenceSentinel::remove(const WinFinding& f,
                                 const std::function<bool(const QString& path, QString* action)>& quarantine,
                                 QString* action)
{
    QString place;
    QString name;
    // The prefix lengths 10 and 7 strip "Location: " and "Entry: ". A missing line leaves place
    // empty, and no watch matches an empty place, so the function returns false.
    for (const QString& e : f.extra) {
        if (e.startsWith(QStringLiteral("Location: ")))
            place = e.mid(10);
        else if (e.startsWith(QStringLiteral("Entry: ")))
            name = e.mid(7);
    }
    for (const auto& w : m_watches) {
        // The first watch whose folder or label equals the place decides the outcome. No later
        // watch is tried.
        if (w->isFolder() ? w->folder != place : w->label != place)
            continue;
        // A task is the Task Scheduler's to delete; its file alone is not.
        if (w->kind == AutostartPlace::scheduledTask)
            return false;
        if (w->isFolder())
            return quarantine(w->folder + QLatin1Char('\\') + name, action);
        // Winlogon's values are restored by hand: deleting them would
        // leave no shell; a debugger is removed like a Run value.
        if (w->kind == AutostartPlace::winlogon)
            return false;
        // Only the value the finding judged: one rewritten since is left.
        const auto current = readEntries(*w).value(name);
        // The current value is compared with the command the finding carried. A value that no
        // longer exists reads as an empty string and does not match a non-empty command.
        if (current != f.cmdline)
            return false;
        HKEY writable = nullptr;
        // The watch's own key was opened only for reading and notification, so a separate handle
        // with KEY_SET_VALUE is opened in the same view.
        if (::RegOpenKeyExW(w->root, wide(w->subKey), 0, KEY_SET_VALUE | w->view, &writable) != ERROR_SUCCESS)
            return false;
        // For IFEO, only the Debugger value under the subkey named by the entry is deleted. The
        // subkey itself stays.
        const bool deleted = (w->subkeyDebuggers ? ::RegDeleteKeyValueW(writable, wide(name), L"Debugger")
                                                 : ::RegDeleteValueW(writable, wide(name)))
                             == ERROR_SUCCESS;
        ::RegCloseKey(writable);
        if (!deleted)
            return false;
        // The entry is dropped from the baseline, so the same value written again later is
        // reported as new.
        w->entries.remove(name);
        *action = w->subkeyDebuggers ? QStringLiteral("Removed the debugger of %1").arg(name)
                                     : QStringLiteral("Removed the Run value %1").arg(name);
        return true;
    }
    return false;
}

} // namespace tarnwick::win
