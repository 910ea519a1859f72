/*
 * Turns the metadata's region array into dirty rectangles, stopping at the first region without an
 * area.
 */
#include "sender/pipewire/VideoDamage.h"

#include <spa/buffer/meta.h>

namespace orvane::sender::pipewire {

bool VideoDamage::read(const spa_meta_region* regions, std::size_t count, std::vector<DirtyRect>& rects) {
    rects.clear();
    // A null array counts as no regions, so the result is false, just as when the first region is
    // empty.
    for (std::size_t i = 0; regions && i < count; ++i) {
        const spa_region& r = regions[i].region;
        if (r.size.width == 0 || r.size.height == 0) {
            break;
        }
        rects.push_back(DirtyRect{static_cast<double>(r.position.x), static_cast<double>(r.position.y),
                                  static_cast<double>(r.size.width), static_cast<double>(r.size.height)});
    }
    return !rects.empty();
}

} // namespace orvane::sender::pipewire
