/* What the test double of jvm.dll takes from its C library, from ucrtbase.dll as a Windows runtime
   does: the streams it writes to and the exit that ends the process. Linked with -nostdlib against
   ucrtbase alone, so that nothing of the double's own msvcrt.dll is in between. */
#include <stdarg.h>

typedef struct ucrt_file ucrt_file;

__declspec(dllimport) ucrt_file* __acrt_iob_func(unsigned index);
__declspec(dllimport) int __stdio_common_vfprintf(unsigned long long options, ucrt_file* stream,
                                                  const char* format, void* locale, va_list args);
__declspec(dllimport) int fflush(ucrt_file* stream);
__declspec(dllimport) int _write(int fd, const void* data, unsigned size);
__declspec(dllimport) int _getpid(void);
__declspec(dllimport) __attribute__((noreturn)) void exit(int status);

int __stdcall ucrt_io_entry(void* module, unsigned long reason, void* reserved)
{
    (void)module, (void)reason, (void)reserved;
    return 1;
}

/* The C library's FILE of standard output (1) or error (2). */
__declspec(dllexport) void* jvm_stream(int fd)
{
    return __acrt_iob_func((unsigned)fd);
}

__declspec(dllexport) void jvm_vfprintf(void* stream, const char* format, va_list args)
{
    __stdio_common_vfprintf(0, stream, format, 0, args);
    fflush(stream);
}

__declspec(dllexport) void jvm_write(int fd, const char* data, unsigned size)
{
    _write(fd, data, size);
}

__declspec(dllexport) int jvm_pid(void)
{
    return _getpid();
}

__declspec(dllexport) void jvm_exit(int status)
{
    exit(status);
}
