// The splash on Windows: splash.png of the application folder, shown by a thread of its own from
// the click until the application's window appears, so that a cashier sees the till start at once.
// The main thread only looks for the file and starts the thread: it becomes the JVM's main thread
// and never waits for the decoder, COM or the window.
#include "tell/tell.h"

#include "pal/pal.h"
#include "pal/pal_windows.h"
#include "pal/product.h"
#include "pal/ui_windows.h"

#include <windows.h>

#include <wincodec.h>

#include <cstdio>
#include <iterator>
#include <string>

namespace {

const char splash_file[] = "splash.png";
// The picture as the vendor drew it for a monitor's scale, largest first: the nearest not above
// the monitor's is shown, else splash.png, each scaled to the monitor.
struct Variant {
    const char* file;
    UINT percent;
};
const Variant variants[] = {
    {"splash@2x.png", 200}, {"splash@150pct.png", 150}, {"splash@125pct.png", 125}, {splash_file, 100}};
const UINT unscaled_dpi = 96;
const wchar_t splash_class[] = L"" TAVLAN_PRODUCT " splash";
const wchar_t splash_title[] = L"" TAVLAN_PRODUCT;
const char cannot_show[] = "TavlanPOS: %s cannot be shown (%s)\n";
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
    const char* file = splash_file;  // the variant shown
    HANDLE close = nullptr;  // set to take the splash away
    HANDLE gone = nullptr;   // set by the splash's thread when it has nothing on the screen
};
Splash splash;

const ui::Functions* ui;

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

// Where the splash goes: the primary monitor's work area, and its scale as the monitor's DPI.
struct Screen {
    RECT area;
    UINT dpi;
};

// `pixels` of a picture drawn for `percent` at the scale of `dpi`, rounded.
UINT scaled(UINT pixels, UINT percent, UINT dpi)
{
    unsigned long long across = static_cast<unsigned long long>(pixels) * dpi * 100;
    unsigned long long unit = static_cast<unsigned long long>(unscaled_dpi) * percent;
    return static_cast<UINT>((across + unit / 2) / unit);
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
    picture.bitmap = ui->create_dib_section(nullptr, &info, DIB_RGB_COLORS, &picture.bits, nullptr, 0);
    return picture.bitmap ? S_OK : E_OUTOFMEMORY;
}

// The variant of splash.png drawn for `dpi`, or splash.png itself.
const Variant& variant_for(UINT dpi)
{
    for (const Variant& variant : variants)
        if (variant.percent * unscaled_dpi <= dpi * 100 && pal::exists(variant.file))
            return variant;
    return variants[std::size(variants) - 1];
}

// The splash's picture decoded by the Windows Imaging Component, at the monitor's scale and to
// fit its work area; or why it cannot be.
std::string decode(const Screen& screen, Picture& picture)
{
    const Variant& variant = variant_for(screen.dpi);
    splash.file = variant.file;
    std::wstring file_name = pal::wide(variant.file);
    Com<IWICImagingFactory> factory;
    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
    Com<IWICFormatConverter> converter;
    Com<IWICBitmapScaler> scaler;
    WIN32_FILE_ATTRIBUTE_DATA file;
    if (GetFileAttributesExW(file_name.c_str(), GetFileExInfoStandard, &file) &&
        !(file.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && file.nFileSizeHigh == 0 && file.nFileSizeLow == 0)
        return "the file is empty";
    HRESULT result = ui->create_instance(imaging_factory, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory),
                                        reinterpret_cast<void**>(factory.out()));
    if (FAILED(result))
        return "the Windows Imaging Component is missing: error " + hex(result);
    result = factory->CreateDecoderFromFilename(file_name.c_str(), nullptr, GENERIC_READ,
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
    UINT shown_width = scaled(width, variant.percent, screen.dpi), shown_height = scaled(height, variant.percent, screen.dpi);
    picture.size = fitted(shown_width > 0 ? shown_width : 1, shown_height > 0 ? shown_height : 1, screen.area);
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

// Only the launcher takes the splash away: not Alt+F4, which works on it once a second start has
// brought it forward, nor its system menu's commands.
LRESULT CALLBACK splash_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_CLOSE)
        return 0;
    if (message == WM_SYSCOMMAND) {
        switch (wparam & 0xFFF0) {
        case SC_CLOSE: case SC_MOVE: case SC_SIZE: case SC_KEYMENU: case SC_MOUSEMENU: case SC_MINIMIZE:
        case SC_MAXIMIZE: case SC_RESTORE: case SC_DEFAULT: case SC_HOTKEY: return 0;
        }
    }
    return ui->default_procedure(window, message, wparam, lparam);
}

