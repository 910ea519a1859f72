/*
 * Exercises stored settings on two levels. The tests on the in-memory store show typed reads and
 * how long observers are called. The file tests work on Contents, which keeps typed values apart
 * from others, the JSON text of members that fit no type. There parse and serialize convert
 * between Contents and text, read reports trouble in its result, and write puts a new file in
 * place of the old one or throws. Tests that touch the disk take a folder from freshFolder and
 * remove it as their last step.
 */
#include "fakes/TestFiles.h"
#include "platform/DefaultsFile.h"
#include "platform/MemoryDefaults.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::platform {
namespace {

using Value = Defaults::Value;
using Bytes = Defaults::Bytes;

std::filesystem::path freshFolder() {
    return fakes::freshFolder("orvane-defaults");
}

// Replaces what the file held. The stream is a temporary, so it is flushed and closed before the
// function returns and the next read sees the whole text.
void writeText(const std::filesystem::path& path, const std::string& text) {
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
        // Each has_value adds 0 or 1, so the sum is the number of types the key answers to. A sum
        // of 2 for "b" would mean that the boolean could also be read as, say, an integer.
        int types = defaults.boolean(key).has_value() + defaults.integer(key).has_value() +
                    defaults.text(key).has_value() + defaults.bytes(key).has_value();
        EXPECT_EQ(types, std::string(key) == "absent" ? 0 : 1);
    }
    // flag folds an absent key and a value of another type into false, while boolean keeps both
    // apart from a stored false by giving no value.
    EXPECT_FALSE(defaults.flag("absent"));
    EXPECT_FALSE(defaults.flag("i")) << "a plain boolean read of an integer is false";
    defaults.remove("b");
    EXPECT_FALSE(defaults.value("b").has_value());
}

TEST(DefaultsTest, ObserversHearEveryWriteUntilTheirObservationEnds) {
    MemoryDefaults defaults;
    int first = 0;
    int second = 0;
    // The returned observation is the registration itself: calls stop when it is destroyed, so it
    // must be held for as long as they are wanted.
    auto observation = defaults.observe([&] { ++first; });
    {
        auto other = defaults.observe([&] { ++second; });
        defaults.setBoolean("a", true);
    }
    defaults.setBoolean("a", false);
    // The first observer sees both writes to "a"; the second sees just the one made inside its
    // scope.
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1);

    // An observer that ends another observer's observation: the other is not called any more.
    Defaults::Observation victim;
    int victimCalls = 0;
    // Assigning an empty Observation ends the one held in victim. The killer is registered first,
    // and the expected count of 0 needs it to run before the victim and the round already under
    // way to skip the ended observer. victim is declared before killer, so it is still alive
    // whenever this callback can run.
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
    // ORVANE_CONFIG_HOME names the settings folder itself, while the other two variables get an
    // "orvane" folder below them. An empty value counts as unset, and a relative XDG_CONFIG_HOME
    // is passed over in favour of HOME.
    const Case cases[] = {
        {"/tmp/own", "/tmp/xdg", "/home/u", "/tmp/own/defaults.json"},
        {nullptr, "/tmp/xdg", "/home/u", "/tmp/xdg/orvane/defaults.json"},
        {"", "/tmp/xdg", "/home/u", "/tmp/xdg/orvane/defaults.json"},
        {nullptr, nullptr, "/home/u", "/home/u/.config/orvane/defaults.json"},
        {nullptr, "relative/xdg", "/home/u", "/home/u/.config/orvane/defaults.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.string());
        // Every case fixes all three variables, so the environment the tests are started from
        // cannot decide a result.
        fakes::ScopedEnv orvane("ORVANE_CONFIG_HOME", c.orvane);
        fakes::ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        fakes::ScopedEnv home("HOME", c.home);
        EXPECT_EQ(DefaultsFile::location(), c.expected);
    }
}

TEST(DefaultsFileTest, EveryTypeSurvivesTheFileForm) {
    DefaultsFile::Contents contents;
    // in_place_type names the stored type outright, so it does not depend on how a literal would
    // convert.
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
            // The largest sum is 251 + 4 = 255, so the cast loses nothing. The first two bytes,
            // 251 and 252, encode to the base64 digits 62 and 63, the last two of the alphabet,
            // which a run of small bytes would not reach.
            bytes.push_back(static_cast<std::uint8_t>(251 + i));
        }
        contents.values.emplace("bytes" + std::to_string(n), Value(std::in_place_type<Bytes>, bytes));
    }
    EXPECT_EQ(DefaultsFile::parse(DefaultsFile::serialize(contents)), contents);
}

