// Options between the launcher's UTF-8 and the code page in which the JVM reads them: HotSpot makes
// each system property's String in the ANSI code page, which is UTF-8 itself where Windows' "Use
// Unicode UTF-8 for worldwide language support" is on.
#include "pal/pal.h"
#include "pal/pal_windows.h"

#include <windows.h>

namespace pal {

namespace {

// In `code_page`, with ? for what it cannot hold; true where it held every character.
bool in_code_page(UINT code_page, const wchar_t* text, int length, std::string& out)
{
    Conversion conversion = conversion_for(code_page);
    BOOL defaulted = FALSE;
    BOOL* told = conversion.tells_default ? &defaulted : nullptr;
    int size = WideCharToMultiByte(code_page, conversion.flags, text, length, nullptr, 0, nullptr, told);
    out.assign(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(code_page, conversion.flags, text, length, out.data(), size, nullptr, told);
    return size > 0 && !defaulted;
}

long code_point(const std::wstring& text, std::size_t at, std::size_t length)
{
    return length == 2 ? 0x10000 + ((text[at] - 0xD800L) << 10) + (text[at + 1] - 0xDC00L) : text[at];
}

}  // namespace

Conversion conversion_for(unsigned code_page)
{
    // Microsoft's documentation of WideCharToMultiByte: these take no flags but 0 (UTF-8 and
    // GB18030 also WC_ERR_INVALID_CHARS), and UTF-7 and UTF-8 no default character; a call that
    // gives them anyway fails.
    bool no_flags = code_page == 42 || code_page == 65000 || code_page == CP_UTF8 || code_page == 54936 ||
                    (code_page >= 50220 && code_page <= 50229) || (code_page >= 57002 && code_page <= 57011);
    bool no_default = code_page == 65000 || code_page == CP_UTF8;
    return {no_flags ? 0u : static_cast<DWORD>(WC_NO_BEST_FIT_CHARS), !no_default};
}

long ansi_code_point(unsigned char byte)
{
    wchar_t character;
    char bytes[] = {static_cast<char>(byte)};
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes, 1, &character, 1) != 1)
        return -1;
    return character;
}

std::string jvm_text(const std::string& utf8, std::vector<long>& lost)
{
    UINT code_page = GetACP();
    if (code_page == CP_UTF8)
        return utf8;
    std::wstring text = wide(utf8);
    std::string result;
    if (in_code_page(code_page, text.data(), static_cast<int>(text.size()), result) || text.empty())
        return result;
    // Some character is lost: each one is named, so the line goes again a character at a time.
    result.clear();
    for (std::size_t i = 0; i < text.size();) {
        std::size_t length = IS_HIGH_SURROGATE(text[i]) && i + 1 < text.size() ? 2 : 1;
        std::string bytes;
        if (in_code_page(code_page, &text[i], static_cast<int>(length), bytes)) {
            result += bytes;
        } else {
            lost.push_back(code_point(text, i, length));
            result += '?';
        }
        i += length;
    }
    return result;
}

std::string text_of_jvm(const std::string& text)
{
    int size = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return utf8(result);
}

unsigned jvm_code_page()
{
    return GetACP();
}

}  // namespace pal
