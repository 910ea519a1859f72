/*
 * Checks how StoredDefaults reads a defaults.json from disk, both from a path it is given and from
 * the folder named by ORVANE_CONFIG_HOME. The tests write real files into a fresh folder,
 * construct the object and compare its settings, its problem and one further key. A file that
 * can't be used gives the default settings together with a problem.
 */
#include "settings/StoredDefaults.h"

#include "fakes/TestFiles.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace orvane::settings {
namespace {

// The file as a program finds it: missing, written by the application, or spoilt.
TEST(StoredDefaultsTest, ReadsTheSharedSettingsAndOtherKeysOrSaysWhyNot) {
    const std::filesystem::path folder = fakes::freshFolder("orvane-stored-defaults");
    // A missing file is no problem, and neither are odd values: 3 is no boolean and 21 is no floor
    // choice, so both read as defaults. Only text that isn't a JSON object is reported.
    struct Case {
        const char* name;
        std::optional<std::string> text; // none: no file
        link::SharedSettings settings;
        bool problem;
        std::optional<std::string> bridgeInterface;
    };
    const Case cases[] = {
        {"no file", std::nullopt, {}, false, std::nullopt},
        {"written",
         R"({"showsStatistics": true, "smoothMotion": false, "fixedRefreshRate": false,
             "smoothMotionFloorMillis": 30, "bridgeInterface": "veth7"})",
         {.showsStatistics = true,
          .smoothMotion = false,
          .fixedRefreshRate = false,
          .smoothMotionFloorMillis = 30},
         false,
         "veth7"},
        {"values out of range read as their defaults",
         R"({"smoothMotion": 3, "smoothMotionFloorMillis": 21})",
         {},
         false,
         std::nullopt},
        {"malformed", "{\"smoothMotion\": fals", {}, true, std::nullopt},
        {"not an object", "[1, 2]", {}, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = folder / "defaults.json";
        // The cases share one path, so a file left by the case before must go first.
        std::filesystem::remove(file);
        if (c.text) {
            // The temporary stream is closed at the end of this statement, so the text is on disk
            // before StoredDefaults reads it.
            std::ofstream(file) << *c.text;
        }
        const StoredDefaults stored(file);
        EXPECT_EQ(stored.sharedSettings(), c.settings);
        EXPECT_EQ(stored.problem().has_value(), c.problem);
        const auto interface = stored.defaults().value("bridgeInterface");
        EXPECT_EQ(interface ? std::optional<std::string>(std::get<std::string>(*interface)) : std::nullopt,
                  c.bridgeInterface);
    }
    std::filesystem::remove_all(folder);
}

TEST(StoredDefaultsTest, TheApplicationsFileIsTheOneOfTheConfigFolder) {
    const std::filesystem::path folder = fakes::freshFolder("orvane-stored-home");
    // Must be set before StoredDefaults is constructed without a path.
    const fakes::ScopedEnv home("ORVANE_CONFIG_HOME", folder.c_str());
    std::ofstream(folder / "defaults.json") << R"({"smoothMotionFloorMillis": 10})";
    EXPECT_EQ(StoredDefaults().sharedSettings().smoothMotionFloorMillis, 10);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace orvane::settings
