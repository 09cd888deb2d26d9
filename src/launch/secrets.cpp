#include "launch/secrets.h"

#include "pal/ascii.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

const char hidden[] = "****";
const char* const secret_endings[] = {"password", "passwd", "pwd", "pass", "secret", "token", "key",
                                      "\xC5\x9F" "ifre", "\xC5\x9E" "ifre", "sifre", "parola"};
const char secret_part[] = "credential";
// Where a name=value pair may begin inside an option, and where its value ends.
const char pair_starts[] = "?&;,:=";
const char value_ends[] = "&;,";
const char oracle_url[] = "jdbc:oracle:";
const char* const picked_up_leads[] = {"Picked up JAVA_TOOL_OPTIONS: ", "Picked up _JAVA_OPTIONS: "};

bool secret_name(const std::string& given)
{
    std::string name = ascii_lowercase(given);
    for (const char* ending : secret_endings) {
        std::size_t length = std::strlen(ending);
        if (name.size() >= length && name.compare(name.size() - length, length, ending) == 0)
            return true;
    }
    return name.find(secret_part) != std::string::npos;
}

// The value of each name=value pair whose name is a secret's, where the pair begins at the
// option's start or after one of pair_starts.
std::string without_secret_pairs(std::string text)
{
    for (std::size_t equals = text.find('='); equals != std::string::npos; equals = text.find('=', equals + 1)) {
        std::size_t before = text.find_last_of(pair_starts, equals - 1);
        std::size_t name = before == std::string::npos || equals == 0 ? 0 : before + 1;
        if (!secret_name(text.substr(name, equals - name)))
            continue;
        std::size_t end = std::min(text.find_first_of(value_ends, equals + 1), text.size());
        text.replace(equals + 1, end - equals - 1, hidden);
        equals += std::strlen(hidden);
    }
    return text;
}

// The password of each scheme://user:password@host in `text`, as hidden.
std::string without_url_passwords(std::string text)
{
    for (std::size_t scheme = text.find("://"); scheme != std::string::npos; scheme = text.find("://", scheme + 3)) {
        std::size_t user = scheme + 3;
        std::size_t at = text.rfind('@', text.find('/', user));
        std::size_t colon = text.find(':', user);
        if (at != std::string::npos && at > user && colon < at)
            text.replace(colon + 1, at - colon - 1, hidden);
    }
    return text;
}

// Oracle's jdbc:oracle:thin:user/password@host, as hidden.
std::string without_oracle_passwords(std::string text)
{
    std::string lower = ascii_lowercase(text);
    for (std::size_t url = lower.find(oracle_url); url != std::string::npos; url = lower.find(oracle_url, url + 1)) {
        std::size_t user = lower.find(':', url + std::strlen(oracle_url));
        std::size_t at = user == std::string::npos ? user : lower.find('@', user);
        std::size_t slash = at == std::string::npos ? at : lower.find('/', user);
        if (slash < at && lower.find_first_of(" ;,&", user) > at) {
            text.replace(slash + 1, at - slash - 1, hidden);
            lower = ascii_lowercase(text);
        }
    }
    return text;
}

}  // namespace

std::string without_secrets(const std::string& option)
{
    std::size_t equals = option.find('=');
    if (option.compare(0, 2, "-D") == 0 && equals != std::string::npos && secret_name(option.substr(2, equals - 2)))
        return option.substr(0, equals + 1) + hidden;
    return without_oracle_passwords(without_url_passwords(without_secret_pairs(option)));
}

std::size_t picked_up_lead(const char* line, std::size_t size)
{
    for (const char* lead : picked_up_leads)
        if (size >= std::strlen(lead) && std::strncmp(line, lead, std::strlen(lead)) == 0)
            return std::strlen(lead);
    return 0;
}

bool may_be_picked_up(const char* bytes, std::size_t size)
{
    for (const char* lead : picked_up_leads)
        if (std::strncmp(bytes, lead, std::min(size, std::strlen(lead))) == 0)
            return true;
    return false;
}

std::string picked_up_without_secrets(const std::string& line)
{
    std::size_t lead = picked_up_lead(line.data(), line.size());
    std::string shown = line.substr(0, lead), option;
    char quote = 0;
    auto flush = [&] {
        bool quoted = option.size() >= 2 && (option[0] == '"' || option[0] == '\'') && option.back() == option[0];
        shown += quoted ? option[0] + without_secrets(option.substr(1, option.size() - 2)) + option[0]
                        : without_secrets(option);
        option.clear();
    };
    for (std::size_t i = lead; i < line.size(); ++i) {
        char c = line[i];
        if (quote ? c == quote : c == '"' || c == '\'')
            quote = quote ? 0 : c;
        if (!quote && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
            flush();
            shown += c;
        } else {
            option += c;
        }
    }
    flush();
    return shown;
}
