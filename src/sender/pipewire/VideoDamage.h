#pragma once

#include "sender/CapturedFrame.h"

#include <cstddef>
#include <vector>

struct spa_meta_region;

namespace orvane::sender::pipewire {

// The damage a frame's SPA_META_VideoDamage metadata reports (mutter 44 and later, for one): an array of
// regions in the frame's pixel coordinates that ends at its first empty region or at the end of
// the metadata.
class VideoDamage {
public:
    // Fills `rects` with the reported regions, as reported. False, with `rects` empty, when the
    // metadata holds no region at all: the frame's damage is then unknown.
    static bool read(const spa_meta_region* regions, std::size_t count, std::vector<DirtyRect>& rects);
};

} // namespace orvane::sender::pipewire
