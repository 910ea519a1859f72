#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::tools {

// One option a command accepts: "--name VALUE" (or "--name=VALUE") when valueName is set, a
// plain flag "--name" otherwise.
struct OptionInfo {
    std::string name;      // with the leading "--"
    std::string valueName; // empty for a flag
    std::string help;
};

// The options given on a command line, checked against the optionList the command accepts.
class Options {
public:
    Options() = default;

    // Throws UsageError for an unknown option, a missing value, a value given to a flag or any
    // argument that is not an option. A repeated option keeps its last value.
    static Options parse(std::span<const std::string> arguments, std::span<const OptionInfo> optionList);

    bool has(std::string_view name) const;
    std::optional<std::string> value(std::string_view name) const;
    std::string valueOr(std::string_view name, std::string_view fallback) const;

    // Typed readers; they throw UsageError naming the option when the text does not fit.
    // More than 0 and at most maximumSeconds: the tool's timers count milliseconds in 32 bits.
    std::optional<double> positiveSeconds(std::string_view name) const;
    static constexpr int maximumSeconds = 7 * 24 * 3600;
    std::optional<int> positiveInteger(std::string_view name, int maximum) const;

private:
    std::map<std::string, std::string, std::less<>> values_;
};

// "  --name VALUE   help" lines, aligned.
std::string describeOptions(std::span<const OptionInfo> optionList);

} // namespace orvane::tools
