#pragma once

#include "link/PanelGeometry.h"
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
    // "1728 × 1117 pt, scale 2, notch 37 pt, 346 × 223 mm, 120 Hz"
    static std::string text(const link::PanelGeometry& panel);
    // One line on standard output: the JSON object or the text, with --json as `json`; the
    // summary of a run is {"summary": {...}} or starts with "summary ".
    static void print(const measurement::SenderSnapshot& snapshot, bool json, bool summary);
    static void print(const measurement::ReceiverSnapshot& snapshot, bool json, bool summary);
};

} // namespace orvane::tools
