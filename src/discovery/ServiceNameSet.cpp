/*
 * Maps each name to the set of its sightings and tells the caller when the first one arrives and
 * the last one goes. A name is erased together with its last sighting, so the keys are exactly the
 * present names.
 */
#include "discovery/ServiceNameSet.h"

namespace orvane::discovery {

bool ServiceNameSet::add(const std::string& name, Sighting sighting) {
    auto& seen = sightings_[name];
    const bool wasAbsent = seen.empty();
    // The set absorbs a repeated sighting, so one removal is enough to undo it.
    seen.insert(sighting);
    return wasAbsent;
}

bool ServiceNameSet::remove(const std::string& name, Sighting sighting) {
    auto found = sightings_.find(name);
    if (found == sightings_.end()) {
        return false;
    }
    found->second.erase(sighting);
    if (!found->second.empty()) {
        return false;
    }
    sightings_.erase(found);
    return true;
}

std::vector<std::string> ServiceNameSet::sortedNames() const {
    std::vector<std::string> names;
    names.reserve(sightings_.size());
    for (const auto& entry : sightings_) {
        names.push_back(entry.first); // std::map: already ascending
    }
    return names;
}

} // namespace orvane::discovery
