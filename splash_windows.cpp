// The splash on Windows: splash.png of the application folder, shown by a thread of its own from
// the click until the application's window appears, so that a cashier sees the till start at once.
// The main thread only looks for the file and starts the thread: it becomes the JVM's main thread
// and never waits for the decoder, COM or the window.
#include "tell.h"

#include "pal.h"
#include "pal_windows.h"

#include <windows.h>

#include <wincodec.h>

#include <cstdio>
#include <string>

namespace {

const char splash_file[] = "splash.png";
const wchar_t splash_class[] = L"TAVLAN POS splash";
const wchar_t splash_title[] = L"TAVLAN POS";
const char cannot_show[] = "TavlanPOS: splash.png cannot be shown (%s)\n";
// How often the splash looks for the application's window, and how long after the click it shows
// at most: as long as a start takes, after which a till without a window has lost it.
const DWORD look_milliseconds = 100;
const ULONGLONG longest_milliseconds = 60 * 1000;
// How long a closing waits for the window to go: never for ever, the splash's thread may be stuck
// where the JVM holds the loader lock.
const DWORD gone_milliseconds = 1000;
// A larger picture is a mistake, not a splash, and decoding it could take the till's memory.
const UINT largest_side = 8192;

// CLSID_WICImagingFactory and GUID_WICPixelFormat32bppPBGRA, which the headers only declare.
const CLSID imaging_factory = {0xcacaf262, 0x9370, 0x4615, {0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c, 0x0a}};
const GUID premultiplied_bgra = {0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x10}};

// preparing until the window is ready; shown once it may be on the screen; closed once nothing
// may show any more.
enum State : LONG { preparing, shown, closed };

struct Splash {
    volatile LONG state = preparing;
    HANDLE close = nullptr;  // set to take the splash away
    HANDLE gone = nullptr;   // set by the splash's thread when it has nothing on the screen
};
Splash splash;

// What the splash needs of user32, gdi32 and ole32: loaded by its own thread from the system
// folder, so that the image imports nothing beyond KERNEL32 and msvcrt and the main thread loads
// none of it.
struct Ui {
    decltype(&SetThreadDpiAwarenessContext) set_thread_dpi_awareness;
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
    decltype(&EnumWindows) enumerate_windows;
    decltype(&GetWindowThreadProcessId) window_process;
    decltype(&IsWindowVisible) is_visible;
    decltype(&GetWindowRect) window_rect;
    decltype(&CreateCompatibleDC) create_dc;
    decltype(&CreateDIBSection) create_dib_section;
    decltype(&SelectObject) select_object;
    decltype(&DeleteObject) delete_object;
    decltype(&DeleteDC) delete_dc;
    decltype(&CoInitializeEx) initialize_com;
    decltype(&CoCreateInstance) create_instance;
    decltype(&CoUninitialize) uninitialize_com;
};
Ui ui;

template <typename Function> bool load(Function& function, const wchar_t* library, const char* name)
{
    function = pal::system_function<Function>(library, name);
    return function != nullptr;
}

bool load_ui()
{
    const wchar_t user[] = L"user32.dll", gdi[] = L"gdi32.dll", ole[] = L"ole32.dll";
    return load(ui.monitor_from_point, user, "MonitorFromPoint") && load(ui.monitor_info, user, "GetMonitorInfoW") &&
           load(ui.register_class, user, "RegisterClassExW") && load(ui.create_window, user, "CreateWindowExW") &&
           load(ui.default_procedure, user, "DefWindowProcW") &&
           load(ui.update_layered_window, user, "UpdateLayeredWindow") &&
           load(ui.set_window_position, user, "SetWindowPos") && load(ui.destroy_window, user, "DestroyWindow") &&
           load(ui.wait_for_messages, user, "MsgWaitForMultipleObjects") &&
           load(ui.peek_message, user, "PeekMessageW") && load(ui.dispatch_message, user, "DispatchMessageW") &&
           load(ui.enumerate_windows, user, "EnumWindows") &&
           load(ui.window_process, user, "GetWindowThreadProcessId") &&
           load(ui.is_visible, user, "IsWindowVisible") && load(ui.window_rect, user, "GetWindowRect") &&
           load(ui.create_dc, gdi, "CreateCompatibleDC") && load(ui.create_dib_section, gdi, "CreateDIBSection") &&
           load(ui.select_object, gdi, "SelectObject") && load(ui.delete_object, gdi, "DeleteObject") &&
           load(ui.delete_dc, gdi, "DeleteDC") && load(ui.initialize_com, ole, "CoInitializeEx") &&
           load(ui.create_instance, ole, "CoCreateInstance") && load(ui.uninitialize_com, ole, "CoUninitialize");
}

