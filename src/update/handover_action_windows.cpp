// The package's custom actions that hand the tills over. CloseTills, before the installation
// replaces a file: it finds every till running from the installation folder, in any session, asks
// each to close through its close request, and waits up to 30 s for them to end, so that their
// shutdown hooks run and no file of the folder stays held. BringBackTills, once the files are in
// place: each user whose till closed gets a one-shot task of the Task Scheduler that starts the
// till again in their own session, as them, and is deleted once it expired. Neither ever fails the
// installation: a till that does not close leaves the files it holds to the next restart, as
// without them. What they did goes to the installation's log (msiexec /l*v), each line beginning
// "TAVLAN POS handover:".
#include "pal/product.h"
#include "update/handover.h"
#include "update/handover_windows.h"

#include <windows.h>
#include <msi.h>
#include <msiquery.h>
#include <psapi.h>
#include <sddl.h>
#include <taskschd.h>

#include <string>
#include <vector>

namespace {

const wchar_t folder_property[] = L"INSTALLDIR";
const wchar_t* const launchers[] = {L"TavlanPOS.exe", L"TavlanPOSc.exe"};
const wchar_t said_prefix[] = L"" TAVLAN_PRODUCT " handover: ";
// The users whose tills closed, as security identifiers parted by semicolons: from CloseTills to
// BringBackTills, which the package runs only where it is set.
const wchar_t closed_property[] = L"TAVLANBRINGBACK";
// The Task Scheduler's priority of a normal process, thread, disk and memory (4 to 6 are normal).
const int normal_priority = 5;
const wchar_t launcher[] = L"TavlanPOS.exe";
const wchar_t task_prefix[] = L"" TAVLAN_PRODUCT " again for ";
// How long the task may still start its till: once past, Windows deletes it.
const ULONGLONG task_minutes = 10;

struct Till {
    DWORD pid = 0, session = 0;
    HANDLE process = nullptr;
    std::wstring user;  // its security identifier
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

// The security identifier of the process's user, as S-1-5-21-...; empty where it cannot be read.
std::wstring user_of(HANDLE process)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return {};
    std::vector<char> user(SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER));
    DWORD size = 0;
    wchar_t* text = nullptr;
    std::wstring sid;
    if (GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text)) {
        sid = text;
        LocalFree(text);
    }
    CloseHandle(token);
    return sid;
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
        Till till{pid, 0, process, user_of(process)};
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
    say(installation, named(till) + (asked ? L": asked to close"
                                           : L": cannot be asked to close (error " + std::to_wstring(error) +
                                                 L"); Restart Manager, or the restart of Windows, replaces its files"));
    return asked;
}

// Waits for the tills that were asked, all within one bound, and says how each ended; gives the
// users of those that closed, each once.
std::wstring wait_for(MSIHANDLE installation, const std::vector<Till>& asked)
{
    DWORD until = GetTickCount() + package_wait_milliseconds;
    std::wstring closed;
    for (const Till& till : asked) {
        DWORD left = static_cast<DWORD>(until - GetTickCount());
        DWORD status = 0;
        if (left <= package_wait_milliseconds && WaitForSingleObject(till.process, left) == WAIT_OBJECT_0 &&
            GetExitCodeProcess(till.process, &status)) {
            say(installation, named(till) + L": closed, exit status " + std::to_wstring(status));
            if (!till.user.empty() && (L";" + closed + L";").find(L";" + till.user + L";") == std::wstring::npos)
                closed += (closed.empty() ? L"" : L";") + till.user;
        } else {
            say(installation, named(till) + L": did not close within 30 s; its files wait for a restart");
        }
    }
    return closed;
}

std::wstring escaped(const std::wstring& text)
{
    std::wstring xml;
    for (wchar_t c : text)
        xml += c == L'&' ? L"&amp;" : c == L'<' ? L"&lt;" : c == L'>' ? L"&gt;" : c == L'"' ? L"&quot;" : std::wstring(1, c);
    return xml;
}

// Local time `minutes` from now, as the Task Scheduler reads a boundary without a zone.
std::wstring local_time_in(ULONGLONG minutes)
{
    FILETIME now, local;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER when = {{now.dwLowDateTime, now.dwHighDateTime}};
    when.QuadPart += minutes * 60 * 10000000ull;
    now = {when.LowPart, when.HighPart};
    SYSTEMTIME time;
    FileTimeToLocalFileTime(&now, &local);
    FileTimeToSystemTime(&local, &time);
    wchar_t text[32];
    wsprintfW(text, L"%04u-%02u-%02uT%02u:%02u:%02u", time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute,
              time.wSecond);
    return text;
}

