/*
 * Keeps the registered sinks in one process-wide list and answers from it: which sink the options
 * choose, which options the sinks add and what the help says. The pointers and references handed
 * out refer to the stored entries, not to copies. Choosing goes from the explicit name to a
 * selecting option to the default, and ends in a UsageError when nothing fits.
 */
#include "ReceiveSink.h"
#include "UsageError.h"

#include <algorithm>
#include <deque>

namespace orvane::tools {

namespace {

// A local static, so the list exists at its first use, even when a static object in another source
// file registers during start-up. A deque leaves its elements where they are when more are pushed,
// so earlier results of all and find stay valid.
std::deque<SinkRegistration>& sinks() {
    static std::deque<SinkRegistration> list;
    return list;
}

} // namespace

void SinkRegistry::add(SinkRegistration registration) {
    sinks().push_back(std::move(registration));
}

std::vector<const SinkRegistration*> SinkRegistry::all() {
    std::vector<const SinkRegistration*> result;
    for (const SinkRegistration& sink : sinks()) {
        result.push_back(&sink);
    }
    // The default first, then by name.
    std::stable_sort(result.begin(), result.end(), [](const SinkRegistration* a, const SinkRegistration* b) {
        if ((a->name == defaultSink) != (b->name == defaultSink)) {
            return a->name == defaultSink;
        }
        return a->name < b->name;
    });
    return result;
}

const SinkRegistration* SinkRegistry::find(std::string_view name) {
    for (const SinkRegistration& sink : sinks()) {
        if (sink.name == name) {
            return &sink;
        }
    }
    return nullptr;
}

const SinkRegistration& SinkRegistry::select(const Options& options) {
    if (const auto name = options.value("--sink")) {
        if (const SinkRegistration* sink = find(*name)) {
            return *sink;
        }
        std::string known;
        for (const SinkRegistration* sink : all()) {
            known += (known.empty() ? "" : ", ") + sink->name;
        }
        throw UsageError("Unknown sink \"" + *name + "\" (known: " + known + ")");
    }
    // When the selecting options of several sinks are given, the first in the order of all wins,
    // whatever the order of registration.
    for (const SinkRegistration* sink : all()) {
        if (!sink->selectedBy.empty() && options.has(sink->selectedBy)) {
            return *sink;
        }
    }
    if (const SinkRegistration* sink = find(defaultSink)) {
        return *sink;
    }
    throw UsageError("No sink is available");
}

std::vector<OptionInfo> SinkRegistry::options() {
    std::vector<OptionInfo> result{
        {"--sink", "NAME", "where received frames go (default memory; see sinks)"}};
    for (const SinkRegistration* sink : all()) {
        for (const OptionInfo& option : sink->options) {
            // An option that several sinks share is listed once, with the description met first.
            if (std::none_of(result.begin(), result.end(),
                             [&](const OptionInfo& o) { return o.name == option.name; })) {
                result.push_back(option);
            }
        }
    }
    return result;
}

std::string SinkRegistry::describe() {
    std::string text = "sinks (receive --sink NAME):\n";
    for (const SinkRegistration* sink : all()) {
        text +=
            "    " + sink->name + (sink->name == defaultSink ? " (default)" : "") + "  " + sink->help + "\n";
        if (!sink->options.empty()) {
            text += "  " + describeOptions(sink->options);
        }
    }
    return text;
}

} // namespace orvane::tools
