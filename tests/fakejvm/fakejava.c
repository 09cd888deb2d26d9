/* A stand-in for a runtime's java.exe as the launcher runs it to make an AOT cache. It appends
 * to java.log in the current directory its command line, the JAVA_TOOL_OPTIONS and
 * JDK_JAVA_OPTIONS it got ("(none)" where unset) and whether each standard handle is the NUL
 * device ("stdout nul 1"); says the options on its streams, as the JVM does; then behaves as
 * FAKEJAVA asks:
 *   fails    ends with status 1 and writes nothing
 *   waits    logs "waits" and goes on once a file "release" is in the current directory
 * and otherwise writes an AOT cache, its magic number first, where -XX:AOTCache= (plain or in
 * double quotes) among the options names it, and ends with status 0. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void log_line(const char* format, const char* text)
{
    FILE* log = fopen("java.log", "ab");
    if (!log)
        return;
    fprintf(log, format, text);
    fputs("\n", log);
    fclose(log);
}

static const char* variable(const char* name)
{
    const char* value = getenv(name);
    return value ? value : "(none)";
}

/* NUL is a character device that is not a console. */
static int is_nul(DWORD which)
{
    HANDLE handle = GetStdHandle(which);
    DWORD mode;
    return GetFileType(handle) == FILE_TYPE_CHAR && !GetConsoleMode(handle, &mode);
}

/* The path after -XX:AOTCache=, up to a space, or up to the closing quote where the option is
 * quoted. */
static int cache_path(const char* options, char* path, size_t size)
{
    const char* at = strstr(options, "-XX:AOTCache=");
    if (!at)
        return 0;
    int quoted = at > options && at[-1] == '"';
    at += strlen("-XX:AOTCache=");
    size_t length = strcspn(at, quoted ? "\"" : " ");
    if (length >= size)
        return 0;
    memcpy(path, at, length);
    path[length] = '\0';
    return 1;
}

int main(void)
{
    const char* mode = variable("FAKEJAVA");
    const char* options = variable("JAVA_TOOL_OPTIONS");
    log_line("command %s", GetCommandLineA());
    log_line("JAVA_TOOL_OPTIONS=%s", options);
    log_line("JDK_JAVA_OPTIONS=%s", variable("JDK_JAVA_OPTIONS"));
    log_line("stdout nul %s", is_nul(STD_OUTPUT_HANDLE) ? "1" : "0");
    log_line("stderr nul %s", is_nul(STD_ERROR_HANDLE) ? "1" : "0");
    fprintf(stderr, "Picked up JAVA_TOOL_OPTIONS: %s\n", options);
    printf("Reading AOTConfiguration\n");
    fflush(stdout);
    if (strcmp(mode, "fails") == 0)
        return 1;
    if (strcmp(mode, "waits") == 0) {
        log_line("%s", "waits");
        while (GetFileAttributesA("release") == INVALID_FILE_ATTRIBUTES)
            Sleep(20);
    }
    char path[MAX_PATH];
    if (!cache_path(options, path, sizeof path))
        return 1;
    FILE* cache = fopen(path, "wb");
    if (!cache)
        return 1;
    static const unsigned char magic[4] = {0xa2, 0xab, 0x0b, 0xf0}; /* 0xf00baba2 */
    static const char body[8192];
    fwrite(magic, 1, sizeof magic, cache);
    fwrite(body, 1, sizeof body, cache);
    fclose(cache);
    log_line("cache written %s", path);
    return 0;
}
