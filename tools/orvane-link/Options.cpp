#include "Options.h"

#include "UsageError.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace orvane::tools {

Options Options::parse(std::span<const std::string> arguments, std::span<const OptionSpec> specs) {
    Options result;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.size() < 3 || argument.compare(0, 2, "--") != 0) {
            throw UsageError("Unexpected argument \"" + argument + "\"");
        }
        const auto equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const auto spec =
            std::find_if(specs.begin(), specs.end(), [&](const OptionSpec& s) { return s.name == name; });
        if (spec == specs.end()) {
            throw UsageError("Unknown option " + name);
        }
        if (spec->valueName.empty()) {
            if (equals != std::string::npos) {
                throw UsageError("Option " + name + " takes no value");
            }
            result.values_[name] = "";
            continue;
        }
        if (equals != std::string::npos) {
            result.values_[name] = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            result.values_[name] = arguments[++i];
        } else {
            throw UsageError("Option " + name + " needs a value (" + spec->valueName + ")");
        }
        if (result.values_[name].empty()) {
            throw UsageError("Option " + name + " needs a value (" + spec->valueName + ")");
        }
    }
    return result;
}

bool Options::has(std::string_view name) const {
    return values_.find(name) != values_.end();
}

std::optional<std::string> Options::value(std::string_view name) const {
    const auto found = values_.find(name);
    if (found == values_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::string Options::valueOr(std::string_view name, std::string_view fallback) const {
    return value(name).value_or(std::string(fallback));
}

std::optional<double> Options::positiveSeconds(std::string_view name) const {
    const auto text = value(name);
    if (!text) {
        return std::nullopt;
    }
    double seconds = 0;
    const auto result = std::from_chars(text->data(), text->data() + text->size(), seconds);
    if (result.ec != std::errc() || result.ptr != text->data() + text->size() || !std::isfinite(seconds) ||
        seconds <= 0) {
        throw UsageError("Option " + std::string(name) + " needs a positive number of seconds, not \"" +
                         *text + "\"");
    }
    return seconds;
}

std::optional<int> Options::positiveInteger(std::string_view name, int maximum) const {
    const auto text = value(name);
    if (!text) {
        return std::nullopt;
    }
    int number = 0;
    const auto result = std::from_chars(text->data(), text->data() + text->size(), number);
    if (result.ec != std::errc() || result.ptr != text->data() + text->size() || number < 1 ||
        number > maximum) {
        throw UsageError("Option " + std::string(name) + " needs a whole number from 1 to " +
                         std::to_string(maximum) + ", not \"" + *text + "\"");
    }
    return number;
}

std::string describeOptions(std::span<const OptionSpec> specs) {
    std::size_t width = 0;
    for (const OptionSpec& spec : specs) {
        width = std::max(width, spec.name.size() + (spec.valueName.empty() ? 0 : spec.valueName.size() + 1));
    }
    std::string text;
    for (const OptionSpec& spec : specs) {
        std::string left = spec.name + (spec.valueName.empty() ? "" : " " + spec.valueName);
        left.resize(width, ' ');
        text += "    " + left + "  " + spec.help + "\n";
    }
    return text;
}

} // namespace orvane::tools
