// SPDX-License-Identifier: MIT
// Following the alert log on Windows.
#include "FollowSystem.h"

#include <QDir>

#include <atomic>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace tarnwick::cli::followsys {

namespace {

// Written by the console handler, which runs on a thread of its own, and read by stopRequested and
// waitForNextLook; it is atomic for that reason.
std::atomic<bool> g_stop{false};

// Returning TRUE for Ctrl+C, Ctrl+Break and console close keeps the default handler from ending
// the process; other events pass on to the next handler.
BOOL WINAPI onConsoleEvent(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        g_stop = true;
        return TRUE;
    default:
        return FALSE;
    }
}

std::optional<FileId> idOfHandle(HANDLE h)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info))
        return std::nullopt;
    // The volume serial and the 64-bit file index together name the file. The index joins its high
    // and low halves: high 1 and low 5 give 0x100000005.
    return FileId{quint64(info.dwVolumeSerialNumber), (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

HANDLE openPath(const QString& path, DWORD access)
{
    // Sharing delete too: the engine may rename the log while we hold it.
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    // OPEN_EXISTING makes a missing path fail instead of creating the file.
    return CreateFileW(native.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

bool openShared(QFile& file, const QString& path)
{
    const HANDLE h = openPath(path, GENERIC_READ);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    // Only disk files are followed. A pipe or a console handle is closed and refused.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return false;
    }
    // On success the C runtime descriptor owns the handle. Later failures close the descriptor,
    // and the handle goes with it.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return false;
    }
    // AutoCloseHandle makes the QFile close the descriptor, and so the handle, when the file
    // closes.
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        _close(fd);
        return false;
    }
    return true;
}

std::optional<FileId> idOf(QFile& file)
{
    if (file.handle() < 0)
        return std::nullopt;
    // Maps the descriptor back to its Windows handle. A QFile with no descriptor gives nullopt.
    return idOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle())));
}

std::optional<FileId> idOf(const QString& path)
{
    // Access 0 asks for no read rights, which is enough to query the file's identity. A missing
    // path gives INVALID_HANDLE_VALUE and so nullopt.
    const HANDLE h = openPath(path, 0);
    const auto id = idOfHandle(h);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    return id;
}

void catchStopSignals()
{
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool stopRequested()
{
    return g_stop;
}

Written writeOut(const QByteArray& bytes)
{
    // Text lines end with CR LF on Windows.
    QByteArray text = bytes;
    text.replace("\n", "\r\n");
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    qsizetype done = 0;
    // WriteFile may write less than asked, so the loop continues from where it stopped. A broken
    // pipe or no-data error means the reader is gone.
    while (done < text.size()) {
        DWORD n = 0;
        if (!WriteFile(out, text.constData() + done, DWORD(text.size() - done), &n, nullptr)) {
            const DWORD err = GetLastError();
            return (err == ERROR_BROKEN_PIPE || err == ERROR_NO_DATA) ? Written::readerGone : Written::failed;
        }
        done += qsizetype(n);
    }
    return Written::ok;
}

bool waitForNextLook(int ms)
{
    // Sleeping in 20 ms steps lets a stop request cut the wait short within about 20 ms. For
    // example, ms 50 sleeps three times, 60 ms in all.
    for (int waited = 0; waited < ms && !g_stop; waited += 20)
        Sleep(20);
    return true;
}

} // namespace tarnwick::cli::followsys
