/*
 * Checks a typed key-value store held in memory and the JSON file form of the same values. The
 * in-memory tests write through the typed setters, read back through the getters and count the
 * calls that observers get. The file tests build a Contents, whose values are typed and whose
 * others keep JSON members of different forms, send it through serialize and parse or through
 * write and read, and compare the result with what went in. Tests that touch the disk work in a
 * folder from freshFolder and remove it as their last step.
 */
#include "fakes/TestFiles.h"
#include "platform/DefaultsFile.h"
#include "platform/MemoryDefaults.h"

#include <cstdlib>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::platform {
namespace {

using Value = Defaults::Value;
using Bytes = Defaults::Bytes;

std::filesystem::path freshFolder() {
    return fakes::freshFolder("orvane-defaults");
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file, so a read on the next line sees the whole text. Opening it this way also truncates, so
    // each call replaces the earlier content.
    std::ofstream(path, std::ios::binary) << text;
}

TEST(DefaultsTest, TypedReadsGiveAValueOnlyForItsOwnType) {
    MemoryDefaults defaults;
    defaults.setBoolean("b", true);
    defaults.setInteger("i", -7);
    defaults.setText("t", "sender");
    defaults.setBytes("y", Bytes{0, 255, 10});
    EXPECT_EQ(defaults.boolean("b"), true);
    EXPECT_EQ(defaults.integer("i"), -7);
    EXPECT_EQ(defaults.text("t"), "sender");
    EXPECT_EQ(defaults.bytes("y"), (Bytes{0, 255, 10}));
    for (const char* key : {"b", "i", "t", "y", "absent"}) {
        SCOPED_TRACE(key);
        // Each has_value counts as 0 or 1, so the sum is the number of types the key answers to.
        // For "i" it is 0 + 1 + 0 + 0 = 1; a getter that converted between types would push it to
        // 2.
        int types = defaults.boolean(key).has_value() + defaults.integer(key).has_value() +
                    defaults.text(key).has_value() + defaults.bytes(key).has_value();
        // The key is a char pointer, so it is made a string first; comparing it directly would
        // compare addresses, not text.
        EXPECT_EQ(types, std::string(key) == "absent" ? 0 : 1);
    }
    EXPECT_FALSE(defaults.flag("absent"));
    EXPECT_FALSE(defaults.flag("i")) << "a plain boolean read of an integer is false";
    defaults.remove("b");
    EXPECT_FALSE(defaults.value("b").has_value());
}

TEST(DefaultsTest, ObserversHearEveryWriteUntilTheirObservationEnds) {
    MemoryDefaults defaults;
    int first = 0;
    int second = 0;
    // The returned object has to be kept, since the observer is heard just as long as it lives.
    auto observation = defaults.observe([&] { ++first; });
    {
        // This observation ends at the closing brace, so it hears the first write and not the
        // second, while the outer one hears both.
        auto other = defaults.observe([&] { ++second; });
        defaults.setBoolean("a", true);
    }
    defaults.setBoolean("a", false);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1);

    // An observer that ends another observer's observation: the other is not called any more.
    Defaults::Observation victim;
    int victimCalls = 0;
    // The killer is registered before the victim's observation exists, so a store that calls
    // observers in the order of registration reaches the killer first. It must then notice that
    // the victim has gone, even if it walks over a list copied before the first call.
    auto killer = defaults.observe([&] { victim = Defaults::Observation(); });
    victim = defaults.observe([&] { ++victimCalls; });
    defaults.setInteger("x", 1);
    EXPECT_EQ(victimCalls, 0);
}

TEST(DefaultsFileTest, LocationFollowsTheEnvironment) {
    struct Case {
        const char* orvane;
        const char* xdg;
        const char* home;
        std::filesystem::path expected;
    };
    // ORVANE_CONFIG_HOME comes first and is used as it stands, then XDG_CONFIG_HOME with orvane
    // below it, then .config/orvane below HOME. An empty variable counts as unset, and a relative
    // XDG path is passed over, so "relative/xdg" ends at /home/u/.config/orvane/defaults.json.
    const Case cases[] = {
        {"/tmp/own", "/tmp/xdg", "/home/u", "/tmp/own/defaults.json"},
        {nullptr, "/tmp/xdg", "/home/u", "/tmp/xdg/orvane/defaults.json"},
        {"", "/tmp/xdg", "/home/u", "/tmp/xdg/orvane/defaults.json"},
        {nullptr, nullptr, "/home/u", "/home/u/.config/orvane/defaults.json"},
        {nullptr, "relative/xdg", "/home/u", "/home/u/.config/orvane/defaults.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.string());
        fakes::ScopedEnv orvane("ORVANE_CONFIG_HOME", c.orvane);
        fakes::ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        fakes::ScopedEnv home("HOME", c.home);
        EXPECT_EQ(DefaultsFile::location(), c.expected);
    }
}

TEST(DefaultsFileTest, EveryTypeSurvivesTheFileForm) {
    DefaultsFile::Contents contents;
    // Naming the type with in_place_type leaves no room for an implicit conversion, such as a char
    // pointer turning into a bool. The two integer limits need all 64 bits, so a detour through a
    // double would change them.
    contents.values = {
        {"yes", Value(std::in_place_type<bool>, true)},
        {"no", Value(std::in_place_type<bool>, false)},
        {"big", Value(std::in_place_type<std::int64_t>, std::numeric_limits<std::int64_t>::max())},
        {"small", Value(std::in_place_type<std::int64_t>, std::numeric_limits<std::int64_t>::min())},
        {"text", Value(std::in_place_type<std::string>, "Émile's \"desk\"\n")},
        {"empty", Value(std::in_place_type<std::string>, "")},
    };
    for (std::size_t n = 0; n <= 5; ++n) { // every base64 padding case
        Bytes bytes;
        for (std::size_t i = 0; i < n; ++i) {
            // The largest value is 251 + 4 = 255, reached when n is 5, so the cast loses nothing.
            bytes.push_back(static_cast<std::uint8_t>(251 + i));
        }
        contents.values.emplace("bytes" + std::to_string(n), Value(std::in_place_type<Bytes>, bytes));
    }
    EXPECT_EQ(DefaultsFile::parse(DefaultsFile::serialize(contents)), contents);
}

TEST(DefaultsFileTest, MembersOfOtherFormsReadAsAbsentAndAreKept) {
    auto contents = DefaultsFile::parse(R"({"smoothMotionFloorMillis": 20.5, "list": [1, 2], "none": null,
        "odd": {"base64": "not base64!"}, "huge": 18446744073709551615, "twenty": 20, "b": {"base64": "AAE="}})");
    // Just "twenty" and "b" have a form that maps to a type; "AAE=" decodes to the bytes 0 and 1.
    // The other five stay out of values: a fraction, a list, a null, an object whose base64 does
    // not decode, and 18446744073709551615, which is above the int64 maximum.
    EXPECT_THAT(contents.values, ::testing::SizeIs(2));
    EXPECT_EQ(contents.values.at("twenty"), Value(std::in_place_type<std::int64_t>, 20));
    EXPECT_EQ(contents.values.at("b"), Value(std::in_place_type<Bytes>, Bytes{0, 1}));
    EXPECT_THAT(contents.others, ::testing::SizeIs(5));
    auto again = DefaultsFile::parse(DefaultsFile::serialize(contents));
    EXPECT_EQ(again, contents);
    // Members in others are kept as JSON text, so the fraction comes back as it was written.
    EXPECT_EQ(again.others.at("smoothMotionFloorMillis"), "20.5");
}

