/*
 * Turns command-line arguments into a map from option name to text and reads typed values back out
 * of it. Parsing checks names and the presence of values against the option list; the number
 * readers check a value's text only when a command asks for it, so a malformed number surfaces
 * there as a UsageError. The same option list also yields the aligned help text.
 */
#include "Options.h"

#include "UsageError.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace orvane::tools {

Options Options::parse(std::span<const std::string> arguments, std::span<const OptionInfo> optionList) {
    Options result;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // At least one character must follow the dashes, so a bare "--" is rejected here, as is a
        // stray word.
        if (argument.size() < 3 || argument.compare(0, 2, "--") != 0) {
            throw UsageError("Unexpected argument \"" + argument + "\"");
        }
        // Splits at the first "=" only, so a value may contain more of them: "--a=b=c" gives "--a"
        // and "b=c". Without "=", find returns npos and substr takes the whole argument as the
        // name.
        const auto equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const auto info = std::find_if(optionList.begin(), optionList.end(),
                                       [&](const OptionInfo& s) { return s.name == name; });
        if (info == optionList.end()) {
            throw UsageError("Unknown option " + name);
        }
        if (info->valueName.empty()) {
            if (equals != std::string::npos) {
                throw UsageError("Option " + name + " takes no value");
            }
            result.values_[name] = "";
            continue;
        }
        if (equals != std::string::npos) {
            result.values_[name] = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            // Advancing i consumes the value, so the loop does not read it as an option. It is
            // taken even when it begins with "--".
            result.values_[name] = arguments[++i];
        } else {
            throw UsageError("Option " + name + " needs a value (" + info->valueName + ")");
        }
        // Catches both "--name=" and an empty following argument, so after parsing an empty stored
        // string always means a flag.
        if (result.values_[name].empty()) {
            throw UsageError("Option " + name + " needs a value (" + info->valueName + ")");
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
    // The end pointer check refuses trailing text such as "5s". The isfinite check is needed
    // because from_chars accepts "inf" and "nan", and a NaN would pass the comparison with 0.
    if (result.ec != std::errc() || result.ptr != text->data() + text->size() || !std::isfinite(seconds) ||
        seconds <= 0) {
        throw UsageError("Option " + std::string(name) + " needs a positive number of seconds, not \"" +
                         *text + "\"");
    }
    if (seconds > maximumSeconds) {
        throw UsageError("Option " + std::string(name) + " takes at most " + std::to_string(maximumSeconds) +
                         " seconds (a week), not \"" + *text + "\"");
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
    // An absent option gives nullopt, but a present one must fit: with maximum 1000, "0", "1001",
    // "12x" and a number too large for int all throw.
    if (result.ec != std::errc() || result.ptr != text->data() + text->size() || number < 1 ||
        number > maximum) {
        throw UsageError("Option " + std::string(name) + " needs a whole number from 1 to " +
                         std::to_string(maximum) + ", not \"" + *text + "\"");
    }
    return number;
}

std::string describeOptions(std::span<const OptionInfo> optionList) {
    std::size_t width = 0;
    for (const OptionInfo& info : optionList) {
        // The extra 1 is the space between name and value: "--size" with "WxH" needs 10 columns,
        // so "--json" is padded with 4 spaces below.
        width = std::max(width, info.name.size() + (info.valueName.empty() ? 0 : info.valueName.size() + 1));
    }
    std::string text;
    for (const OptionInfo& info : optionList) {
        std::string left = info.name + (info.valueName.empty() ? "" : " " + info.valueName);
        left.resize(width, ' ');
        text += "    " + left + "  " + info.help + "\n";
    }
    return text;
}

} // namespace orvane::tools