// A COM object of the decoder's, released when it goes out of scope.
template <typename Interface> struct Com {
    Interface* object = nullptr;
    ~Com()
    {
        if (object)
            object->Release();
    }
    Interface** out() { return &object; }
    Interface* operator->() const { return object; }
};

std::string hex(HRESULT result)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

// Why the decoder could not give the picture.
std::string not_decoded(HRESULT result)
{
    if (result == WINCODEC_ERR_COMPONENTNOTFOUND || result == WINCODEC_ERR_UNKNOWNIMAGEFORMAT)
        return "it is not an image that Windows can decode";
    if (HRESULT_FACILITY(result) == FACILITY_WIN32)
        return pal::system_message(HRESULT_CODE(result));
    return "it is damaged or cut short: error " + hex(result);
}

// The picture's size, made smaller where it does not fit in `area`, in its proportions.
SIZE fitted(UINT width, UINT height, const RECT& area)
{
    double across = static_cast<double>(area.right - area.left) / width;
    double down = static_cast<double>(area.bottom - area.top) / height;
    double scale = across < down ? across : down;
    if (scale >= 1)
        return {static_cast<LONG>(width), static_cast<LONG>(height)};
    LONG fitted_width = static_cast<LONG>(width * scale), fitted_height = static_cast<LONG>(height * scale);
    return {fitted_width > 0 ? fitted_width : 1, fitted_height > 0 ? fitted_height : 1};
}

// The picture as a layered window takes it: premultiplied BGRA, top row first.
struct Picture {
    HBITMAP bitmap = nullptr;
    void* bits = nullptr;
    SIZE size = {};
};

HRESULT make_bitmap(Picture& picture)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = picture.size.cx;
    info.bmiHeader.biHeight = -picture.size.cy;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    picture.bitmap = ui.create_dib_section(nullptr, &info, DIB_RGB_COLORS, &picture.bits, nullptr, 0);
    return picture.bitmap ? S_OK : E_OUTOFMEMORY;
}

