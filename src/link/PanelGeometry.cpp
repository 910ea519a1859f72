/*
 * Describes a panel in points, scale and millimetres, and converts it to and from text entries and
 * JSON. builtInScreen picks a screen, and fromScreen turns a screen into a panel. Both readers
 * give nothing at the first bad member, so a partly filled panel never leaves them. They differ in
 * strictness: fromTXTRecord also checks ranges, while fromJSON accepts whatever integers it finds,
 * zero and negative ones included.
 */
#include "link/PanelGeometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace orvane::link {

namespace {

// Decimal digits with an optional leading sign and nothing else; none on overflow.
std::optional<std::int64_t> parseDecimal(std::string_view text) {
    // std::from_chars takes a leading minus but no plus, so the plus is removed here. Without the
    // digit check after it, "+-5" would be read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() < '0' || text.front() > '9') {
            return std::nullopt; // "+", "+-1", "+ 1"
        }
    }
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [next, error] = std::from_chars(text.data(), end, value, 10);
    // Parsing stops without an error at the first character that is not a digit, so "12a" is
    // refused only because next falls short of end. Empty text is reported as an error.
    if (error != std::errc() || next != end) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> parsedEntry(const TXTDictionary& txt, const std::string& key) {
    auto found = txt.find(key);
    if (found == txt.end()) {
        return std::nullopt;
    }
    return parseDecimal(found->second);
}

// An integral JSON number that fits a signed 64-bit integer (1728 or 1728.0, not 1728.5 or "1728").
std::optional<std::int64_t> integralMember(const nlohmann::json& object, const char* name) {
    auto found = object.find(name);
    if (found == object.end()) {
        return std::nullopt;
    }
    const nlohmann::json& value = *found;
    // is_number_integer is also true for unsigned values. Those are left to the next branch,
    // because the parser stores non-negative integers such as 1728 as unsigned and they may exceed
    // the signed range.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_unsigned()) {
        auto unsignedValue = value.get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(unsignedValue);
    }
    if (value.is_number_float()) {
        double number = value.get<double>();
        // 2^63 is exactly representable; every double below it in magnitude that is integral fits.
        constexpr double limit = 9223372036854775808.0;
        // The bounds are uneven because -2^63 fits the signed type and 2^63 does not. Converting a
        // double outside them would be undefined behaviour, so this test has to come before the
        // cast.
        if (!std::isfinite(number) || std::trunc(number) != number || number < -limit || number >= limit) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

// The physical size the system reports, or the size the panel would have at 254 pixels per
// inch. The factor is applied to the scale first, then to the size in points, so that results
// on the rounding boundary come out the same on every machine.
std::int64_t millimeters(double reported, bool hasReport, std::int64_t scale, std::int64_t points) {
    // A reported size of zero or less counts as no report and falls through to the estimate.
    if (hasReport && reported > 0) {
        return std::llround(reported);
    }
    constexpr double millimetersPerPixelAt254PPI = 0.1; // 25.4 / 254
    // For 1728 points at scale 2 this is 2 × 0.1 × 1728 = 345.6, rounded to 346.
    return std::llround(static_cast<double>(scale) * millimetersPerPixelAt254PPI *
                        static_cast<double>(points));
}

} // namespace

TXTDictionary PanelGeometry::txtRecord() const {
    return {
        {"v", "1"},
        {"w", std::to_string(width)},
        {"h", std::to_string(height)},
        {"s", std::to_string(scale)},
        {"n", std::to_string(notchHeight)},
        {"mmw", std::to_string(widthMillimeters)},
        {"mmh", std::to_string(heightMillimeters)},
        {"hz", std::to_string(refreshRate)},
    };
}

std::optional<PanelGeometry> PanelGeometry::fromTXTRecord(const TXTDictionary& txt) {
    auto version = txt.find("v");
    if (version == txt.end() || version->second != "1") {
        return std::nullopt;
    }
    auto w = parsedEntry(txt, "w");
    // Both limits are inclusive, here and for the height: 640 and 8192 pass.
    if (!w || *w < minimumWidth || *w > 8192) {
        return std::nullopt;
    }
    auto h = parsedEntry(txt, "h");
    if (!h || *h < minimumHeight || *h > 8192) {
        return std::nullopt;
    }
    auto s = parsedEntry(txt, "s");
    if (!s || *s < 1 || *s > 2) {
        return std::nullopt;
    }
    auto n = parsedEntry(txt, "n");
    // Needs the height checked above. The division drops the remainder, so a height of 1117 gives
    // 279 and the tallest notch accepted is 278.
    if (!n || *n < 0 || *n >= *h / 4) {
        return std::nullopt;
    }
    auto mmw = parsedEntry(txt, "mmw");
    if (!mmw || *mmw < 1) {
        return std::nullopt;
    }
    auto mmh = parsedEntry(txt, "mmh");
    if (!mmh || *mmh < 1) {
        return std::nullopt;
    }
    auto hz = parsedEntry(txt, "hz");
    if (!hz || *hz < 24 || *hz > 240) {
        return std::nullopt;
    }
    return PanelGeometry{
        .width = *w,
        .height = *h,
        .scale = *s,
        .notchHeight = *n,
        .widthMillimeters = *mmw,
        .heightMillimeters = *mmh,
        .refreshRate = *hz,
    };
}

