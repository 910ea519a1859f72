#pragma once

#include "Options.h"
#include "UsageError.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::tools {

// A named kind of thing a command can be given (a sink, a capture source), picked with one option
// ("--sink NAME") or by giving an option of its own. The first of a list is the default.
template <class Made, class Context> struct Kind {
    std::string name;
    std::string help;
    // The options of the commands that this kind reads.
    std::vector<OptionInfo> options;
    // When set, giving this option (without the choosing one) picks the kind.
    std::string selectedBy;
    // The tool then runs a QGuiApplication rather than a QCoreApplication.
    bool needsGuiApplication = false;
    // Main thread. Throws UsageError for options that do not fit, platform::Error otherwise.
    std::function<std::unique_ptr<Made>(const Context& context)> create;
};

// How one list of kinds is chosen and described: "--sink", "sink", "sinks (receive --sink NAME):".
struct KindChoice {
    std::string option;
    std::string noun;
    std::string title;
    std::string help; // of the choosing option
};

// The choosing option's kind, else the first whose own option is given, else the default.
template <class K>
const K& select(const std::vector<K>& kinds, const KindChoice& choice, const Options& options) {
    if (const auto name = options.value(choice.option)) {
        std::string known;
        for (const K& kind : kinds) {
            if (kind.name == *name) {
                return kind;
            }
            known += (known.empty() ? "" : ", ") + kind.name;
        }
        throw UsageError("Unknown " + choice.noun + " \"" + *name + "\" (known: " + known + ")");
    }
    for (const K& kind : kinds) {
        if (!kind.selectedBy.empty() && options.has(kind.selectedBy)) {
            return kind;
        }
    }
    if (kinds.empty()) {
        throw UsageError("No " + choice.noun + " is available");
    }
    return kinds.front();
}

// The choosing option and every kind's options, each once.
template <class K> std::vector<OptionInfo> options(const std::vector<K>& kinds, const KindChoice& choice) {
    std::vector<OptionInfo> result{{choice.option, "NAME", choice.help}};
    for (const K& kind : kinds) {
        for (const OptionInfo& option : kind.options) {
            if (std::none_of(result.begin(), result.end(),
                             [&](const OptionInfo& o) { return o.name == option.name; })) {
                result.push_back(option);
            }
        }
    }
    return result;
}

// The part of --help that lists the kinds.
template <class K> std::string describe(const std::vector<K>& kinds, const KindChoice& choice) {
    std::string text = choice.title + "\n";
    for (const K& kind : kinds) {
        text += "    " + kind.name + (&kind == &kinds.front() ? " (default)" : "") + "  " + kind.help + "\n";
        if (!kind.options.empty()) {
            text += "  " + describeOptions(kind.options);
        }
    }
    return text;
}

} // namespace orvane::tools
