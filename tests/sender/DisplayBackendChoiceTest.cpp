/*
 * Checks how one virtual display backend is picked from an ordered table of probes, what reason is
 * given and what is logged. FakeProbes stands in for the real probes: its table goes into choose,
 * which calls the probes as it needs them, and the result is read through name, reason and
 * logLine. The record of which probes were asked matters as much as the answer, because the tests
 * require that the search stops at the first usable backend.
 */
#include "sender/DisplayBackendChoice.h"

#include "platform/CapturingLogSink.h"

#include <gtest/gtest.h>
#include <map>
#include <stdexcept>

namespace orvane::sender {
namespace {

using platform::CapturingLogSink;
using platform::LogCategory;
using platform::LogLevel;

// The quotation marks are part of the value, since the expected reasons contain this text word for
// word.
constexpr const char* userDefault = "the user default \"virtualDisplayBackend\"";

// The four backends in their order; each fake reports what the case says and counts its calls.
struct FakeProbes {
    // The value is the reason a probe gives.
    std::map<std::string, std::optional<std::string>> unavailable; // a missing name is available
    std::vector<std::string> asked;
    bool throwing = false;

    // The probes capture this, so the FakeProbes object must stay in place for as long as the
    // table is used.
    std::vector<DisplayBackendProbe> table() {
        std::vector<DisplayBackendProbe> probes;
        for (const char* name : {"mutter", "output", "randr", "headless"}) {
            probes.push_back({name, [this, name]() -> std::optional<std::string> {
                                  // Noted before anything can throw or return, so a probe that
                                  // fails still counts as asked.
                                  asked.emplace_back(name);
                                  // Only the first backend throws, which leaves the later ones
                                  // free to be chosen.
                                  if (throwing && std::string(name) == "mutter") {
                                      throw std::runtime_error("the bus fell over");
                                  }
                                  const auto it = unavailable.find(name);
                                  return it == unavailable.end() ? std::nullopt : it->second;
                              }});
        }
        return probes;
    }
};

TEST(DisplayBackendChoice, TheNamedOneElseTheFirstThatCanBeHadElseTheLast) {
    struct Case {
        const char* name;
        std::map<std::string, std::optional<std::string>> unavailable;
        // Empty when nobody named a backend; then the table is searched in order.
        std::optional<std::string> named;
        // Where the name came from. It appears in the reason only when a name was given, whether
        // or not that name matches a backend.
        std::string namedBy;
        std::string chosen;
        std::string reason;
        // Compared in full and in order, so an extra probe call fails the case just as a missing
        // one does.
        std::vector<std::string> asked;
    };
    // In the X11 case mutter answers with a reason and output answers with none, so the search
    // ends there and randr is not asked. When all four give reasons, headless is chosen although
    // it reported "d". A matching name skips the search: only that backend is asked, and its
    // complaint is added to the reason without changing the choice.
    const Case cases[] = {
        {"all can be had: mutter, asking no other",
         {},
         std::nullopt,
         userDefault,
         "mutter",
         "the first that can be had here",
         {"mutter"}},
        {"an X11 session: an output with a free CRTC",
         {{"mutter", "not a Wayland session"}},
         std::nullopt,
         userDefault,
         "output",
         "the first that can be had here; mutter unavailable: not a Wayland session",
         {"mutter", "output"}},
        {"a plain X server: the RandR monitor",
         {{"mutter", "not a Wayland session"}, {"output", "no output of the X server :0 has a free CRTC"}},
         std::nullopt,
         userDefault,
         "randr",
         "the first that can be had here; mutter unavailable: not a Wayland session; output unavailable: no "
         "output "
         "of the X server :0 has a free CRTC",
         {"mutter", "output", "randr"}},
        {"another Wayland compositor: the private server",
         {{"mutter", "no org.gnome.Mutter.ScreenCast"}, {"output", "no X"}, {"randr", "no X"}},
         std::nullopt,
         userDefault,
         "headless",
         "the first that can be had here; mutter unavailable: no org.gnome.Mutter.ScreenCast; output "
         "unavailable: no "
         "X; randr unavailable: no X",
         {"mutter", "output", "randr", "headless"}},
        {"nothing can be had: the last is tried",
         {{"mutter", "a"}, {"output", "b"}, {"randr", "c"}, {"headless", "d"}},
         std::nullopt,
         userDefault,
         "headless",
         "none can be had here, so the last is tried; mutter unavailable: a; output unavailable: b; randr "
         "unavailable: c; headless unavailable: d",
         {"mutter", "output", "randr", "headless"}},
        {"the user default names one: only it is asked",
         {},
         "randr",
         userDefault,
         "randr",
         "named by the user default \"virtualDisplayBackend\"",
         {"randr"}},
        {"a named one that cannot be had is still the one",
         {{"mutter", "not built"}},
         "mutter",
         "--virtual-display",
         "mutter",
         "named by --virtual-display, though it reports: not built",
         {"mutter"}},
        {"a name that is no backend is set aside",
         {{"mutter", "not a Wayland session"}},
         "wobbly",
         userDefault,
         "output",
         "the user default \"virtualDisplayBackend\" names no backend (\"wobbly\"), so the first that can be "
         "had "
         "here; mutter unavailable: not a Wayland session",
         {"mutter", "output"}},
        {"names are exact",
         {},
         "Output",
         userDefault,
         "mutter",
         "the user default \"virtualDisplayBackend\" names no backend (\"Output\"), so the first that can be "
         "had "
         "here",
         {"mutter"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so the list of asked names starts empty.
        FakeProbes probes{c.unavailable, {}};
        const auto choice = DisplayBackendChoice::choose(probes.table(), c.named, c.namedBy);
        EXPECT_EQ(choice.name(), c.chosen);
        EXPECT_EQ(choice.reason(), c.reason);
        EXPECT_EQ(probes.asked, c.asked);
        // The log line is put together from the expected name and reason, which ties its format to
        // the two values checked above.
        EXPECT_EQ(choice.logLine(), "Virtual display backend: " + c.chosen + " (" + c.reason + ")");
    }
}

TEST(DisplayBackendChoice, AProbeThatThrowsCountsAsUnavailable) {
    FakeProbes probes;
    probes.throwing = true;
    // The exception's own text takes the place of a reported reason, and the search goes on to
    // output.
    const auto choice = DisplayBackendChoice::choose(probes.table(), std::nullopt, userDefault);
    EXPECT_EQ(choice.name(), "output");
    EXPECT_EQ(choice.reason(), "the first that can be had here; mutter unavailable: the bus fell over");
}

TEST(DisplayBackendChoice, AnEmptyTableChoosesNothing) {
    // A name is given here as well, yet the reason speaks of the empty table and not of an unknown
    // name.
    const auto choice = DisplayBackendChoice::choose({}, std::string("randr"), userDefault);
    EXPECT_EQ(choice.name(), "");
    EXPECT_EQ(choice.reason(), "no backend to choose from");
}

TEST(DisplayBackendChoice, TheChoiceIsLoggedInDisplay) {
    // Installed before the choice is made, so that anything choose logged by itself would be
    // captured too.
    auto log = CapturingLogSink::install();
    FakeProbes probes{{{"mutter", "not a Wayland session"}}, {}};
    DisplayBackendChoice::choose(probes.table(), std::nullopt, userDefault).log();
    // One entry in total means that choosing adds no line of its own to the one written by log.
    EXPECT_EQ(log->entries().size(), 1u);
    EXPECT_TRUE(
        log->contains(LogCategory::display, LogLevel::info,
                      "Virtual display backend: output (the first that can be had here; mutter unavailable: "
                      "not a Wayland session)"));
}

} // namespace
} // namespace orvane::sender
