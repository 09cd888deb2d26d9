// The package's custom action that hands the tills over before the installation replaces a file:
// it finds every till running from the installation folder, in any session, asks each to close
// through its close request, and waits up to 30 s for them to end, so that their shutdown hooks
// run and no file of the folder stays held. It never fails the installation: a till that does not
// close leaves the files it holds to the next restart, as without it. What it did goes to the
// installation's log (msiexec /l*v), each line beginning "TAVLAN POS handover:".
#include "handover_windows.h"

#include <windows.h>
#include <msi.h>
#include <msiquery.h>
#include <psapi.h>

#include <string>
#include <vector>

namespace {

const wchar_t folder_property[] = L"INSTALLDIR";
const wchar_t* const launchers[] = {L"TavlanPOS.exe", L"TavlanPOSc.exe"};
// Longer than the till's own bound for its shutdown hooks (20 s), so that a till past it ends
// with its warning before the installation goes on.
const DWORD closing_milliseconds = 30 * 1000;
const wchar_t said_prefix[] = L"TAVLAN POS handover: ";

struct Till {
    DWORD pid = 0, session = 0;
    HANDLE process = nullptr;
};

std::wstring property(MSIHANDLE installation, const wchar_t* name)
{
    DWORD size = 0;
    wchar_t none[1] = L"";
    MsiGetPropertyW(installation, name, none, &size);
    std::wstring value(size + 1, L'\0');
    size = static_cast<DWORD>(value.size());
    if (MsiGetPropertyW(installation, name, value.data(), &size) != ERROR_SUCCESS)
        return {};
    value.resize(size);
    return value;
}

void say(MSIHANDLE installation, const std::wstring& text)
{
    MSIHANDLE record = MsiCreateRecord(1);
    if (!record)
        return;
    MsiRecordSetStringW(record, 0, (said_prefix + text).c_str());
    MsiProcessMessage(installation, INSTALLMESSAGE_INFO, record);
    MsiCloseHandle(record);
}

// The image path of the process, or nothing where it cannot be read.
std::wstring image_of(HANDLE process)
{
    std::wstring path(32768, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    if (!QueryFullProcessImageNameW(process, 0, path.data(), &size))
        return {};
    path.resize(size);
    return path;
}

bool same_path(const std::wstring& one, const std::wstring& other)
{
    return CompareStringOrdinal(one.c_str(), static_cast<int>(one.size()), other.c_str(),
                                static_cast<int>(other.size()), TRUE) == CSTR_EQUAL;
}

bool is_till_of(const std::wstring& image, const std::wstring& folder)
{
    for (const wchar_t* launcher : launchers)
        if (same_path(image, folder + launcher))
            return true;
    return false;
}

std::vector<DWORD> process_ids()
{
    std::vector<DWORD> ids(1024);
    DWORD bytes = 0;
    while (EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes) &&
           bytes == ids.size() * sizeof(DWORD))
        ids.resize(ids.size() * 2);
    ids.resize(bytes / sizeof(DWORD));
    return ids;
}

// Every process, in any session, whose image is a launcher in `folder` (which ends with a
// backslash), opened to be waited for.
std::vector<Till> tills_of(const std::wstring& folder)
{
    std::vector<Till> tills;
    for (DWORD pid : process_ids()) {
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
        if (!process)
            continue;
        Till till{pid, 0, process};
        if (is_till_of(image_of(process), folder) && ProcessIdToSessionId(pid, &till.session))
            tills.push_back(till);
        else
            CloseHandle(process);
    }
    return tills;
}

std::wstring named(const Till& till)
{
    return L"till " + std::to_wstring(till.pid) + L" (session " + std::to_wstring(till.session) + L")";
}

// Asks the till to close; false where it has no close request (an earlier launcher) or the
// request cannot be set.
bool ask_to_close(MSIHANDLE installation, const Till& till)
{
    HANDLE request = OpenEventW(EVENT_MODIFY_STATE, FALSE, close_request_name(till.pid).c_str());
    bool asked = request && SetEvent(request);
    DWORD error = GetLastError();
    if (request)
        CloseHandle(request);
    say(installation, named(till) + (asked ? L": asked to close" : L": cannot be asked to close (error " +
                                                                       std::to_wstring(error) + L")"));
    return asked;
}

// Waits for the tills that were asked, all within one bound, and says how each ended.
void wait_for(MSIHANDLE installation, const std::vector<Till>& asked)
{
    DWORD until = GetTickCount() + closing_milliseconds;
    for (const Till& till : asked) {
        DWORD left = static_cast<DWORD>(until - GetTickCount());
        DWORD status = 0;
        if (left <= closing_milliseconds && WaitForSingleObject(till.process, left) == WAIT_OBJECT_0 &&
            GetExitCodeProcess(till.process, &status))
            say(installation, named(till) + L": closed, exit status " + std::to_wstring(status));
        else
            say(installation, named(till) + L": did not close within 30 s; its files wait for a restart");
    }
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall CloseTills(MSIHANDLE installation)
{
    std::wstring folder = property(installation, folder_property);
    if (folder.empty())
        return ERROR_SUCCESS;
    if (folder.back() != L'\\')
        folder += L'\\';
    std::vector<Till> tills = tills_of(folder);
    say(installation, std::to_wstring(tills.size()) + L" till(s) running from " + folder);
    std::vector<Till> asked;
    for (const Till& till : tills)
        if (ask_to_close(installation, till))
            asked.push_back(till);
    wait_for(installation, asked);
    for (const Till& till : tills)
        CloseHandle(till.process);
    return ERROR_SUCCESS;
}
