/* A library whose detach code never returns when the process ends, as a driver's that waits for a
   lock the crashed thread holds: the test double of jvm.dll loads it before its fatal error. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID ending)
{
    (void)module;
    if (reason == DLL_PROCESS_DETACH && ending)
        Sleep(INFINITE);
    return TRUE;
}
