// The letters of ASCII in lower case, every other byte as it stands (UTF-8's among them): how the
// launcher compares what Windows and Java compare without regard to case, as option names, paths
// and charsets' names, whatever the C library's locale.
#pragma once

#include <string>

inline std::string ascii_lowercase(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}
