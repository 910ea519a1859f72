/*
 * Turns a rectangle into text; the stream operator goes through description, so both forms read
 * the same.
 */
#include "link/PixelRect.h"

namespace orvane::link {

std::string PixelRect::description() const {
    return "(" + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "\u00d7" +
           std::to_string(height) + ")";
}

std::ostream& operator<<(std::ostream& out, const PixelRect& rect) {
    return out << rect.description();
}

} // namespace orvane::link