// A task that starts the till in `folder` once, as `user` in their own session (their interactive
// token: nothing runs where they are not logged on), with no time limit, as a till runs all day;
// deleted once its trigger expired. At normal priority: the schema's default, 7, is below normal
// for the processor, the disk and memory, which the till and its restarts would keep all day.
std::wstring task_for(const std::wstring& user, const std::wstring& folder)
{
    return L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>"
           L"<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">"
           L"<RegistrationInfo><Description>Starts " TAVLAN_PRODUCT " again after the installation of its update closed "
           L"it.</Description></RegistrationInfo>"
           L"<Triggers><RegistrationTrigger><EndBoundary>" + local_time_in(task_minutes) +
           L"</EndBoundary></RegistrationTrigger></Triggers>"
           L"<Principals><Principal id=\"Cashier\"><UserId>" + escaped(user) +
           L"</UserId><LogonType>InteractiveToken</LogonType><RunLevel>LeastPrivilege</RunLevel></Principal>"
           L"</Principals>"
           L"<Settings><DeleteExpiredTaskAfter>PT0S</DeleteExpiredTaskAfter><ExecutionTimeLimit>PT0S"
           L"</ExecutionTimeLimit><DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>"
           L"<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries><MultipleInstancesPolicy>IgnoreNew"
           L"</MultipleInstancesPolicy><Priority>" + std::to_wstring(normal_priority) + L"</Priority></Settings>"
           L"<Actions Context=\"Cashier\"><Exec><Command>" + escaped(folder + launcher) +
           L"</Command><WorkingDirectory>" + escaped(folder) + L"</WorkingDirectory></Exec></Actions></Task>";
}

// Registers the task with the Task Scheduler of this machine; the system's result.
HRESULT register_task(const std::wstring& name, const std::wstring& task)
{
    ITaskService* service = nullptr;
    ITaskFolder* root = nullptr;
    IRegisteredTask* registered = nullptr;
    VARIANT none;
    VariantInit(&none);
    BSTR path = SysAllocString(L"\\"), task_name = SysAllocString(name.c_str()), xml = SysAllocString(task.c_str());
    HRESULT result = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                      reinterpret_cast<void**>(&service));
    if (SUCCEEDED(result))
        result = service->Connect(none, none, none, none);
    if (SUCCEEDED(result))
        result = service->GetFolder(path, &root);
    if (SUCCEEDED(result))
        result = root->RegisterTask(task_name, xml, TASK_CREATE_OR_UPDATE, none, none, TASK_LOGON_INTERACTIVE_TOKEN,
                                    none, &registered);
    if (registered)
        registered->Release();
    if (root)
        root->Release();
    if (service)
        service->Release();
    SysFreeString(path);
    SysFreeString(task_name);
    SysFreeString(xml);
    return result;
}

// An administrator's elevated installation holds the debug privilege but has it off: without it,
// another user's till cannot be opened to be waited for. The system account has it on already.
void enable_debug_privilege()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return;
    TOKEN_PRIVILEGES privileges = {1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}};
    if (LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &privileges.Privileges[0].Luid))
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    CloseHandle(token);
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall CloseTills(MSIHANDLE installation)
{
    std::wstring folder = property(installation, folder_property);
    if (folder.empty())
        return ERROR_SUCCESS;
    enable_debug_privilege();
    if (folder.back() != L'\\')
        folder += L'\\';
    std::vector<Till> tills = tills_of(folder);
    say(installation, std::to_wstring(tills.size()) + L" till(s) running from " + folder);
    std::vector<Till> asked;
    for (const Till& till : tills)
        if (ask_to_close(installation, till))
            asked.push_back(till);
    std::wstring closed = wait_for(installation, asked);
    if (!closed.empty())
        MsiSetPropertyW(installation, closed_property, closed.c_str());
    for (const Till& till : tills)
        CloseHandle(till.process);
    return ERROR_SUCCESS;
}

extern "C" __declspec(dllexport) UINT __stdcall BringBackTills(MSIHANDLE installation)
{
    std::wstring folder = property(installation, folder_property), users = property(installation, closed_property);
    if (folder.empty() || users.empty())
        return ERROR_SUCCESS;
    if (folder.back() != L'\\')
        folder += L'\\';
    HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (std::size_t at = 0; at < users.size();) {
        std::size_t end = users.find(L';', at);
        std::wstring user = users.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
        at = end == std::wstring::npos ? users.size() : end + 1;
        std::wstring task = task_for(user, folder);
        say(installation, L"task for " + user + L": " + task);
        HRESULT registered = register_task(task_prefix + user, task);
        wchar_t result[16];
        wsprintfW(result, L"0x%08lx", static_cast<unsigned long>(registered));
        say(installation, L"task for " + user + (SUCCEEDED(registered) ? L": registered" : L": not registered, ") +
                              (SUCCEEDED(registered) ? L"" : result));
    }
    if (SUCCEEDED(com))
        CoUninitialize();
    return ERROR_SUCCESS;
}
