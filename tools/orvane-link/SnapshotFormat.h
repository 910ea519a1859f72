#pragma once

#include "measurement/ReceiverSnapshot.h"
#include "measurement/SenderSnapshot.h"

#include <nlohmann/json.hpp>
#include <string>

namespace orvane::tools {

// The tool's two ways of printing a snapshot: JSON objects whose members are the snapshot's
// fields by their names in the code, and short lines for people.
class SnapshotFormat {
public:
    static nlohmann::ordered_json json(const measurement::SenderSnapshot& snapshot);
    static nlohmann::ordered_json json(const measurement::ReceiverSnapshot& snapshot);
    static std::string text(const measurement::SenderSnapshot& snapshot);
    static std::string text(const measurement::ReceiverSnapshot& snapshot);
};

} // namespace orvane::tools
