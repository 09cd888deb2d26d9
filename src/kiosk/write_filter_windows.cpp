// The write filter's state, as Windows keeps it in WMI's UWF_Filter and UWF_Volume, read on a
// thread of its own below normal priority. Its command-line tool is installed with it: where the
// system folder lacks the tool, the filter is not there, and nothing of COM is loaded.
#include "kiosk/write_filter.h"

#include "kiosk/wmi_windows.h"
#include "pal/pal_windows.h"

#include <windows.h>

#include <memory>

namespace {

const wchar_t filter_tool[] = L"\\uwfmgr.exe";

struct Finding {
    std::vector<std::string> folders;
    void (*needed)(const std::vector<std::string>&);
};

bool installed()
{
    std::wstring system(MAX_PATH, L'\0');
    UINT size = GetSystemDirectoryW(system.data(), MAX_PATH);
    if (size == 0 || size >= MAX_PATH)
        return false;
    system.resize(size);
    return GetFileAttributesW((system + filter_tool).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<write_filter::Volume> volumes(const wmi::Namespace& embedded)
{
    std::vector<write_filter::Volume> found;
    for (const auto& object : embedded.query(L"SELECT * FROM UWF_Volume WHERE CurrentSession = TRUE")) {
        write_filter::Volume volume{object.text(L"DriveLetter"), object.flag(L"Protected"), {}};
        if (volume.is_protected)
            for (const auto& excluded : embedded.call(pal::wide(object.text(L"__PATH")), L"GetExclusions").objects(L"ExcludedFiles"))
                volume.exclusions.push_back(excluded.text(L"FileName"));
        found.push_back(volume);
    }
    return found;
}

DWORD WINAPI find(void* parameter)
{
    std::unique_ptr<Finding> finding(static_cast<Finding*>(parameter));
    wmi::Namespace embedded(wmi::embedded_features);
    if (!embedded.open())
        return 0;
    std::vector<wmi::Object> filters = embedded.query(L"SELECT CurrentEnabled FROM UWF_Filter");
    bool on = !filters.empty() && filters[0].flag(L"CurrentEnabled");
    std::vector<std::string> commands = write_filter::exclusions_needed(on, volumes(embedded), finding->folders);
    if (!commands.empty())
        finding->needed(commands);
    return 0;
}

}  // namespace

namespace write_filter {

void find_out(std::vector<std::string> (*folders)(), void (*needed)(const std::vector<std::string>&))
{
    if (!installed())
        return;
    auto finding = std::make_unique<Finding>(Finding{folders(), needed});
    HANDLE thread = CreateThread(nullptr, 0, find, finding.get(), CREATE_SUSPENDED, nullptr);
    if (!thread)
        return;
    finding.release();  // the thread's now
    SetThreadPriority(thread, THREAD_PRIORITY_BELOW_NORMAL);
    ResumeThread(thread);
    CloseHandle(thread);
}

}  // namespace write_filter
