/*
 * Compares display modes: with equal sizes, 59.94 and 60 Hz match, and usableForDesktop plays no
 * part.
 */
#include "sender/DisplayPlatform.h"

#include <cmath>

namespace orvane::sender {

bool DisplayMode::sameMode(const DisplayMode& other) const {
    return pixelWidth == other.pixelWidth && pixelHeight == other.pixelHeight && width == other.width &&
           height == other.height && std::fabs(refreshRate - other.refreshRate) < 0.5;
}

} // namespace orvane::sender
