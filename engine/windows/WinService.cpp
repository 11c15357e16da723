// SPDX-License-Identifier: MIT
#include "WinService.h"

#include <windows.h>

#include <vector>

namespace tarnwick::win::service {

namespace {

// QString stores UTF-16 and wchar_t is 16 bits on Windows, so the buffer is passed as it is. The
// pointer is valid only while that QString lives unchanged.
const wchar_t* wide(const QString& s)
{
    return reinterpret_cast<const wchar_t*>(s.utf16());
}

QString lastError()
{
    return QStringLiteral("error %1").arg(::GetLastError());
}

// State shared by runDispatcher, serviceMain, the control handler and finished(). The status
// handle stays null until serviceMain registers, so report() does nothing before then.
SERVICE_STATUS_HANDLE g_status = nullptr;
HANDLE g_done = nullptr;
std::function<void()> g_stop;
DWORD g_exit = 0;

// A nonzero code is reported as a service-specific error: finished(3) gives
// ERROR_SERVICE_SPECIFIC_ERROR with 3 beside it. Stop and shutdown are accepted only in the
// running state, and a pending stop asks for up to 10 s.
void report(DWORD state, DWORD exitCode = NO_ERROR)
{
    SERVICE_STATUS s{};
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.dwCurrentState = state;
    s.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    s.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    s.dwServiceSpecificExitCode = exitCode;
    s.dwWaitHint = state == SERVICE_STOP_PENDING ? 10'000 : 0;
    if (g_status)
        ::SetServiceStatus(g_status, &s);
}

// Runs on a thread of the service manager's dispatcher. A stop or shutdown is first acknowledged
// as pending, then the stop callback runs. The final stopped state comes later from serviceMain,
// once finished() sets the event.
DWORD WINAPI handler(DWORD control, DWORD, LPVOID, LPVOID)
{
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
        report(SERVICE_STOP_PENDING);
        if (g_stop)
            g_stop();
        return NO_ERROR;
    }
    // Interrogate must succeed; every other control is refused as not implemented.
    return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

// If registration fails it returns at once and reports nothing. Otherwise it blocks on the event
// until finished() sets it, then reports stopped with the code finished() stored.
void WINAPI serviceMain(DWORD, LPWSTR*)
{
    g_status = ::RegisterServiceCtrlHandlerExW(wide(name), handler, nullptr);
    if (!g_status)
        return;
    report(SERVICE_RUNNING);
    ::WaitForSingleObject(g_done, INFINITE);
    report(SERVICE_STOPPED, g_exit);
}

} // namespace

bool install(const QString& engineExe, QString* error)
{
    SC_HANDLE scm = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE | SC_MANAGER_CONNECT);
    if (!scm) {
        *error = QStringLiteral("cannot open the service manager: ") + lastError();
        return false;
    }
    // The path is quoted so a path with spaces stays one argument, e.g. "C:\Program
    // Files\Tarnwick\engine.exe" service.
    const QString command = QLatin1Char('"') + engineExe + QStringLiteral("\" service");
    SC_HANDLE svc = ::CreateServiceW(scm, wide(name), L"Tarnwick engine", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, wide(command), nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
    // An existing service is reconfigured with the same type, start mode, command and display
    // name, so installing again updates it in place. A failed open or reconfigure falls through to
    // the error below.
    if (!svc && ::GetLastError() == ERROR_SERVICE_EXISTS) {
        svc = ::OpenServiceW(scm, wide(name), SERVICE_ALL_ACCESS);
        if (svc && !::ChangeServiceConfigW(svc, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                           wide(command), nullptr, nullptr, nullptr, nullptr, nullptr,
                                           L"Tarnwick engine")) {
            ::CloseServiceHandle(svc);
            svc = nullptr;
        }
    }
    if (!svc) {
        *error = QStringLiteral("cannot create the service: ") + lastError();
        ::CloseServiceHandle(scm);
        return false;
    }
    SERVICE_DESCRIPTIONW desc{const_cast<wchar_t*>(L"Watches processes, connections, autostart entries, the hosts "
                                                   L"file and the users' documents for Tarnwick.")};
    ::ChangeServiceConfig2W(svc, SERVICE_CONFIG_DESCRIPTION, &desc);
    // Restarted after 5 s, twice, then after a minute; the count resets daily.
    SC_ACTION actions[] = {{SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 60'000}};
    SERVICE_FAILURE_ACTIONSW failure{};
    failure.dwResetPeriod = 86400;
    failure.cActions = 3;
    failure.lpsaActions = actions;
    ::ChangeServiceConfig2W(svc, SERVICE_CONFIG_FAILURE_ACTIONS, &failure);
    ::CloseServiceHandle(svc);
    ::CloseServiceHandle(scm);
    return true;
}

bool uninstall(QString* error)
{
    SC_HANDLE scm = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!scm) {
        *error = QStringLiteral("cannot open the service manager: ") + lastError();
        return false;
    }
    // Opens with just the rights used below. A service that does not exist counts as removed, so
    // uninstalling twice still returns true.
    SC_HANDLE svc = ::OpenServiceW(scm, wide(name), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
    if (!svc) {
        const bool absent = ::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
        if (!absent)
            *error = QStringLiteral("cannot open the service: ") + lastError();
        ::CloseServiceHandle(scm);
        return absent;
    }
    SERVICE_STATUS status{};
    // A refused stop, as when the service is already stopped, skips the wait. The poll also ends
    // early if the status query fails, and deletion is attempted either way.
    if (::ControlService(svc, SERVICE_CONTROL_STOP, &status)) {
        // Wait for the stop, on the service's own word, up to 30 s.
        for (int i = 0; i < 300 && ::QueryServiceStatus(svc, &status) && status.dwCurrentState != SERVICE_STOPPED; ++i)
            ::Sleep(100);
    }
    // DeleteService only marks the service for removal. A service that was already marked counts
    // as deleted too.
    const bool deleted = ::DeleteService(svc) || ::GetLastError() == ERROR_SERVICE_MARKED_FOR_DELETE;
    if (!deleted)
        *error = QStringLiteral("cannot delete the service: ") + lastError();
    ::CloseServiceHandle(svc);
    ::CloseServiceHandle(scm);
    return deleted;
}

// The name is copied into a writable buffer because the table entry takes a non-const string. That
// buffer outlives its use, since StartServiceCtrlDispatcherW does not return until the service has
// stopped. The event is manual-reset and starts unsignalled.
bool runDispatcher(std::function<void()> stop)
{
    g_stop = std::move(stop);
    g_done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<wchar_t> serviceName(name.size() + 1, 0);
    name.toWCharArray(serviceName.data());
    SERVICE_TABLE_ENTRYW table[] = {{serviceName.data(), serviceMain}, {nullptr, nullptr}};
    return ::StartServiceCtrlDispatcherW(table) != 0;
}

// The code is stored before the event is set, so serviceMain reports this code once it wakes. If
// the event does not exist yet, only the code is stored.
void finished(int exitCode)
{
    g_exit = DWORD(exitCode);
    if (g_done)
        ::SetEvent(g_done);
}

} // namespace tarnwick::win::service
