/*
 * Translates the two display shapes to and from their text form and works out the height and pixel
 * size each covers on a panel.
 */
#include "sender/DisplayShape.h"

namespace orvane::sender {

std::string_view DisplayShape::rawValue() const {
    switch (value_) {
    case fullPanel:
        return "fullPanel";
    case belowNotch:
        return "belowNotch";
    }
    return {};
}

std::optional<DisplayShape> DisplayShape::fromRaw(std::string_view raw) {
    for (Case value : allCases) {
        if (DisplayShape(value).rawValue() == raw) {
            return DisplayShape(value);
        }
    }
    return std::nullopt;
}

// Geometry is in points, so both sides are multiplied by the scale. For a panel of 1728 by 1117 at
// scale 2 with a notch of 32, fullPanel gives 3456 × 2234 and belowNotch 3456 × 2170.
std::string DisplayShape::title(const link::PanelGeometry& panel) const {
    std::string text = value_ == fullPanel ? "Full screen (" : "Below the notch (";
    text += std::to_string(panel.width * panel.scale);
    text += " \u00D7 ";
    text += std::to_string(visibleHeight(panel, *this) * panel.scale);
    text += ")";
    return text;
}

std::int64_t visibleHeight(const link::PanelGeometry& panel, DisplayShape shape) {
    switch (shape) {
    case DisplayShape::fullPanel:
        return panel.height;
    case DisplayShape::belowNotch:
        return panel.height - panel.notchHeight;
    }
    return panel.height;
}

} // namespace orvane::sender
