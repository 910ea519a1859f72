#pragma once

#include "platform/ScreenInfo.h"
#include "platform/Screens.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::link {

// Text keys to text values, as carried in a DNS-SD TXT record.
using TXTDictionary = std::map<std::string, std::string>;

// The receiver's built-in panel. Sizes are in points unless named otherwise.
struct PanelGeometry {
    std::int64_t width = 0;
    std::int64_t height = 0; // full panel, notch area included
    std::int64_t scale = 0;  // pixels per point, 1 or 2
    std::int64_t notchHeight = 0;
    std::int64_t widthMillimeters = 0;
    std::int64_t heightMillimeters = 0;
    std::int64_t refreshRate = 0; // Hz

    bool operator==(const PanelGeometry&) const = default;

    // The smallest panel a receiver may advertise, in points.
    static constexpr std::int64_t minimumWidth = 640;
    static constexpr std::int64_t minimumHeight = 480;

    // The eight entries the receiver advertises ("v", "w", "h", "s", "n", "mmw", "mmh", "hz").
    TXTDictionary txtRecord() const;
    // None unless every entry is present, well formed and in range; extra keys are ignored.
    static std::optional<PanelGeometry> fromTXTRecord(const TXTDictionary& txt);

    // The stored copy: a JSON object with the seven fields as integer members.
    std::string toJSON() const;
    // None when the bytes are not a JSON object or a member is missing or not an integral number.
    static std::optional<PanelGeometry> fromJSON(std::string_view bytes);

    // Measures a screen (receiver side). With the screen's pixel size and the desktop's scale
    // known, the panel is that many pixels exactly, at the nearest scale a panel may have (1 or 2;
    // halves go up) whose points are whole and no smaller than a receiver may advertise; else the
    // frame in points at the backing scale, rounded.
    static PanelGeometry fromScreen(const platform::ScreenInfo& screen);
};

// Used until a receiver has been seen, and whenever the stored copy cannot be decoded.
inline constexpr PanelGeometry defaultReceiverPanel{
    .width = 1728,
    .height = 1117,
    .scale = 2,
    .notchHeight = 37,
    .widthMillimeters = 346,
    .heightMillimeters = 223,
    .refreshRate = 120,
};

// The screen whose panel the receiver advertises: the first built-in one, else the main
// screen, else the first screen; none when the system lists no screen.
std::optional<platform::ScreenInfo> builtInScreen(const platform::Screens& screens);

} // namespace orvane::link
