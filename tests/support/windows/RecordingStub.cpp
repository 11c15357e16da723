// SPDX-License-Identifier: MIT
// Stands in for a Windows command in tests. A copy named like the command
// ("tasklist.exe") answers for it: it appends to "<name>.calls" beside
// itself one record of its command line exactly as Windows handed it over
// (GetCommandLineW) and of the arguments as Windows' own rules split it
// (CommandLineToArgvW), then copies "<name>.stdout" to its standard output
// and exits with the number in "<name>.exitcode" (0 without that file).
// When "<name>.keepstdin" exists it first reads its standard input to the
// end into "<name>.stdin".
// A record is one line: "x" and the command line's UTF-8 in hex, " |", then
// " x" and each argument's UTF-8 in hex.
#include <windows.h>

#include <shellapi.h>

#include <string>

namespace {

std::wstring ownBase()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    if (path.size() > 4 && ::lstrcmpiW(path.c_str() + path.size() - 4, L".exe") == 0)
        path.resize(path.size() - 4);
    return path;
}

std::string hexOfUtf8(const wchar_t* text)
{
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(size > 0 ? size : 1, '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), size, nullptr, nullptr);
    bytes.resize(bytes.size() - 1); // the terminating NUL
    static const char digits[] = "0123456789abcdef";
    std::string hex = "x";
    for (const unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

bool readWhole(const std::wstring& path, std::string& out)
{
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0)
        out.append(buffer, n);
    ::CloseHandle(file);
    return true;
}

void writeAll(HANDLE handle, const std::string& bytes)
{
    DWORD written = 0;
    for (size_t done = 0; done < bytes.size(); done += written) {
        if (!::WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr)
            || written == 0)
            return;
    }
}

} // namespace

int main()
{
    const std::wstring base = ownBase();
    const wchar_t* line = ::GetCommandLineW();
    std::string record = hexOfUtf8(line) + " |";
    int argc = 0;
    if (wchar_t** argv = ::CommandLineToArgvW(line, &argc)) {
        for (int i = 1; i < argc; ++i)
            record += ' ' + hexOfUtf8(argv[i]);
        ::LocalFree(argv);
    }
    record += '\n';

    // One write of the whole record, at the end of the file.
    const HANDLE calls = ::CreateFileW((base + L".calls").c_str(), FILE_APPEND_DATA,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (calls == INVALID_HANDLE_VALUE)
        return 120;
    writeAll(calls, record);
    ::CloseHandle(calls);

    std::string ignored;
    if (readWhole(base + L".keepstdin", ignored)) {
        std::string input;
        char buffer[4096];
        DWORD n = 0;
        while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0)
            input.append(buffer, n);
        const HANDLE kept = ::CreateFileW((base + L".stdin").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (kept == INVALID_HANDLE_VALUE)
            return 121;
        writeAll(kept, input);
        ::CloseHandle(kept);
    }

    std::string out;
    if (readWhole(base + L".stdout", out))
        writeAll(::GetStdHandle(STD_OUTPUT_HANDLE), out);
    std::string code;
    if (readWhole(base + L".exitcode", code))
        return std::stoi(code);
    return 0;
}
