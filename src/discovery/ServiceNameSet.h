#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orvane::discovery {

// The names a browse currently sees. Avahi reports a service once per interface and IP protocol
// it was seen over; a name is present while at least one of those sightings is.
class ServiceNameSet {
public:
    using Sighting = std::pair<int, int>; // interface index, protocol

    // True when the name was not present before.
    bool add(const std::string& name, Sighting sighting);
    // True when this was the name's last sighting.
    bool remove(const std::string& name, Sighting sighting);
    void clear() { sightings_.clear(); }

    // Ascending text order.
    std::vector<std::string> sortedNames() const;

private:
    std::map<std::string, std::set<Sighting>> sightings_;
};

} // namespace orvane::discovery
