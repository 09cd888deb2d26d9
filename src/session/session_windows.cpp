// Hearing of the session's end on Windows: a hidden top-level window of the launcher's and its
// thread; and the console window's close, for the console twin.
#include "pal/pal.h"
#include "pal/pal_windows.h"
#include "pal/product.h"
#include "pal/ui_windows.h"
#include "update/handover_windows.h"

#include <windows.h>
#include <sddl.h>

#include <cstdlib>
#include <vector>

namespace {

// A top-level window of the launcher's own, never shown, which Windows tells of the session's end
// as it tells every top-level window (a message-only window is not told), and its thread.
const wchar_t session_class[] = L"" TAVLAN_PRODUCT " session";
const wchar_t session_title[] = L"" TAVLAN_PRODUCT;

struct Session {
    void (*asked)() = nullptr;
    void (*refused)() = nullptr;
    void (*ending)() = nullptr;
    void (*console_closing)() = nullptr;
    void (*closing_for_update)() = nullptr;
    const ui::Functions* ui = nullptr;
    HWND window = nullptr;
    HANDLE ready = nullptr;  // set once the thread is out of the loader and the window is made
    HANDLE thread = nullptr;
    DWORD thread_id = 0;
};
Session session;
// How long the launcher's end waits for the thread to be ready, and then to end: a process that
// ends while a thread is inside the loader or the window system may hang in ExitProcess (Wine
// then kills it).
const DWORD ready_milliseconds = 1000, ended_milliseconds = 1000;

// At the launcher's end: the thread leaves its message loop and ends, holding nothing.
void stop_hearing_session_end()
{
    if (WaitForSingleObject(session.ready, ready_milliseconds) != WAIT_OBJECT_0 || !session.window)
        return;
    if (session.ui->post_thread_message(session.thread_id, WM_QUIT, 0, 0))
        WaitForSingleObject(session.thread, ended_milliseconds);
}

LRESULT CALLBACK session_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Another program may still refuse the end; then WM_ENDSESSION(FALSE) comes, and the till goes on.
    if (message == WM_QUERYENDSESSION) {
        session.asked();
        return TRUE;
    }
    if (message == WM_ENDSESSION) {
        if (wparam)
            session.ending();
        else
            session.refused();
        return 0;
    }
    return session.ui->default_procedure(window, message, wparam, lparam);
}

BOOL WINAPI console_event(DWORD event)
{
    if (event != CTRL_CLOSE_EVENT)
        return FALSE;  // the JVM's, as ever
    session.console_closing();
    return TRUE;
}

// This till's close request, set by its package's installation; none where the system gives none,
// or where the name is taken already, by whatever made it: that one is not ours to heed.
HANDLE make_close_request()
{
    auto convert = pal::system_function<decltype(&ConvertStringSecurityDescriptorToSecurityDescriptorW)>(
        L"advapi32.dll", "ConvertStringSecurityDescriptorToSecurityDescriptorW");
    PSECURITY_DESCRIPTOR access = nullptr;
    std::vector<std::string> user = pal::token_sids(false);
    std::wstring sddl = close_request_access_for(user.empty() ? std::wstring() : pal::wide(user[0]));
    if (!convert || !convert(sddl.c_str(), SDDL_REVISION_1, &access, nullptr))
        return nullptr;
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, access, FALSE};
    HANDLE request = CreateEventW(&attributes, TRUE, FALSE, close_request_name(GetCurrentProcessId()).c_str());
    if (request && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(request);
        request = nullptr;
    }
    LocalFree(access);
    return request;
}

// The window's messages, and the close request once it is set; false once the loop is to end.
bool hear(HANDLE& request)
{
    DWORD woke = session.ui->wait_for_messages(request ? 1 : 0, &request, FALSE, INFINITE, QS_ALLINPUT);
    if (request && woke == WAIT_OBJECT_0) {
        CloseHandle(request);
        request = nullptr;  // heard once
        session.closing_for_update();
        return true;
    }
    MSG message;
    while (session.ui->peek_message(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT)
            return false;
        session.ui->dispatch_message(&message);
    }
    return true;
}

HWND make_session_window()
{
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = session_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = session_class;
    session.ui->register_class(&window_class);
    return session.ui->create_window(0, session_class, session_title, WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                     window_class.hInstance, nullptr);
}

// Without a window, which the system may refuse a process with no desktop, the close request
// alone.
DWORD WINAPI hear_session_end(void*)
{
    HANDLE request = make_close_request();
    session.ui = ui::functions();
    session.window = session.ui ? make_session_window() : nullptr;
    SetEvent(session.ready);
    if (session.window) {
        while (hear(request)) {
        }
        session.ui->destroy_window(session.window);
    } else if (request && WaitForSingleObject(request, INFINITE) == WAIT_OBJECT_0) {
        session.closing_for_update();
    }
    if (request)
        CloseHandle(request);
    return 0;
}

}  // namespace

namespace pal {

void on_session_end(void (*asked)(), void (*refused)(), void (*ending)(), void (*closing_for_update)())
{
    session.asked = asked;
    session.refused = refused;
    session.ending = ending;
    session.closing_for_update = closing_for_update;
    session.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A stack of the image's size: the thread loads user32, gdi32, ole32 and shcore and writes
    // the event.
    session.thread = session.ready ? CreateThread(nullptr, 0, hear_session_end, nullptr, 0, &session.thread_id)
                                   : nullptr;
    if (session.thread)
        std::atexit(stop_hearing_session_end);  // every return from main ends through exit
}

void hold_session_end(const std::string& reason)
{
    if (session.window)
        session.ui->block_reason_create(session.window, wide(reason).c_str());
}

void wait_out_session_end(unsigned long milliseconds)
{
    ULONGLONG until = GetTickCount64() + milliseconds;
    for (ULONGLONG now = GetTickCount64(); session.ui && now < until; now = GetTickCount64()) {
        session.ui->wait_for_messages(0, nullptr, FALSE, static_cast<DWORD>(until - now), QS_SENDMESSAGE);
        MSG message;
        // Delivers what other threads sent; posted messages wait, the loop is not running.
        session.ui->peek_message(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    if (!session.ui)
        Sleep(milliseconds);
}

void on_console_close(void (*closing)())
{
    session.console_closing = closing;
    SetConsoleCtrlHandler(console_event, TRUE);
}

}  // namespace pal