std::string PanelGeometry::toJSON() const {
    nlohmann::json object = {
        {"width", width},
        {"height", height},
        {"scale", scale},
        {"notchHeight", notchHeight},
        {"widthMillimeters", widthMillimeters},
        {"heightMillimeters", heightMillimeters},
        {"refreshRate", refreshRate},
    };
    return object.dump();
}

std::optional<PanelGeometry> PanelGeometry::fromJSON(std::string_view bytes) {
    nlohmann::json object = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (!object.is_object()) {
        return std::nullopt; // also a parse failure, which yields a discarded value
    }
    PanelGeometry panel;
    // Pairs each JSON name with the field it fills, so one loop can decode them all. The names
    // must match the keys written by toJSON, or a stored copy no longer decodes.
    const std::pair<const char*, std::int64_t PanelGeometry::*> members[] = {
        {"width", &PanelGeometry::width},
        {"height", &PanelGeometry::height},
        {"scale", &PanelGeometry::scale},
        {"notchHeight", &PanelGeometry::notchHeight},
        {"widthMillimeters", &PanelGeometry::widthMillimeters},
        {"heightMillimeters", &PanelGeometry::heightMillimeters},
        {"refreshRate", &PanelGeometry::refreshRate},
    };
    for (const auto& [name, field] : members) {
        auto value = integralMember(object, name);
        if (!value) {
            return std::nullopt;
        }
        panel.*field = *value;
    }
    return panel;
}

PanelGeometry PanelGeometry::fromScreen(const platform::ScreenInfo& screen) {
    PanelGeometry panel;
    // All three values are needed for the exact pixel path; if one is zero or negative, the frame
    // in points is used instead.
    if (screen.pixelWidth > 0 && screen.pixelHeight > 0 && screen.desktopScale > 0) {
        // The sender's monitor is then pixel for pixel the receiver's panel, whatever the desktop's
        // fractional scale: 2880 × 1800 at 1.5 becomes 1440 × 900 pt @2x, not a resampled picture.
        const bool halves = screen.pixelWidth % 2 == 0 && screen.pixelHeight % 2 == 0 &&
                            screen.pixelWidth / 2 >= minimumWidth && screen.pixelHeight / 2 >= minimumHeight;
        // Scale 2 needs both a desktop scale of at least 1.5 and a picture that halves well. A
        // 1366 × 768 screen at 2 would become 683 × 384, below the minimum height, so it stays
        // 1366 × 768 at scale 1.
        panel.scale = std::llround(screen.desktopScale) >= 2 && halves ? 2 : 1;
        // Exact division: scale 2 is chosen only when both pixel counts are even.
        panel.width = screen.pixelWidth / panel.scale;
        panel.height = screen.pixelHeight / panel.scale;
    } else {
        panel.width = std::llround(screen.frameWidth);
        panel.height = std::llround(screen.frameHeight);
        panel.scale = std::llround(screen.backingScale) >= 2 ? 2 : 1;
    }
    // Rounded up, so that a fractional inset such as 37.2 is covered whole, as 38.
    panel.notchHeight = static_cast<std::int64_t>(std::ceil(screen.topSafeAreaInset));
    // Without a display identifier the physical sizes are not used, even if they are positive.
    bool hasReport = screen.displayIdentifier.has_value();
    // Scale, width and height must be set by now, as the estimate multiplies them: 1440 points at
    // scale 2 give 288 mm.
    panel.widthMillimeters =
        millimeters(screen.physicalWidthMillimeters, hasReport, panel.scale, panel.width);
    panel.heightMillimeters =
        millimeters(screen.physicalHeightMillimeters, hasReport, panel.scale, panel.height);
    // Rates below 60, including 0, are raised to 60; higher ones are kept.
    panel.refreshRate = std::max<std::int64_t>(screen.maximumFramesPerSecond, 60);
    return panel;
}

std::optional<platform::ScreenInfo> builtInScreen(const platform::Screens& screens) {
    std::vector<platform::ScreenInfo> all = screens.screens();
    for (const platform::ScreenInfo& screen : all) {
        // The built-in flag counts only together with an identifier. A screen lacking one can
        // still be returned by the fallbacks below.
        if (screen.displayIdentifier && screen.isBuiltIn) {
            return screen;
        }
    }
    if (auto main = screens.mainScreen()) {
        return main;
    }
    if (!all.empty()) {
        return all.front();
    }
    return std::nullopt;
}

} // namespace orvane::link
