#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvane::ui {

// The release feed and what a check against it found.
//
// The feed is one JSON object, fetched from the URL in the "updateFeedURL" user default:
//   {"version": "0.2.0", "url": "https://example.org/orvane_0.2.0_amd64.deb", "notes": "What changed"}
// "version" (dotted decimal numbers) and "url" (where the release is: an https address, or
// http on this computer for tests) are required, "notes" (plain text) is optional; other members
// are ignored.
struct UpdateCheck {
    struct Feed {
        std::string version;
        std::string url;
        std::string notes;
        bool operator==(const Feed&) const = default;
    };
    enum class Kind { upToDate, available, failed };

    Kind kind = Kind::failed;
    std::string current; // this program's version
    Feed feed;           // upToDate and available
    std::string message; // failed: why

    // The feed from its text, or why it is not one.
    static std::variant<Feed, std::string> parse(std::string_view text);
    // Whether url may be handed to the desktop to open: https, or http to a loopback host.
    static bool downloadable(std::string_view url);
    // -1, 0 or 1 as `a` is older than, the same as or newer than `b`; none when either is not
    // a dotted decimal version. Missing parts count as 0 (1.2 equals 1.2.0).
    static std::optional<int> compareVersions(std::string_view a, std::string_view b);
    // What a feed says to a program of version `current`.
    static UpdateCheck judge(std::string current, std::string_view feedText);
};

} // namespace orvane::ui
