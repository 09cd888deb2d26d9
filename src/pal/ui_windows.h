// What the launcher's own windows (the splash, the window that hears of the session's end) need of
// user32, gdi32, shcore and ole32: one table, loaded once from the system folder by whichever of
// their threads comes first, so that the image imports nothing beyond KERNEL32 and msvcrt and the
// main thread, which becomes the JVM's, loads none of it.
#pragma once

#include <windows.h>

#include <shellscalingapi.h>

namespace ui {

struct Functions {
    decltype(&MonitorFromPoint) monitor_from_point;
    decltype(&GetMonitorInfoW) monitor_info;
    decltype(&RegisterClassExW) register_class;
    decltype(&CreateWindowExW) create_window;
    decltype(&DefWindowProcW) default_procedure;
    decltype(&UpdateLayeredWindow) update_layered_window;
    decltype(&SetWindowPos) set_window_position;
    decltype(&DestroyWindow) destroy_window;
    decltype(&MsgWaitForMultipleObjects) wait_for_messages;
    decltype(&PeekMessageW) peek_message;
    decltype(&DispatchMessageW) dispatch_message;
    decltype(&PostThreadMessageW) post_thread_message;
    decltype(&EnumWindows) enumerate_windows;
    decltype(&GetWindowThreadProcessId) window_process;
    decltype(&IsWindowVisible) is_visible;
    decltype(&GetWindowRect) window_rect;
    decltype(&LoadCursorW) load_cursor;
    decltype(&GetDC) get_dc;
    decltype(&ReleaseDC) release_dc;
    decltype(&ShutdownBlockReasonCreate) block_reason_create;
    decltype(&GetDeviceCaps) device_caps;
    decltype(&CreateCompatibleDC) create_dc;
    decltype(&CreateDIBSection) create_dib_section;
    decltype(&SelectObject) select_object;
    decltype(&DeleteObject) delete_object;
    decltype(&DeleteDC) delete_dc;
    decltype(&CoInitializeEx) initialize_com;
    decltype(&CoCreateInstance) create_instance;
    decltype(&CoUninitialize) uninitialize_com;
    // Windows 8.1 and later; null before.
    decltype(&GetDpiForMonitor) dpi_for_monitor;
};

// The table, or null where this Windows lacks one of its functions (but GetDpiForMonitor).
const Functions* functions();

}  // namespace ui
