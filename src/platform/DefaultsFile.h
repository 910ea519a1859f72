#pragma once

#include "platform/Defaults.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::platform {

// The file form of the user-defaults store, without Qt, so that command-line tools can read the
// application's settings (UserDefaultsStore in platform/qt is the live store over the same file).
//
// The file is one JSON object: booleans, integers and strings as themselves, bytes as
// {"base64": "..."}. Members of any other form (fractions, arrays, null, ...) read as absent
// but are kept, unchanged, when the file is written again.
//
// To read the shared settings from a tool:
//     MemoryDefaults defaults(DefaultsFile::read(DefaultsFile::location()).contents.values);
//     auto settings = settings::SharedSettingsStore::load(defaults);
class DefaultsFile {
public:
    struct Contents {
        Defaults::Values values;
        std::map<std::string, std::string, std::less<>> others; // key -> the member's JSON text
        bool operator==(const Contents&) const = default;
    };

    struct ReadResult {
        Contents contents;                  // empty unless the file was read and parsed
        bool exists = false;                // false when there is no file (not a problem)
        std::optional<std::string> problem; // why an existing file could not be used
        // The problem may be a writer's unfinished work (text that does not parse, a failed read)
        // rather than a file that is bad for good (not a regular file, too large, too deep).
        bool mayBeUnfinished = false;
    };

    // A settings file holds a few dozen short members; these bound what a hostile or broken file
    // can cost (memory, time, and the stack of the recursive writer).
    static constexpr std::size_t maximumBytes = 1024 * 1024;
    static constexpr int maximumDepth = 64;

    // $ORVANE_CONFIG_HOME/defaults.json when that variable is set, else
    // $XDG_CONFIG_HOME/orvane/defaults.json (an absolute XDG_CONFIG_HOME), else
    // ~/.config/orvane/defaults.json.
    static std::filesystem::path location();

    // Throws std::runtime_error, whose what() tells the reason, when text is not a JSON object.
    static Contents parse(std::string_view text);
    static std::string serialize(const Contents& contents);

    // Throws std::runtime_error when text nests arrays and objects deeper than maximumDepth
    // (or is larger than maximumBytes); parse() checks this first.
    static void checkBounds(std::string_view text);

    // Reads and parses the file. Never throws: a missing file gives empty contents; an unreadable
    // or malformed one gives empty contents and the reason in problem. Only a regular file (or a
    // symbolic link to one) is opened, and never in a way that could block; anything else, and a
    // file larger than maximumBytes, is refused with the reason.
    static ReadResult read(const std::filesystem::path& path);

    // Replaces the file atomically: the text goes to a new file in the same folder, which is
    // flushed to disk and then renamed over the old one, so a reader or a crash sees either the
    // old or the new file, never a torn one. A symbolic link is kept: its target is replaced.
    // The replaced file's permissions are kept. Creates missing folders. Throws std::system_error.
    static void write(const std::filesystem::path& path, const Contents& contents);

    // Removes the temporary files that a write of path by a process that no longer runs left
    // behind (killed during the write). Returns how many were removed.
    static int removeStaleTemporaries(const std::filesystem::path& path);
};

} // namespace orvane::platform
