/*
 * Finds a display name for the machine. current() reads the machine information file and the
 * kernel's host name, and choose() picks between them after prettyHostname() has parsed the file's
 * text. A failure to read either source turns into an empty string, so the choice falls through to
 * the next candidate instead of raising an error.
 */
#include "platform/ComputerName.h"

#include <climits>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace orvane::platform {

namespace {

// The result is a view into text. Stripping the carriage return lets files with CRLF line ends
// parse too.
std::string_view trimmed(std::string_view text) {
    const char* blanks = " \t\r";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Shell-like value: double quotes with backslash escapes, single quotes literal, or bare words
// in which a backslash escapes the next character. Adjacent parts join, as in the shell.
std::string unquoted(std::string_view value) {
    // For example "a\"b"' c'd gives a"b cd: a double-quoted part, a single-quoted part and a bare
    // letter joined.
    std::string result;
    size_t i = 0;
    while (i < value.size()) {
        char c = value[i];
        if (c == '"') {
            for (++i; i < value.size() && value[i] != '"'; ++i) {
                // The escaped character is taken as it is, so \" does not end the quotes. A
                // backslash at the very end of the value is kept.
                if (value[i] == '\\' && i + 1 < value.size()) {
                    ++i;
                }
                result += value[i];
            }
            // With the closing quote absent, i ends one past the size, which still stops the loop.
            ++i; // closing quote
        } else if (c == '\'') {
            for (++i; i < value.size() && value[i] != '\''; ++i) {
                result += value[i];
            }
            ++i;
        } else if (c == '\\' && i + 1 < value.size()) {
            result += value[i + 1];
            i += 2;
        } else {
            result += c;
            ++i;
        }
    }
    return result;
}

} // namespace

std::string ComputerName::current() {
    return current("/etc/machine-info");
}

std::string ComputerName::current(const std::string& machineInfoPath) {
    std::ifstream file(machineInfoPath);
    std::stringstream contents;
    if (file) {
        contents << file.rdbuf();
    }
    return choose(contents.str(), hostName());
}

std::string ComputerName::choose(std::string_view machineInfo, std::string_view hostName) {
    if (auto pretty = prettyHostname(machineInfo)) {
        return *pretty;
    }
    if (hostName.empty() || hostName == "(none)" || hostName == "localhost") {
        return fallback;
    }
    return std::string(hostName);
}

std::optional<std::string> ComputerName::prettyHostname(std::string_view machineInfo) {
    std::optional<std::string> result;
    while (!machineInfo.empty()) {
        auto end = machineInfo.find('\n');
        // On the last line end is npos, and substr then takes all that is left.
        std::string_view line = trimmed(machineInfo.substr(0, end));
        machineInfo = end == std::string_view::npos ? std::string_view{} : machineInfo.substr(end + 1);
        if (line.empty() || line.front() == '#' || line.front() == ';') {
            continue;
        }
        // The first equals sign splits the line; later ones belong to the value.
        auto equals = line.find('=');
        if (equals == std::string_view::npos || trimmed(line.substr(0, equals)) != "PRETTY_HOSTNAME") {
            continue;
        }
        // A later assignment replaces an earlier one.
        std::string value = unquoted(trimmed(line.substr(equals + 1)));
        // An empty assignment also cancels an earlier name.
        result = value.empty() ? std::nullopt : std::optional<std::string>(value);
    }
    return result;
}

std::string ComputerName::hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // The last byte stays zero, so a name cut short is still terminated.
    if (gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

} // namespace orvane::platform
