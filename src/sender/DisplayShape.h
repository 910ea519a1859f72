#pragma once

#include "link/PanelGeometry.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::sender {

// Which part of the receiver's panel the virtual display covers. Used like an enumeration:
// `DisplayShape shape = DisplayShape::belowNotch; switch (shape) { case DisplayShape::fullPanel: ... }`.
class DisplayShape {
public:
    enum Case : std::uint8_t { fullPanel, belowNotch };

    constexpr DisplayShape(Case value)
        : value_(value) {}
    constexpr operator Case() const { return value_; }

    // Every shape, in menu order.
    static constexpr std::array<Case, 2> allCases{fullPanel, belowNotch};

    // "fullPanel" or "belowNotch".
    std::string_view rawValue() const;
    // None for any other text.
    static std::optional<DisplayShape> fromRaw(std::string_view raw);

    // "Full screen (3456 × 2234)": the shape's pixel size on the given panel.
    std::string title(const link::PanelGeometry& panel) const;

private:
    Case value_;
};

// The height in points the shape covers on the panel.
std::int64_t visibleHeight(const link::PanelGeometry& panel, DisplayShape shape);

} // namespace orvane::sender