TEST(DefaultsFileTest, MembersOfOtherFormsReadAsAbsentAndAreKept) {
    // Each odd member misses a type for its own reason: 20.5 is no integer, 18446744073709551615
    // is 2^64 - 1 and does not fit a signed 64-bit integer, and an object with "base64" counts as
    // bytes only if its text decodes. "AAE=" does, to the bytes 0 and 1.
    auto contents = DefaultsFile::parse(R"({"smoothMotionFloorMillis": 20.5, "list": [1, 2], "none": null,
        "odd": {"base64": "not base64!"}, "huge": 18446744073709551615, "twenty": 20, "b": {"base64": "AAE="}})");
    EXPECT_THAT(contents.values, ::testing::SizeIs(2));
    EXPECT_EQ(contents.values.at("twenty"), Value(std::in_place_type<std::int64_t>, 20));
    EXPECT_EQ(contents.values.at("b"), Value(std::in_place_type<Bytes>, Bytes{0, 1}));
    EXPECT_THAT(contents.others, ::testing::SizeIs(5));
    // others holds the JSON text of a member, which serialize puts back, so a load followed by a
    // save does not drop settings that have no matching type.
    auto again = DefaultsFile::parse(DefaultsFile::serialize(contents));
    EXPECT_EQ(again, contents);
    EXPECT_EQ(again.others.at("smoothMotionFloorMillis"), "20.5");
}

TEST(DefaultsFileTest, ReadingTellsMissingFromBadFiles) {
    auto folder = freshFolder();
    // A missing file is not a problem: exists is false and no reason is given, so a caller can
    // tell it from a damaged one.
    auto missing = DefaultsFile::read(folder / "defaults.json");
    EXPECT_FALSE(missing.exists);
    EXPECT_FALSE(missing.problem);

    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {{"torn", R"({"smoothMotion": tr)"},
                          {"empty", ""},
                          {"not an object", "[true]"},
                          {"garbage", "\x01\x02"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(folder / "defaults.json", c.text);
        auto result = DefaultsFile::read(folder / "defaults.json");
        EXPECT_TRUE(result.exists);
        // An assertion rather than an expectation, because the next line dereferences the reason.
        ASSERT_TRUE(result.problem);
        EXPECT_FALSE(result.problem->empty());
        // A bad file yields nothing at all, not the members read before the error.
        EXPECT_EQ(result.contents, DefaultsFile::Contents{});
    }
    // A folder at the path exists but cannot be read as a file, so it must count as a problem and
    // not as missing.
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
    // The hard link keeps the first file reachable after the path has been given to another one.
    // Had write changed the file in place, "receiver" would show through the link too.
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
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("defaults.json", "old-link"))
        << "no temporary file left";
    // folder is the nested one, so its parent is the folder that freshFolder made.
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
    writeText(blocked / "inside", "x");
    // rename does not put a file over a folder, so the write fails at its last step, when the
    // temporary already exists. The listing below shows that it is removed in that case as well.
    EXPECT_THROW(DefaultsFile::write(blocked, contents), std::system_error);
    EXPECT_EQ(DefaultsFile::read(path).contents, contents);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("defaults.json", "blocked.json"));
    std::filesystem::remove_all(folder);
}

// nested(2) gives {"deep": [[]], "role": "sender"}. The object is a level of its own, so
// nested(63) holds 64 levels and nested(65) holds 66. "role" comes after the brackets, so finding
// it shows that the reader got past them.
std::string nested(int depth) {
    return "{\"deep\": " + std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']') + ", \"role\": \"sender\"}";
}