// A borderless layered window with the picture's pixels and their alpha, centred in `area`, not
// yet visible. Not topmost, no taskbar button (a tool window), and never activated: the
// application's window keeps the foreground that a start without a splash gives it.
HWND make_window(const Picture& picture, const RECT& area)
{
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = splash_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    // IDC_APPSTARTING: working, and still usable.
    window_class.hCursor = ui->load_cursor(nullptr, MAKEINTRESOURCEW(32650));
    window_class.lpszClassName = splash_class;
    ui->register_class(&window_class);
    POINT at = {area.left + (area.right - area.left - picture.size.cx) / 2,
                area.top + (area.bottom - area.top - picture.size.cy) / 2};
    HWND window = ui->create_window(WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, splash_class, splash_title,
                                   WS_POPUP, at.x, at.y, picture.size.cx, picture.size.cy, nullptr, nullptr,
                                   window_class.hInstance, nullptr);
    if (!window)
        return nullptr;
    HDC dc = ui->create_dc(nullptr);
    HGDIOBJ previous = ui->select_object(dc, picture.bitmap);
    POINT origin = {0, 0};
    SIZE size = picture.size;
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    BOOL drawn = ui->update_layered_window(window, nullptr, &at, &size, dc, &origin, 0, &blend, ULW_ALPHA);
    ui->select_object(dc, previous);
    ui->delete_dc(dc);
    if (!drawn) {
        DWORD error = GetLastError();
        ui->destroy_window(window);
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
    ui->window_process(window, &pid);
    if (pid != GetCurrentProcessId() || window == seek->splash || window == seek->console || !ui->is_visible(window) ||
        !ui->window_rect(window, &rect) || rect.right <= rect.left || rect.bottom <= rect.top)
        return TRUE;
    seek->found = true;
    return FALSE;
}

// Whether a toolkit of any thread shows a window of the application: polled, which every Windows
// and Wine answer, where Wine delivers no WinEvent of a window shown.
bool other_window_shown(HWND splash_window)
{
    Seeking seeking = {splash_window, GetConsoleWindow(), false};
    ui->enumerate_windows(seek_other_window, reinterpret_cast<LPARAM>(&seeking));
    return seeking.found;
}

// Since the process was created, when the cashier clicked, by the wall clock: only once, as a
// till's time service steps that clock just after boot, when the till starts.
ULONGLONG milliseconds_since_start()
{
    FILETIME created, exited, kernel, user, now;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER from = {{created.dwLowDateTime, created.dwHighDateTime}}, to = {{now.dwLowDateTime, now.dwHighDateTime}};
    return to.QuadPart > from.QuadPart ? (to.QuadPart - from.QuadPart) / 10000 : 0;
}

// Serves the window until it is closed, another window of the application shows, or a start has
// taken longer than any start takes, measured from here on the tick count, which is never stepped.
void serve(HWND window)
{
    ULONGLONG shown_after = milliseconds_since_start(), shown_at = GetTickCount64();
    for (;;) {
        DWORD woke = ui->wait_for_messages(1, &splash.close, FALSE, look_milliseconds, QS_ALLINPUT);
        if (woke == WAIT_OBJECT_0 || woke == WAIT_FAILED || other_window_shown(window) ||
            shown_after + (GetTickCount64() - shown_at) >= longest_milliseconds)
            return;
        MSG message;
        while (ui->peek_message(&message, nullptr, 0, 0, PM_REMOVE))
            ui->dispatch_message(&message);
    }
}

// Shows the splash until it is to go; or why it cannot be shown.
// The DPI of `monitor` as the manifest's per-monitor awareness sees it (Windows 8.1 and later),
// else the system's.
UINT dpi_of(HMONITOR monitor)
{
    UINT x = 0, y = 0;
    if (ui->dpi_for_monitor && SUCCEEDED(ui->dpi_for_monitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x > 0)
        return x;
    HDC screen = ui->get_dc(nullptr);
    int dpi = screen ? ui->device_caps(screen, LOGPIXELSX) : 0;
    if (screen)
        ui->release_dc(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : unscaled_dpi;
}

std::string show()
{
    ui = ui::functions();
    if (!ui)
        return "this Windows lacks a function of user32, gdi32 or ole32 that it needs";
    HMONITOR primary = ui->monitor_from_point({0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    if (!ui->monitor_info(primary, &monitor))
        return "the screen's work area is unknown: " + pal::system_message(GetLastError());
    Screen screen = {monitor.rcWork, dpi_of(primary)};
    HRESULT com = ui->initialize_com(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    Picture picture;
    std::string reason = SUCCEEDED(com) ? decode(screen, picture) : "COM: error " + hex(com);
    if (SUCCEEDED(com))
        ui->uninitialize_com();
    if (!reason.empty()) {
        if (picture.bitmap)
            ui->delete_object(picture.bitmap);
        return reason;
    }
    HWND window = make_window(picture, screen.area);
    DWORD error = GetLastError();
    ui->delete_object(picture.bitmap);  // the layered window keeps its own copy
    if (!window)
        return "its window could not be made: " + pal::system_message(error);
    // Not at all where the application's window came first. Shown without ShowWindow: the first
    // ShowWindow of the process takes the shortcut's "Run" setting (maximized, minimized), which is
    // the application window's.
    if (!other_window_shown(window) && InterlockedCompareExchange(&splash.state, shown, preparing) == preparing) {
        ui->set_window_position(window, nullptr, 0, 0, 0, 0,
                               SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
        serve(window);
    }
    ui->destroy_window(window);
    return {};
}

DWORD WINAPI run_splash(void*)
{
    std::string reason = show();
    SetEvent(splash.gone);
    if (!reason.empty()) {
        std::fprintf(stderr, cannot_show, splash.file, reason.c_str());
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
    std::fprintf(stderr, cannot_show, splash_file, reason.c_str());
    std::fflush(stderr);
    splash.close = nullptr;  // nothing to close
}

void close_splash()
{
    if (!splash.close)
        return;
    // Whatever the thread is doing: a process that ends while it is inside the imaging component
    // or COM may deadlock in ExitProcess on a lock that the ended thread held.
    InterlockedExchange(&splash.state, closed);
    SetEvent(splash.close);
    WaitForSingleObject(splash.gone, gone_milliseconds);
}

}  // namespace tell
