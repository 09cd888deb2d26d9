// The table of ui_windows.h.
#include "pal/ui_windows.h"

#include "pal/pal_windows.h"

namespace {

ui::Functions table;
bool complete = false;
INIT_ONCE loading = INIT_ONCE_STATIC_INIT;

template <typename Function> bool load(Function& function, const wchar_t* library, const char* name)
{
    function = pal::system_function<Function>(library, name);
    return function != nullptr;
}

BOOL CALLBACK load_table(INIT_ONCE*, void*, void**)
{
    const wchar_t user[] = L"user32.dll", gdi[] = L"gdi32.dll", ole[] = L"ole32.dll";
    ui::Functions& t = table;
    load(t.dpi_for_monitor, L"shcore.dll", "GetDpiForMonitor");
    complete =
        load(t.monitor_from_point, user, "MonitorFromPoint") && load(t.monitor_info, user, "GetMonitorInfoW") &&
        load(t.register_class, user, "RegisterClassExW") && load(t.create_window, user, "CreateWindowExW") &&
        load(t.default_procedure, user, "DefWindowProcW") &&
        load(t.update_layered_window, user, "UpdateLayeredWindow") &&
        load(t.set_window_position, user, "SetWindowPos") && load(t.destroy_window, user, "DestroyWindow") &&
        load(t.wait_for_messages, user, "MsgWaitForMultipleObjects") &&
        load(t.peek_message, user, "PeekMessageW") && load(t.dispatch_message, user, "DispatchMessageW") &&
        load(t.post_thread_message, user, "PostThreadMessageW") &&
        load(t.enumerate_windows, user, "EnumWindows") && load(t.window_process, user, "GetWindowThreadProcessId") &&
        load(t.is_visible, user, "IsWindowVisible") && load(t.window_rect, user, "GetWindowRect") &&
        load(t.load_cursor, user, "LoadCursorW") && load(t.get_dc, user, "GetDC") &&
        load(t.release_dc, user, "ReleaseDC") && load(t.block_reason_create, user, "ShutdownBlockReasonCreate") &&
        load(t.device_caps, gdi, "GetDeviceCaps") && load(t.create_dc, gdi, "CreateCompatibleDC") &&
        load(t.create_dib_section, gdi, "CreateDIBSection") && load(t.select_object, gdi, "SelectObject") &&
        load(t.delete_object, gdi, "DeleteObject") && load(t.delete_dc, gdi, "DeleteDC") &&
        load(t.initialize_com, ole, "CoInitializeEx") && load(t.create_instance, ole, "CoCreateInstance") &&
        load(t.uninitialize_com, ole, "CoUninitialize");
    return TRUE;
}

}  // namespace

namespace ui {

const Functions* functions()
{
    InitOnceExecuteOnce(&loading, load_table, nullptr, nullptr);
    return complete ? &table : nullptr;
}

}  // namespace ui