// Reads a file that may block (a FIFO) on another thread; a read still waiting after the limit
// is released by opening the FIFO's other end, and counts as a failure.
DefaultsFile::ReadResult readWithin(const std::filesystem::path& path, std::chrono::seconds limit) {
    // The async policy forces a thread of its own; a deferred task would not start before get, and
    // the wait could not measure it. The path is copied into the task.
    auto reading = std::async(std::launch::async, [path] { return DefaultsFile::read(path); });
    if (reading.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << path << ": the read blocked";
        // A reader blocked in opening the FIFO goes on once a writer appears, and closing this end
        // then gives it the end of the file, so get below can return. O_NONBLOCK makes this open
        // fail instead of blocking when no reader is there.
        int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    return reading.get();
}

TEST(DefaultsFileTest, HostileFilesAreRefusedQuicklyWithTheReason) {
    auto folder = freshFolder();
    writeText(folder / "real.json", R"({"role": "receiver"})");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        std::string problem; // empty: read as a good file with "role"
        // Marks a text that breaks off too early, as the torn case does; the files refused for
        // depth, size or kind expect false.
        bool mayBeUnfinished = false;
    };
    const Case cases[] = {
        {"nested 60000 levels", [](auto& p) { writeText(p, nested(60000)); }, "nests deeper than 64 levels"},
        {"nested 65 levels", [](auto& p) { writeText(p, nested(65)); }, "nests deeper than 64 levels"},
        {"nested 63 levels is kept", [](auto& p) { writeText(p, nested(63)); }, ""},
        {"brackets inside strings do not count",
         [](auto& p) {
             // The text holds 100 opening brackets and then an escaped quote inside one string.
             // The depth count must pass over the brackets, and the escaped quote must not end the
             // string.
             writeText(p, "{\"x\": \"" + std::string(100, '[') + "\\\"\", \"role\": \"sender\"}");
         },
         ""},
        {"2 MiB",
         [](auto& p) {
             // 2 << 20 is 2,097,152 bytes of padding alone, twice the limit named in the expected
             // reason.
             writeText(p, "{\"role\": \"sender\", \"pad\": \"" + std::string(2 << 20, 'x') + "\"}");
         },
         "larger than 1 MiB"},
        {"link to /dev/zero", [](auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
         "not a regular file"},
        {"link to a FIFO", [&](auto& p) { std::filesystem::create_symlink(folder / "fifo", p); },
         "not a regular file"},
        {"link to nothing", [&](auto& p) { std::filesystem::create_symlink(folder / "gone", p); },
         "symbolic link to nothing"},
        {"link to a regular file is followed",
         [&](auto& p) { std::filesystem::create_symlink(folder / "real.json", p); }, ""},
        {"torn", [](auto& p) { writeText(p, R"({"role": "sen)"); }, "parse error", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = folder / "defaults.json";
        // remove deletes a link itself and not what it points to, so real.json and the FIFO stay
        // for the later cases. It also accepts a path that does not exist, as in the first round.
        std::filesystem::remove(path);
        c.make(path);
        auto result = readWithin(path, std::chrono::seconds(5));
        EXPECT_TRUE(result.exists);
        if (c.problem.empty()) {
            // The streamed reason is evaluated only when the expectation fails, which is just when
            // there is one to dereference.
            EXPECT_FALSE(result.problem) << *result.problem;
            EXPECT_TRUE(result.contents.values.contains("role"));
        } else {
            ASSERT_TRUE(result.problem);
            EXPECT_THAT(*result.problem, ::testing::HasSubstr(c.problem));
            EXPECT_EQ(result.mayBeUnfinished, c.mayBeUnfinished);
            EXPECT_EQ(result.contents, DefaultsFile::Contents{});
        }
    }
    // parse refuses deep nesting by throwing, where read hands the reason back in its result.
    EXPECT_THROW(DefaultsFile::parse(nested(100)), std::runtime_error);
    std::filesystem::remove_all(folder);
}

TEST(DefaultsFileTest, ARewriteKeepsTheLinkAndThePermissions) {
    auto folder = freshFolder();
    std::filesystem::create_directory(folder / "kept");
    auto real = folder / "kept" / "settings.json";
    writeText(real, R"({"role": "sender"})");
    // chmod sets the mode exactly, whereas a mode given at creation is cut by the umask.
    ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
    auto link = folder / "defaults.json";
    std::filesystem::create_symlink(real, link);
    DefaultsFile::Contents contents;
    contents.values.emplace("role", Value(std::in_place_type<std::string>, "receiver"));
    // Writing through the link must change its target and leave the link in place; a rename onto
    // the link's own path would turn it into a plain file.
    DefaultsFile::write(link, contents);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(DefaultsFile::read(real).contents, contents);
    struct stat status {};
    ASSERT_EQ(::stat(real.c_str(), &status), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also carries.
    EXPECT_EQ(status.st_mode & 07777, 0600U);

    // A link to anything but a regular file (here a FIFO) is replaced, never followed.
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    auto device = folder / "device.json";
    std::filesystem::create_symlink(folder / "fifo", device);
    DefaultsFile::write(device, contents);
    EXPECT_FALSE(std::filesystem::is_symlink(device));
    EXPECT_EQ(DefaultsFile::read(device).contents, contents);
    EXPECT_TRUE(std::filesystem::is_fifo(folder / "fifo"));

    auto plain = folder / "plain.json";
    writeText(plain, "{}");
    // A mode other than the 0600 above, so that a fixed mode in write could not pass both checks.
    ASSERT_EQ(::chmod(plain.c_str(), 0640), 0);
    DefaultsFile::write(plain, contents);
    ASSERT_EQ(::stat(plain.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640U);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "kept"),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file left beside the target";
    std::filesystem::remove_all(folder);
}

TEST(DefaultsFileTest, TemporariesOfWritersThatNoLongerRunAreRemoved) {
    auto folder = freshFolder();
    auto path = folder / "defaults.json";
    // The child exits at once and is waited for, which leaves a process number that no longer
    // runs. Without the wait it would stay a zombie, and its number would still be taken. _exit
    // skips the exit handlers and stream buffers copied from the test process.
    pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const auto gone = ".defaults.json.tmp-" + std::to_string(child) + "-3";
    const auto running = ".defaults.json.tmp-" + std::to_string(::getppid()) + "-0";
    const auto own = ".defaults.json.tmp-" + std::to_string(::getpid()) + "-0";
    // The number after "tmp-" is the writer's process. Files of the running parent and of this
    // process must stay, and so must ".other.tmp-1-1", which belongs to another file name, and the
    // settings file itself.
    for (const auto& name :
         {gone, running, own, std::string(".other.tmp-1-1"), std::string("defaults.json")}) {
        writeText(folder / name, std::string(4096, 'x'));
    }
    EXPECT_EQ(DefaultsFile::removeStaleTemporaries(path), 1);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_THAT(names, ::testing::UnorderedElementsAre(running, own, ".other.tmp-1-1", "defaults.json"));
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace orvane::platform
