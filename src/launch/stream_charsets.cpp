// Where a stream is no console, a JDK writes System.out and System.err in:
// - 19 and later: stdout.encoding (stderr.encoding), else sun.stdout.encoding, else
//   native.encoding, the ANSI code page;
// - 18: sun.stdout.encoding, else the default charset: file.encoding, UTF-8 unless it is COMPAT;
// - 17 and before: sun.stdout.encoding, else file.encoding, the ANSI code page unless given.
// A runtime that does not say its version is taken at its word for any of them.
#include "launch/stream_charsets.h"

#include "launch/options.h"

namespace {

const int first_stream_encoding = 19, utf8_default = 18;
const char file_encoding[] = "-Dfile.encoding=";
const char compat[] = "compat";  // JDK 18 and later: file.encoding as the code page gives it
const char utf8[] = "UTF-8";

std::string option_value(const std::string& prefix)
{
    return launcher_option(prefix.c_str()).value;
}

std::string charset_of(const std::string& stream, int version)
{
    bool knows_own = version == 0 || version >= first_stream_encoding;
    std::string own = knows_own ? option_value("-D" + stream + ".encoding=") : "";
    if (own.empty())
        own = option_value("-Dsun." + stream + ".encoding=");
    if (!own.empty() || version >= first_stream_encoding)
        return own;
    std::string file = option_value(file_encoding);
    if (file == compat)
        return {};
    return file.empty() && version == utf8_default ? utf8 : file;
}

}  // namespace

StreamCharsets stream_charsets(int version)
{
    return {charset_of("stdout", version), charset_of("stderr", version)};
}