// splash.png decoded by the Windows Imaging Component, to fit `area`; or why it cannot be.
std::string decode(const RECT& area, Picture& picture)
{
    Com<IWICImagingFactory> factory;
    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
    Com<IWICFormatConverter> converter;
    Com<IWICBitmapScaler> scaler;
    WIN32_FILE_ATTRIBUTE_DATA file;
    if (GetFileAttributesExW(pal::wide(splash_file).c_str(), GetFileExInfoStandard, &file) &&
        !(file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && file.nFileSizeHigh == 0 && file.nFileSizeLow == 0)
        return "the file is empty";
    HRESULT result = ui.create_instance(imaging_factory, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory),
                                        reinterpret_cast<void**>(factory.out()));
    if (FAILED(result))
        return "the Windows Imaging Component is missing: error " + hex(result);
    result = factory->CreateDecoderFromFilename(pal::wide(splash_file).c_str(), nullptr, GENERIC_READ,
                                                WICDecodeMetadataCacheOnDemand, decoder.out());
    if (SUCCEEDED(result))
        result = decoder->GetFrame(0, frame.out());
    UINT width = 0, height = 0;
    if (SUCCEEDED(result))
        result = frame->GetSize(&width, &height);
    if (FAILED(result))
        return not_decoded(result);
    if (width > largest_side || height > largest_side || width == 0 || height == 0)
        return "it is " + std::to_string(width) + " x " + std::to_string(height) + " pixels, more than " +
               std::to_string(largest_side) + " on a side";
    picture.size = fitted(width, height, area);
    // Premultiplied before it is scaled, so that no dark fringe shows along transparent edges.
    result = factory->CreateFormatConverter(converter.out());
    if (SUCCEEDED(result))
        result = converter->Initialize(frame.object, premultiplied_bgra, WICBitmapDitherTypeNone, nullptr, 0,
                                       WICBitmapPaletteTypeCustom);
    if (SUCCEEDED(result))
        result = factory->CreateBitmapScaler(scaler.out());
    if (SUCCEEDED(result))
        result = scaler->Initialize(converter.object, picture.size.cx, picture.size.cy, WICBitmapInterpolationModeFant);
    if (SUCCEEDED(result))
        result = make_bitmap(picture);
    UINT stride = static_cast<UINT>(picture.size.cx) * 4;
    if (SUCCEEDED(result))
        result = scaler->CopyPixels(nullptr, stride, stride * static_cast<UINT>(picture.size.cy),
                                    static_cast<BYTE*>(picture.bits));
    return SUCCEEDED(result) ? std::string() : not_decoded(result);
}

// A borderless layered window with the picture's pixels and their alpha, centred in `area`, not
// yet visible. Not topmost, no taskbar button (a tool window), and never activated: the
// application's window keeps the foreground that a start without a splash gives it.
HWND make_window(const Picture& picture, const RECT& area)
{
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = ui.default_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = splash_class;
    ui.register_class(&window_class);
    POINT at = {area.left + (area.right - area.left - picture.size.cx) / 2,
                area.top + (area.bottom - area.top - picture.size.cy) / 2};
    HWND window = ui.create_window(WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, splash_class, splash_title,
                                   WS_POPUP, at.x, at.y, picture.size.cx, picture.size.cy, nullptr, nullptr,
                                   window_class.hInstance, nullptr);
    if (!window)
        return nullptr;
    HDC dc = ui.create_dc(nullptr);
    HGDIOBJ previous = ui.select_object(dc, picture.bitmap);
    POINT origin = {0, 0};
    SIZE size = picture.size;
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    BOOL drawn = ui.update_layered_window(window, nullptr, &at, &size, dc, &origin, 0, &blend, ULW_ALPHA);
    ui.select_object(dc, previous);
    ui.delete_dc(dc);
    if (!drawn) {
        DWORD error = GetLastError();
        ui.destroy_window(window);
        SetLastError(error);
        return nullptr;
    }
    return window;
}

// Seeks a window that a person sees, of this process, other than the splash and the console.
struct Seeking {
    HWND splash, console;
    bool found;
};

BOOL CALLBACK seek_other_window(HWND window, LPARAM seeking)
{
    auto* seek = reinterpret_cast<Seeking*>(seeking);
    DWORD pid = 0;
    RECT rect;
    ui.window_process(window, &pid);
    if (pid != GetCurrentProcessId() || window == seek->splash || window == seek->console || !ui.is_visible(window) ||
        !ui.window_rect(window, &rect) || rect.right <= rect.left || rect.bottom <= rect.top)
        return TRUE;
    seek->found = true;
    return FALSE;
}

// Whether a toolkit of any thread shows a window of the application: polled, which every Windows
// and Wine answer, where Wine delivers no WinEvent of a window shown.
bool other_window_shown(HWND splash_window)
{
    Seeking seeking = {splash_window, GetConsoleWindow(), false};
    ui.enumerate_windows(seek_other_window, reinterpret_cast<LPARAM>(&seeking));
    return seeking.found;
}

