/*
 * Checks how a panel's geometry is measured from screen data, carried as a TXT record or as JSON,
 * and turned into visible heights and titles. The constant fallback panel is the base for most
 * record and JSON tests: they copy its serialized form, change one entry and expect either a full
 * geometry or an empty optional. The two forms differ in strictness, since the TXT reader enforces
 * ranges while the JSON reader only demands seven integral members. The measuring tests build
 * screen descriptions with a small helper, and one table feeds its results back through the TXT
 * reader to tie both halves together. The tests share no mutable state, so they can run in any
 * order.
 */
#include "link/PanelGeometry.h"

#include "fakes/FakeScreens.h"
#include "platform/ScreenInfo.h"
#include "platform/Screens.h"
#include "sender/DisplayShape.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace orvane::sender {
using link::builtInScreen;
using link::defaultReceiverPanel;
using link::PanelGeometry;
using link::TXTDictionary;
namespace {

// -- data model and shapes ----------------------------------------------------------------

TEST(PanelGeometry, FallbackGeometryAndVisibleHeights) {
    const PanelGeometry& panel = defaultReceiverPanel;
    // The initializer order is width, height, scale, notch height, width and height in
    // millimeters, refresh rate. Every brace list in these tests relies on it, so reordering the
    // members would silently change what the tables mean.
    EXPECT_EQ(panel, (PanelGeometry{1728, 1117, 2, 37, 346, 223, 120}));
    EXPECT_EQ(visibleHeight(panel, DisplayShape::fullPanel), 1117);
    // Below the notch, the visible height is the panel height minus the notch: 1117 - 37 = 1080.
    // These are points, not yet multiplied by the scale.
    EXPECT_EQ(visibleHeight(panel, DisplayShape::belowNotch), 1080);
}

TEST(DisplayShape, RawValuesBothWays) {
    // This must be an ASSERT, because the next two lines index into the list and would read past
    // its end if it were shorter.
    ASSERT_EQ(DisplayShape::allCases.size(), 2u);
    EXPECT_EQ(DisplayShape::allCases[0], DisplayShape::fullPanel);
    EXPECT_EQ(DisplayShape::allCases[1], DisplayShape::belowNotch);
    EXPECT_EQ(DisplayShape(DisplayShape::fullPanel).rawValue(), "fullPanel");
    EXPECT_EQ(DisplayShape(DisplayShape::belowNotch).rawValue(), "belowNotch");

    // An empty expected value means the raw string must be refused. Matching is exact: a different
    // case, a trailing space or a mere prefix does not count.
    struct Case {
        std::string raw;
        std::optional<DisplayShape::Case> expected;
    };
    const Case cases[] = {
        {"fullPanel", DisplayShape::fullPanel},
        {"belowNotch", DisplayShape::belowNotch},
        {"FullPanel", std::nullopt},
        {"fullPanel ", std::nullopt},
        {"", std::nullopt},
        {"below", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        auto shape = DisplayShape::fromRaw(c.raw);
        // Stopping here on a mismatch keeps the dereference of the expected value below valid,
        // since both optionals are then known to be filled or empty together.
        ASSERT_EQ(shape.has_value(), c.expected.has_value());
        if (shape) {
            EXPECT_EQ(*shape, *c.expected);
        }
    }
}

TEST(DisplayShape, Titles) {
    struct Case {
        PanelGeometry panel;
        DisplayShape shape;
        std::string title;
    };
    // A panel at scale 1 without a notch: both shapes then have the same size, 1920 by 1200, and
    // their titles differ only in the wording.
    const PanelGeometry single{1920, 1200, 1, 0, 518, 324, 60};
    const Case cases[] = {
        {defaultReceiverPanel, DisplayShape::fullPanel, "Full screen (3456 \u00D7 2234)"},
        {defaultReceiverPanel, DisplayShape::belowNotch, "Below the notch (3456 \u00D7 2160)"},
        {single, DisplayShape::fullPanel, "Full screen (1920 \u00D7 1200)"},
        {single, DisplayShape::belowNotch, "Below the notch (1920 \u00D7 1200)"},
    };
    // Titles show pixels, so points are multiplied by the scale: 1728 * 2 = 3456 wide, 1117 * 2 =
    // 2234 high, and (1117 - 37) * 2 = 2160 below the notch.
    for (const Case& c : cases) {
        EXPECT_EQ(c.shape.title(c.panel), c.title);
    }
    // The separator is space, U+00D7 in UTF-8, space.
    EXPECT_NE(DisplayShape(DisplayShape::fullPanel).title(defaultReceiverPanel).find(" \xC3\x97 "),
              std::string::npos);
}

// -- TXT form -----------------------------------------------------------------------------

TEST(PanelGeometryTXT, RecordOfTheFallbackGeometry) {
    // The whole dictionary is compared, so an additional key in the written record fails the test
    // just as a missing one does. Values are plain decimal strings, and "v" carries the version,
    // which has no counterpart in the geometry.
    TXTDictionary expected{{"v", "1"},  {"w", "1728"},  {"h", "1117"},  {"s", "2"},
                           {"n", "37"}, {"mmw", "346"}, {"mmh", "223"}, {"hz", "120"}};
    EXPECT_EQ(defaultReceiverPanel.txtRecord(), expected);
    // Comparing the optional directly with a geometry makes a refused record fail the expectation
    // instead of dereferencing an empty optional.
    EXPECT_EQ(PanelGeometry::fromTXTRecord(defaultReceiverPanel.txtRecord()), defaultReceiverPanel);
}

TEST(PanelGeometryTXT, ChecksTable) {
    const TXTDictionary valid = defaultReceiverPanel.txtRecord();
    // Each row alters one key of an otherwise valid record, so a refusal can only come from that
    // key. The rows sit on both sides of the limits: 640 to 8192 for the width, 24 to 240 for the
    // refresh rate, scale 1 or 2, and a notch below a quarter of the height.
    struct Case {
        std::string what;
        std::string key;
        std::optional<std::string> value; // none removes the key
        bool accepted;
    };
    // Some limits depend on a second key. With the height at 1117, a quarter is 279, so a notch of
    // 278 passes and 279 does not. With the height lowered to 480, a quarter is 120 and the
    // unchanged notch of 37 still fits.
    const Case cases[] = {
        {"version 2", "v", "2", false},
        {"version 01", "v", "01", false},
        {"version with a space", "v", " 1", false},
        {"no version", "v", std::nullopt, false},
        {"width 639", "w", "639", false},
        {"width 640", "w", "640", true},
        {"width 8192", "w", "8192", true},
        {"width 8193", "w", "8193", false},
        {"width with a leading plus", "w", "+1728", true},
        {"width negative", "w", "-1728", false},
        {"width with a trailing space", "w", "1728 ", false},
        {"width with a leading space", "w", " 1728", false},
        {"width with a space inside", "w", "17 28", false},
        {"width plus alone", "w", "+", false},
        {"width plus minus", "w", "+-1728", false},
        {"width empty", "w", "", false},
        {"width in exponent form", "w", "1.7e3", false},
        {"width hexadecimal", "w", "0x6c0", false},
        {"width beyond 64 bits", "w", "99999999999999999999", false},
        {"no width", "w", std::nullopt, false},
        {"height 479", "h", "479", false},
        {"height 480 with the notch below a quarter", "h", "480", true},
        {"height 8193", "h", "8193", false},
        {"no height", "h", std::nullopt, false},
        {"scale 0", "s", "0", false},
        {"scale 1", "s", "1", true},
        {"scale 3", "s", "3", false},
        {"no scale", "s", std::nullopt, false},
        {"notch 0", "n", "0", true},
        {"notch just below a quarter", "n", "278", true},
        {"notch a quarter of the height", "n", "279", false},
        {"notch negative", "n", "-1", false},
        {"no notch", "n", std::nullopt, false},
        {"physical width 0", "mmw", "0", false},
        {"physical width 1", "mmw", "1", true},
        {"no physical width", "mmw", std::nullopt, false},
        {"physical height 0", "mmh", "0", false},
        {"no physical height", "mmh", std::nullopt, false},
        {"refresh 23", "hz", "23", false},
        {"refresh 24", "hz", "24", true},
        {"refresh 240", "hz", "240", true},
        {"refresh 241", "hz", "241", false},
        {"no refresh", "hz", std::nullopt, false},
        {"an extra key", "extra", "anything", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TXTDictionary txt = valid;
        if (c.value) {
            // Assignment replaces an existing key and also adds a new one, which the row with the
            // extra key needs.
            txt[c.key] = *c.value;
        } else {
            txt.erase(c.key);
        }
        auto panel = PanelGeometry::fromTXTRecord(txt);
        ASSERT_EQ(panel.has_value(), c.accepted);
        if (panel) {
            // The expected geometry is the fallback with just the altered member replaced. Keys
            // without a branch here, such as the extra one, must leave the result equal to the
            // fallback.
            PanelGeometry expected = defaultReceiverPanel;
            if (c.key == "w") {
                // Only accepted rows get this far, so the conversion cannot throw on the malformed
                // texts. It also takes a leading plus, as the reader does: "+1728" gives 1728.
                expected.width = std::stoll(*c.value);
            } else if (c.key == "h") {
                expected.height = std::stoll(*c.value);
            } else if (c.key == "s") {
                expected.scale = std::stoll(*c.value);
            } else if (c.key == "n") {
                expected.notchHeight = std::stoll(*c.value);
            } else if (c.key == "mmw") {
                expected.widthMillimeters = std::stoll(*c.value);
            } else if (c.key == "hz") {
                expected.refreshRate = std::stoll(*c.value);
            }
            EXPECT_EQ(*panel, expected);
        }
    }
}

TEST(PanelGeometryTXT, NotchLimitUsesIntegerDivisionOfTheHeight) {
    // 1003 / 4 is 250 in integer arithmetic: 250 is refused although 250 < 250.75.
    TXTDictionary txt = defaultReceiverPanel.txtRecord();
    txt["h"] = "1003";
    txt["n"] = "250";
    EXPECT_FALSE(PanelGeometry::fromTXTRecord(txt));
    // The height is still 1003, so 249 is the largest notch that passes.
    txt["n"] = "249";
    EXPECT_TRUE(PanelGeometry::fromTXTRecord(txt));
}

TEST(PanelGeometryTXT, RoundTripsGeometriesInRange) {
    // The second and third panels sit on the edges of the accepted ranges. The largest notch for a
    // height of 8192 is 2047, one below 8192 / 4 = 2048.
    const PanelGeometry panels[] = {
        defaultReceiverPanel,
        {640, 480, 1, 0, 1, 1, 24},
        {8192, 8192, 2, 2047, 9999, 9999, 240},
        {1512, 982, 2, 32, 302, 196, 60},
    };
    for (const PanelGeometry& panel : panels) {
        EXPECT_EQ(PanelGeometry::fromTXTRecord(panel.txtRecord()), panel);
    }
}

// -- JSON form ----------------------------------------------------------------------------

TEST(PanelGeometryJSON, RoundTripHasExactlyTheSevenMembers) {
    std::string text = defaultReceiverPanel.toJSON();
    nlohmann::json object = nlohmann::json::parse(text);
    // Parsed objects are compared rather than text, so member order and spacing in the output are
    // free, while an extra, missing or renamed member fails.
    EXPECT_EQ(object, nlohmann::json::parse(R"({"width":1728,"height":1117,"scale":2,"notchHeight":37,
        "widthMillimeters":346,"heightMillimeters":223,"refreshRate":120})"));
    EXPECT_EQ(PanelGeometry::fromJSON(text), defaultReceiverPanel);

    // No range checks on the stored copy.
    PanelGeometry odd{-5, 0, 7, 100000, 0, -1, 1000};
    EXPECT_EQ(PanelGeometry::fromJSON(odd.toJSON()), odd);
}

TEST(PanelGeometryJSON, DecodesAnyMemberOrderAndIgnoresOtherMembers) {
    auto panel = PanelGeometry::fromJSON(R"({"refreshRate": 60, "extra": "x", "heightMillimeters": 196,
        "widthMillimeters": 302, "notchHeight": 32, "scale": 2, "height": 982, "width": 1512.0})");
    // The width is written as 1512.0: a floating-point number with no fraction counts as integral
    // and is accepted.
    EXPECT_EQ(panel, (PanelGeometry{1512, 982, 2, 32, 302, 196, 60}));
}

TEST(PanelGeometryJSON, RefusesMissingOrNonIntegralMembers) {
    const char* names[] = {
        "width", "height", "scale", "notchHeight", "widthMillimeters", "heightMillimeters", "refreshRate"};
    const nlohmann::json valid = nlohmann::json::parse(defaultReceiverPanel.toJSON());
    // Each value is valid JSON but not usable as a member. The last two are whole numbers that do
    // not fit a signed 64-bit integer: 1e30 is far too large, and 18446744073709551615 is the
    // unsigned 64-bit maximum, which must not wrap to -1.
    const nlohmann::json bad[] = {
        1728.5,
        "1728",
        true,
        nullptr,
        nlohmann::json::array({1728}),
        nlohmann::json::object(),
        1e30,
        18446744073709551615ull,
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // Each check starts from a fresh copy of the valid object, so exactly one member is wrong
        // at a time and every member is shown to be required.
        nlohmann::json missing = valid;
        missing.erase(name);
        EXPECT_FALSE(PanelGeometry::fromJSON(missing.dump()));
        for (const nlohmann::json& value : bad) {
            SCOPED_TRACE(value.dump());
            nlohmann::json changed = valid;
            changed[name] = value;
            EXPECT_FALSE(PanelGeometry::fromJSON(changed.dump()));
        }
    }
}

TEST(PanelGeometryJSON, RefusesTextThatIsNotAnObject) {
    // Covers empty text, valid JSON of other types, truncated objects and bytes that are not
    // UTF-8. Parse errors must come back as an empty optional, not as an exception.
    const char* texts[] = {"", "[]", "1728", "null", "{", R"({"width":1728,)", "\xff\xfe"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(PanelGeometry::fromJSON(text));
    }
}

// -- measuring the receiver's panel --------------------------------------------------------

platform::ScreenInfo screen(double width, double height, double scale) {
    // Sets only the frame, scale and refresh rate. The remaining members keep their defaults, and
    // the tests rely on those meaning no identifier, no physical size, no notch inset and no pixel
    // size, so that measuring falls back to the frame.
    platform::ScreenInfo info;
    info.frameWidth = width;
    info.frameHeight = height;
    info.backingScale = scale;
    info.maximumFramesPerSecond = 120;
    return info;
}

TEST(PanelGeometryFromScreen, MeasuringTable) {
    struct Case {
        std::string what;
        platform::ScreenInfo screen;
        PanelGeometry expected;
    };
    // Takes the screen by value, so each row changes its own copy and the shared base screen stays
    // untouched.
    auto with = [](platform::ScreenInfo info, auto change) {
        change(info);
        return info;
    };
    const platform::ScreenInfo air = screen(1512, 982, 2);
    // Without a usable reported size, millimeters are pixels times 0.1: 1512 * 2 * 0.1 = 302.4
    // gives 302, and 982 * 2 * 0.1 = 196.4 gives 196. The fallback works per axis, so a reported
    // width of 300 combines with a derived height of 196. Rates below 60 become 60, while the
    // scale ends up as 1 or 2.
    const Case cases[] = {
        {"no physical size, no identifier: 254 ppi", air, {1512, 982, 2, 0, 302, 196, 120}},
        {"identifier but size not reported: 254 ppi",
         with(air, [](auto& s) { s.displayIdentifier = 1; }),
         {1512, 982, 2, 0, 302, 196, 120}},
        {"reported physical size is rounded",
         with(air,
              [](auto& s) {
                  s.displayIdentifier = 1;
                  s.physicalWidthMillimeters = 344.5;
                  s.physicalHeightMillimeters = 222.4;
              }),
         {1512, 982, 2, 0, 345, 222, 120}},
        {"only the width reported",
         with(air,
              [](auto& s) {
                  s.displayIdentifier = 1;
                  s.physicalWidthMillimeters = 300;
              }),
         {1512, 982, 2, 0, 300, 196, 120}},
        {"a size without identifier is not used",
         with(air,
              [](auto& s) {
                  s.physicalWidthMillimeters = 300;
                  s.physicalHeightMillimeters = 200;
              }),
         {1512, 982, 2, 0, 302, 196, 120}},
        {"59 fps becomes 60",
         with(air, [](auto& s) { s.maximumFramesPerSecond = 59; }),
         {1512, 982, 2, 0, 302, 196, 60}},
        {"no rate becomes 60",
         with(air, [](auto& s) { s.maximumFramesPerSecond = 0; }),
         {1512, 982, 2, 0, 302, 196, 60}},
        {"144 fps stays",
         with(air, [](auto& s) { s.maximumFramesPerSecond = 144; }),
         {1512, 982, 2, 0, 302, 196, 144}},
        {"notch inset rounds up",
         with(air, [](auto& s) { s.topSafeAreaInset = 32.1; }),
         {1512, 982, 2, 33, 302, 196, 120}},
        {"whole notch inset stays",
         with(air, [](auto& s) { s.topSafeAreaInset = 32; }),
         {1512, 982, 2, 32, 302, 196, 120}},
        {"points round halves away from zero", screen(1511.5, 981.49, 2), {1512, 981, 2, 0, 302, 196, 120}},
        {"scale 1.5 rounds to 2", screen(1512, 982, 1.5), {1512, 982, 2, 0, 302, 196, 120}},
        {"scale 1.49 is 1", screen(1512, 982, 1.49), {1512, 982, 1, 0, 151, 98, 120}},
        {"scale 3 is 2", screen(1512, 982, 3), {1512, 982, 2, 0, 302, 196, 120}},
        // 90.5 and 98.5 exactly: the factor must be 0.1 itself, not 25.4 / 254 computed in doubles
        // (which is just below 0.1 and would give 90 and 98).
        {"254 ppi halves round up", screen(905, 985, 1), {905, 985, 1, 0, 91, 99, 120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PanelGeometry::fromScreen(c.screen), c.expected);
    }
}

// The same panel as each layout and scale of the desktop reports it: the frame and backing scale
// are whatever the toolkit says (GNOME's physical layout gives 2880 × 1800 "points" at 2, its
// logical layout 1440 × 900 at 2, or 1920 × 1200 at 2 for 150 %), the pixel size and the desktop's
// scale decide. The panel is always the pixels exactly.
TEST(PanelGeometryFromScreen, PixelSizeAndDesktopScaleDecide) {
    // The frame and backing scale are set to what the toolkit might report, and the expected
    // result shows when they are ignored. They count only if the pixel size or the desktop scale
    // is zero.
    struct Case {
        std::string what;
        double frameWidth, frameHeight, backingScale;
        std::int64_t pixelWidth, pixelHeight;
        double desktopScale;
        PanelGeometry expected;
    };
    // Dividing by 2 happens only if it loses nothing and leaves an allowed size. 2880 × 1800
    // becomes 1440 × 900, but 3366 × 2101 stays at scale 1 because 2101 is odd, and so does 1280 ×
    // 800 because a height of 400 is under the minimum of 480. The last row uses the frame, so
    // 2880 * 2 * 0.1 gives 576 mm.
    const Case cases[] = {
        {"physical layout, scale 2", 2880, 1800, 2, 2880, 1800, 2, {1440, 900, 2, 0, 288, 180, 60}},
        {"logical layout, scale 2", 1440, 900, 2, 2880, 1800, 2, {1440, 900, 2, 0, 288, 180, 60}},
        {"logical layout, 150 %", 1920, 1200, 2, 2880, 1800, 1.5, {1440, 900, 2, 0, 288, 180, 60}},
        {"125 % is drawn at 1", 2304, 1440, 2, 2880, 1800, 1.25, {2880, 1800, 1, 0, 288, 180, 60}},
        {"175 % is drawn at 2", 1646, 1029, 2, 2880, 1800, 1.75, {1440, 900, 2, 0, 288, 180, 60}},
        {"scale 1", 1920, 1080, 1, 1920, 1080, 1, {1920, 1080, 1, 0, 192, 108, 60}},
        {"scale 3 is drawn at 2", 1280, 720, 3, 3840, 2160, 3, {1920, 1080, 2, 0, 384, 216, 60}},
        {"an odd pixel height stays whole at 1",
         1683,
         1051,
         2,
         3366,
         2101,
         2,
         {3366, 2101, 1, 0, 337, 210, 60}},
        {"halves smaller than a receiver may be: 1",
         640,
         400,
         2,
         1280,
         800,
         2,
         {1280, 800, 1, 0, 128, 80, 60}},
        {"no pixel size: the frame", 1440, 900, 2, 0, 0, 2, {1440, 900, 2, 0, 288, 180, 60}},
        {"no desktop scale: the frame", 2880, 1800, 2, 2880, 1800, 0, {2880, 1800, 2, 0, 576, 360, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::ScreenInfo info = screen(c.frameWidth, c.frameHeight, c.backingScale);
        info.maximumFramesPerSecond = 60;
        info.pixelWidth = c.pixelWidth;
        info.pixelHeight = c.pixelHeight;
        info.desktopScale = c.desktopScale;
        const PanelGeometry panel = PanelGeometry::fromScreen(info);
        EXPECT_EQ(panel, c.expected);
        // Ties measuring to the record's limits: whatever is measured here must also pass the
        // range checks of the TXT reader.
        EXPECT_TRUE(PanelGeometry::fromTXTRecord(panel.txtRecord())) << "a receiver could not advertise it";
    }
    // A reported physical size is used as it is.
    platform::ScreenInfo reported = screen(2880, 1800, 2);
    reported.pixelWidth = 2880;
    reported.pixelHeight = 1800;
    reported.desktopScale = 2;
    reported.displayIdentifier = 1;
    reported.physicalWidthMillimeters = 302;
    reported.physicalHeightMillimeters = 189;
    // The derived size would have been 288 by 180 mm, so 302 by 189 proves that the reported one
    // wins. The rate is 120 here because the helper's value was not overridden.
    EXPECT_EQ(PanelGeometry::fromScreen(reported), (PanelGeometry{1440, 900, 2, 0, 302, 189, 120}));
}

TEST(PanelGeometryFromScreen, BuiltInScreenChoice) {
    auto display = [](double width, std::optional<std::uint32_t> id, bool builtIn) {
        // The height and scale are the same for all screens, so the width, identifier and built-in
        // flag tell them apart in the comparison below.
        platform::ScreenInfo info = screen(width, 1000, 1);
        info.displayIdentifier = id;
        info.isBuiltIn = builtIn;
        return info;
    };
    const platform::ScreenInfo external = display(2560, 1, false);
    const platform::ScreenInfo laptop = display(1512, 2, true);
    const platform::ScreenInfo secondLaptop = display(1728, 3, true);
    const platform::ScreenInfo builtInWithoutIdentifier = display(1440, std::nullopt, true);

    struct Case {
        std::string what;
        std::vector<platform::ScreenInfo> list;
        std::optional<platform::ScreenInfo> main;
        std::optional<platform::ScreenInfo> expected;
    };
    // A built-in screen is picked only if it has an identifier, and the first such one in the list
    // wins. That requirement does not apply to the fallbacks: the main screen is taken even
    // without an identifier and ahead of the first in the list. With neither a main screen nor a
    // list, the result is empty.
    const Case cases[] = {
        {"first built-in in list order", {external, laptop, secondLaptop}, external, laptop},
        {"screen without identifier is skipped",
         {builtInWithoutIdentifier, secondLaptop},
         external,
         secondLaptop},
        {"no built-in: the main screen",
         {external, builtInWithoutIdentifier},
         builtInWithoutIdentifier,
         builtInWithoutIdentifier},
        {"no built-in, no main: the first", {external, builtInWithoutIdentifier}, std::nullopt, external},
        {"no screens at all", {}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fake for each row keeps the list and main screen of one case from leaking into the
        // next.
        fakes::FakeScreens screens;
        screens.list = c.list;
        screens.main = c.main;
        EXPECT_EQ(builtInScreen(screens), c.expected);
    }
}

} // namespace
} // namespace orvane::sender
