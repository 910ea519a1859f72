/*
 * Holds the capture sources that registered themselves and resolves the command line against them.
 * select tries the name given, then the options that imply a source, then the default; options and
 * describe walk the same sorted list to build the option table and the help. Callers get pointers
 * or references into the list itself, which has no way to remove an entry.
 */
#include "SourceRegistry.h"

#include "UsageError.h"

#include <algorithm>
#include <deque>

namespace orvane::tools {

namespace {

// Created at the first call, because registrars are static objects and may run before other
// statics of this file would be ready. A deque is used since push_back leaves references to its
// elements valid, where a vector could move them.
std::deque<SourceRegistration>& sources() {
    static std::deque<SourceRegistration> list;
    return list;
}

} // namespace

void SourceRegistry::add(SourceRegistration registration) {
    sources().push_back(std::move(registration));
}

std::vector<const SourceRegistration*> SourceRegistry::all() {
    std::vector<const SourceRegistration*> result;
    for (const SourceRegistration& source : sources()) {
        result.push_back(&source);
    }
    // The default source comes first, the rest by name. Registration order depends on how the
    // program is linked, so sorting keeps the help and the choice in select stable.
    std::stable_sort(result.begin(), result.end(),
                     [](const SourceRegistration* a, const SourceRegistration* b) {
                         if ((a->name == defaultSource) != (b->name == defaultSource)) {
                             return a->name == defaultSource;
                         }
                         return a->name < b->name;
                     });
    return result;
}

const SourceRegistration* SourceRegistry::find(std::string_view name) {
    for (const SourceRegistration& source : sources()) {
        if (source.name == name) {
            return &source;
        }
    }
    return nullptr;
}

const SourceRegistration& SourceRegistry::select(const Options& options) {
    if (const auto name = options.value("--source")) {
        // A name that is given but unknown is an error and does not fall back to the default; the
        // message lists the names that would work.
        if (const SourceRegistration* source = find(*name)) {
            return *source;
        }
        std::string known;
        for (const SourceRegistration* source : all()) {
            known += (known.empty() ? "" : ", ") + source->name;
        }
        throw UsageError("Unknown source \"" + *name + "\" (known: " + known + ")");
    }
    for (const SourceRegistration* source : all()) {
        // An empty selectedBy means that no option implies the source, so it is reached by name or
        // as the default.
        if (!source->selectedBy.empty() && options.has(source->selectedBy)) {
            return *source;
        }
    }
    if (const SourceRegistration* source = find(defaultSource)) {
        return *source;
    }
    throw UsageError("No capture source is available");
}

std::vector<OptionInfo> SourceRegistry::options() {
    std::vector<OptionInfo> result{
        {"--source", "NAME", "where frames come from (default synthetic; see sources)"}};
    for (const SourceRegistration* source : all()) {
        for (const OptionInfo& option : source->options) {
            // The first description of an option name is kept, so sources can share an option
            // without listing it twice.
            if (std::none_of(result.begin(), result.end(),
                             [&](const OptionInfo& o) { return o.name == option.name; })) {
                result.push_back(option);
            }
        }
    }
    return result;
}

std::string SourceRegistry::describe() {
    std::string text = "sources (send --source NAME):\n";
    for (const SourceRegistration* source : all()) {
        text += "    " + source->name + (source->name == defaultSource ? " (default)" : "") + "  " +
                source->help + "\n";
        if (!source->options.empty()) {
            text += "  " + describeOptions(source->options);
        }
    }
    return text;
}

} // namespace orvane::tools
