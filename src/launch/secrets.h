// What the launcher shows of an option (the log's header, the JVM's own line of the options it
// picked up) never holds a secret in the clear: the JVM gets every line as it stands.
#pragma once

#include <string>

// `option` with "****" for: the value of a -D option whose name is a secret's (it ends in
// password, passwd, pwd, pass, secret, token, key, şifre, sifre or parola, or holds credential,
// in any case); the value of each such name=value pair that follows ?, &, ;, ",", : or = inside
// it (a JDBC URL's, an agent's arguments), up to the next &, ; or ","; the password of a
// user:password@ in a URL and of Oracle's user/password@.
std::string without_secrets(const std::string& option);

// Where `line` is the JVM's "Picked up JAVA_TOOL_OPTIONS: " or "Picked up _JAVA_OPTIONS: " line,
// the length of that lead; 0 for any other line. Allocates nothing.
std::size_t picked_up_lead(const char* line, std::size_t size);

// Whether `bytes` may yet become such a line: they are the start of a lead, or hold one whole.
// Allocates nothing.
bool may_be_picked_up(const char* bytes, std::size_t size);

// A picked-up line with each of its options as without_secrets shows it; the JVM parts them at
// blanks outside quotes.
std::string picked_up_without_secrets(const std::string& line);