TEST(DefaultsFileTest, ReadingTellsMissingFromBadFiles) {
    auto folder = freshFolder();
    auto missing = DefaultsFile::read(folder / "defaults.json");
    // A missing file is no problem, just an absence; a caller can tell it from a file that is
    // there but cannot be used.
    EXPECT_FALSE(missing.exists);
    EXPECT_FALSE(missing.problem);

    struct Case {
        const char* name;
        std::string text;
    };
    // A file of zero length belongs to the bad ones: it exists, yet it holds no JSON object.
    const Case cases[] = {{"torn", R"({"smoothMotion": tr)"},
                          {"empty", ""},
                          {"not an object", "[true]"},
                          {"garbage", "\x01\x02"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(folder / "defaults.json", c.text);
        auto result = DefaultsFile::read(folder / "defaults.json");
        EXPECT_TRUE(result.exists);
        // This has to be an ASSERT, because the next line dereferences the optional.
        ASSERT_TRUE(result.problem);
        EXPECT_FALSE(result.problem->empty());
        EXPECT_EQ(result.contents, DefaultsFile::Contents{});
    }
    // A folder under the file's name exists but cannot be read as a file, so it gives a problem
    // rather than counting as missing.
    std::filesystem::create_directory(folder / "folder.json");
    auto unreadable = DefaultsFile::read(folder / "folder.json");
    EXPECT_TRUE(unreadable.exists);
    EXPECT_TRUE(unreadable.problem);
    std::filesystem::remove_all(folder);
}

TEST(DefaultsFileTest, WritingReplacesTheFileInsteadOfRewritingIt) {
    auto folder = freshFolder() / "nested";
    auto path = folder / "defaults.json";
    DefaultsFile::Contents first;
    first.values.emplace("role", Value(std::in_place_type<std::string>, "sender"));
    DefaultsFile::write(path, first); // creates the missing folder
    auto before = fakes::contentsOf(path);
    // The link shares the inode of the first file. Writing into that file would change what the
    // link shows, whereas renaming a new file over the path leaves the link with the old content.
    std::filesystem::create_hard_link(path, folder / "old-link");

    DefaultsFile::Contents second;
    second.values.emplace("role", Value(std::in_place_type<std::string>, "receiver"));
    DefaultsFile::write(path, second);

    EXPECT_EQ(fakes::contentsOf(folder / "old-link"), before)
        << "the old file must be replaced, not written into";
    EXPECT_EQ(DefaultsFile::read(path).contents, second);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // The order of a directory iterator is unspecified, so the names are compared without regard
    // to order.
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("defaults.json", "old-link"))
        << "no temporary file left";
    // The folder is one level below the fresh one, so the parent has to go too.
    std::filesystem::remove_all(folder.parent_path());
}

TEST(DefaultsFileTest, AFailedWriteThrowsAndLeavesTheOldFile) {
    auto folder = freshFolder();
    auto path = folder / "defaults.json";
    DefaultsFile::Contents contents;
    contents.values.emplace("a", Value(std::in_place_type<bool>, true));
    DefaultsFile::write(path, contents);
    // A folder in the way of the rename makes the replacement fail.
    auto blocked = folder / "blocked.json";
    std::filesystem::create_directory(blocked);
    // With a file inside, the folder cannot be cleared away by a plain remove either, which would
    // succeed on an empty folder.
    writeText(blocked / "inside", "x");
    EXPECT_THROW(DefaultsFile::write(blocked, contents), std::system_error);
    EXPECT_EQ(DefaultsFile::read(path).contents, contents);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // The failed write must also clean up after itself: a leftover temporary file would show up as
    // a third name.
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("defaults.json", "blocked.json"));
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace orvane::platform