// Since the process was created, when the cashier clicked.
ULONGLONG milliseconds_since_start()
{
    FILETIME created, exited, kernel, user, now;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER from = {{created.dwLowDateTime, created.dwHighDateTime}}, to = {{now.dwLowDateTime, now.dwHighDateTime}};
    return (to.QuadPart - from.QuadPart) / 10000;
}

// Serves the window until it is closed, another window of the application shows, or a start has
// taken longer than any start takes.
void serve(HWND window)
{
    for (;;) {
        DWORD woke = ui.wait_for_messages(1, &splash.close, FALSE, look_milliseconds, QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0 || other_window_shown(window) || milliseconds_since_start() >= longest_milliseconds)
            return;
        MSG message;
        while (ui.peek_message(&message, nullptr, 0, 0, PM_REMOVE))
            ui.dispatch_message(&message);
    }
}

// Shows the splash until it is to go; or why it cannot be shown.
std::string show()
{
    if (!load(ui.set_thread_dpi_awareness, L"user32.dll", "SetThreadDpiAwarenessContext"))
        return "this Windows has no DPI awareness per thread, which came with Windows 10 version 1607";
    if (!load_ui())
        return "this Windows lacks a function of user32, gdi32 or ole32 that it needs";
    // The splash's own thread in physical pixels, so that the picture is sharp at any scale, and the
    // process's awareness, which the JVM sets, left as a start without a splash leaves it.
    if (!ui.set_thread_dpi_awareness(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) &&
        !ui.set_thread_dpi_awareness(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE))
        return "its thread could not be made aware of the screen's DPI";
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    ui.monitor_info(ui.monitor_from_point({0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
    HRESULT com = ui.initialize_com(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    Picture picture;
    std::string reason = SUCCEEDED(com) ? decode(monitor.rcWork, picture) : "COM: error " + hex(com);
    if (SUCCEEDED(com))
        ui.uninitialize_com();
    if (!reason.empty()) {
        if (picture.bitmap)
            ui.delete_object(picture.bitmap);
        return reason;
    }
    HWND window = make_window(picture, monitor.rcWork);
    DWORD error = GetLastError();
    ui.delete_object(picture.bitmap);  // the layered window keeps its own copy
    if (!window)
        return "its window could not be made: " + pal::system_message(error);
    // Not at all where the application's window came first. Shown without ShowWindow: the first
    // ShowWindow of the process takes the shortcut's "Run" setting (maximized, minimized), which is
    // the application window's.
    if (!other_window_shown(window) && InterlockedCompareExchange(&splash.state, shown, preparing) == preparing) {
        ui.set_window_position(window, nullptr, 0, 0, 0, 0,
                               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        serve(window);
    }
    ui.destroy_window(window);
    return {};
}

DWORD WINAPI run_splash(void*)
{
    std::string reason = show();
    SetEvent(splash.gone);
    if (!reason.empty()) {
        std::fprintf(stderr, cannot_show, reason.c_str());
        std::fflush(stderr);
    }
    return 0;
}

}  // namespace

namespace tell {

void show_splash()
{
    if (!pal::exists(splash_file))
        return;
    splash.close = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    splash.gone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = splash.close && splash.gone ? CreateThread(nullptr, 0, run_splash, nullptr, 0, nullptr) : nullptr;
    if (thread) {
        CloseHandle(thread);
        return;
    }
    std::string reason = "its thread could not be started: " + pal::system_message(GetLastError());
    std::fprintf(stderr, cannot_show, reason.c_str());
    std::fflush(stderr);
    splash.close = nullptr;  // nothing to close
}

void close_splash()
{
    if (!splash.close)
        return;
    LONG was = InterlockedExchange(&splash.state, closed);
    SetEvent(splash.close);
    if (was == shown)
        WaitForSingleObject(splash.gone, gone_milliseconds);
}

}  // namespace tell
