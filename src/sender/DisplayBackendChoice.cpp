/*
 * Picks a display backend from an ordered table and builds a sentence that explains the pick. A
 * known name is taken at once; otherwise the probes run in order until one reports no obstacle,
 * and the reasons gathered on the way are appended to the explanation.
 */
#include "sender/DisplayBackendChoice.h"

#include "platform/Log.h"

#include <exception>

namespace orvane::sender {

namespace {

// A candidate without a probe function counts as available.
std::optional<std::string> probe(const DisplayBackendProbe& candidate) {
    if (!candidate.unavailable) {
        return std::nullopt;
    }
    try {
        return candidate.unavailable();
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

std::string passedOver(const std::vector<std::string>& reasons) {
    std::string text;
    for (const auto& reason : reasons) {
        text += "; " + reason;
    }
    return text;
}

} // namespace

DisplayBackendChoice::DisplayBackendChoice(std::string name, std::string reason)
    : name_(std::move(name))
    , reason_(std::move(reason)) {}

DisplayBackendChoice DisplayBackendChoice::choose(const std::vector<DisplayBackendProbe>& probes,
                                                  const std::optional<std::string>& named,
                                                  const std::string& namedBy) {
    // Also protects probes.back() at the end, which needs at least one entry.
    if (probes.empty()) {
        return DisplayBackendChoice({}, "no backend to choose from");
    }
    std::string prefix;
    if (named) {
        for (const auto& candidate : probes) {
            if (candidate.name == *named) {
                // The probe's answer only adds a warning here; the named backend is chosen even
                // when it reports a problem.
                const auto why = probe(candidate);
                return DisplayBackendChoice(candidate.name, "named by " + namedBy +
                                                                (why ? ", though it reports: " + *why : ""));
            }
        }
        // An unknown name does not fail the choice: this text opens the reason, and the table is
        // searched as if nothing had been named.
        prefix = namedBy + " names no backend (\"" + *named + "\"), so ";
    }
    std::vector<std::string> reasons;
    for (const auto& candidate : probes) {
        if (const auto why = probe(candidate)) {
            reasons.push_back(candidate.name + " unavailable: " + *why);
            continue;
        }
        return DisplayBackendChoice(candidate.name,
                                    prefix + "the first that can be had here" + passedOver(reasons));
    }
    // Nothing passed its probe, yet a name is still returned, with every obstacle listed after it.
    return DisplayBackendChoice(probes.back().name,
                                prefix + "none can be had here, so the last is tried" + passedOver(reasons));
}

std::string DisplayBackendChoice::logLine() const {
    return "Virtual display backend: " + name_ + " (" + reason_ + ")";
}

void DisplayBackendChoice::log() const {
    platform::Log::info(platform::LogCategory::display, logLine());
}

} // namespace orvane::sender
