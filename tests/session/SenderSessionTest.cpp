/*
 * Drives a SenderSession through start, bridge, browse, connection, display, capture, statistics
 * and timing, with its platforms faked and its sleeps on a clock that a test moves. World owns the
 * fakes and builds the session around callbacks into itself, so it must outlive the session. A
 * typical test starts the session and reports a bridge, which starts a browse and hands World the
 * names callback; names fed through that lead to a resolve and a connect. runUntil waits for an
 * expected state, while runFor gives an unwanted one real time to appear before it is ruled out.
 */
#include "session/SenderSession.h"

#include "fakes/FakeBrowse.h"
#include "fakes/FakeCapturePlatform.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeDefaults.h"
#include "fakes/FakeDisplayPlatform.h"
#include "fakes/LoopbackPair.h"
#include "link/TransportError.h"
#include "platform/CapturingLogSink.h"
#include "platform/qt/QtTestSupport.h"
#include "sender/VirtualDisplay.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>

namespace orvane::session {
namespace {

using namespace std::chrono_literals;
using fakes::FakeBrowse;
using fakes::FakeCapturePlatform;
using fakes::FakeDefaults;
using fakes::FakeDisplayPlatform;
using link::PanelGeometry;
using orvane::testing::runUntil;
using sender::DisplayShape;
using Status = SenderSession::Status;

// Differs from the default panel in the notch height alone, so a test using it shows that this one
// field is enough to make two panels different.
PanelGeometry otherPanel() {
    PanelGeometry p = link::defaultReceiverPanel;
    p.notchHeight = 32;
    return p;
}

// The session's world: fake display, capture, browse, resolve and connect, and a clock the test moves.
struct World {
    // The application object comes first because the session is a QObject whose work is driven by
    // the event loop. The three modes are those the tests' displays need: the default panel in
    // both shapes and the other panel in full.
    World() {
        orvane::testing::application();
        displays->modes = {FakeDisplayPlatform::modeFor(link::defaultReceiverPanel, DisplayShape::fullPanel),
                           FakeDisplayPlatform::modeFor(link::defaultReceiverPanel, DisplayShape::belowNotch),
                           FakeDisplayPlatform::modeFor(otherPanel(), DisplayShape::fullPanel)};
        // Gives each created display an ID of its own, starting at 6 because nextID is raised from
        // 5 before use. A replaced display can thus be told from a kept one.
        displays->onCreate = [this](const platform::TaskCancellation&) {
            displays->nextDisplayID = ++nextID;
        };
        // The IDs the capture fake knows. They match the first ten that onCreate hands out, so a
        // test that makes more than ten displays in one World has to extend this list.
        captures->displays = {6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    }

    // Builds a session on the current contents of defaults, so stored values must be preset before
    // the call. The callbacks hold a plain pointer to this World; tests declare the World before
    // the session so that it is destroyed after it.
    std::unique_ptr<SenderSession> make() {
        SenderSession::Platforms p;
        p.displays = displays;
        p.captures = [c = captures](const sender::DisplayConnection&) { return c; };
        // Records the interface index and keeps the names callback, replacing that of an earlier
        // browse. The stopped flag is cleared here, so once a new browse has begun it no longer
        // tells of the one before. The fake browse gets pointers to World's flags and to the
        // availability callback, which lets a test change them while the browse is running.
        p.browse = [this](std::uint32_t index, SenderSession::BrowseChange change) {
            browseIndexes.push_back(index);
            onBrowse = std::move(change);
            browseStopped = false;
            return std::make_unique<FakeBrowse>(&browseStopped, &browseAvailable, &onBrowseAvailability);
        };
        p.resolve = [this](std::string name, std::uint32_t, double, platform::CancellationToken) {
            return resolve(std::move(name));
        };
        p.connect = [this](const std::vector<link::SocketAddress>&, std::uint32_t index,
                           const link::HelloMessage& hello,
                           const platform::TaskCancellation&) -> std::shared_ptr<link::TCPStream> {
            // Tests read and change the same fields while the session may be connecting, hence the
            // lock.
            std::lock_guard lock(mutex);
            // Recorded before the refusal, so refused attempts count too. An empty hellos
            // therefore means that the session never got as far as connecting.
            connectIndexes.push_back(index);
            hellos.push_back(hello);
            if (refuseConnections) {
                throw link::TransportError::unresolvable("receiver");
            }
            fakes::LoopbackPair pair;
            // The receiver's end is kept so that the test decides when the connection ends, by
            // closing the last element.
            receiverEnds.push_back(pair.server);
            return pair.client;
        };
        // Pauses, removal waits and statistics ticks sleep on the fake clock. They end when a test
        // advances it, however much real time runFor lets pass.
        p.sleep = [this](platform::CancellationToken token, std::chrono::milliseconds d) {
            return clock.sleep(std::move(token), d);
        };
        p.reveal = [this](const std::filesystem::path& file) { revealed.push_back(file); };
        // Nothing is written; the fixed path only has to arrive at reveal unchanged.
        p.writeTiming = [](measurement::FrameTimingRecorder&) {
            return std::filesystem::path("/tmp/timing.csv");
        };
        return std::make_unique<SenderSession>(defaults, std::move(p));
    }

    // Takes the name by value because a coroutine's frame may outlive the caller's argument. A
    // name without an entry in txt resolves with an empty TXT record, which leaves the session on
    // the panel it has stored.
    platform::Task<discovery::ResolvedService> resolve(std::string name) {
        resolved.push_back(name);
        discovery::ResolvedService service;
        // Only a placeholder address: the connect fake ignores it and makes its own loopback pair.
        service.addresses = {link::SocketAddress::ipv4Loopback(47520)};
        if (auto it = txt.find(name); it != txt.end()) {
            service.txt = it->second;
        }
        co_return service;
    }

    // A connected session in bridge mode with the receivers given.
    void connect(SenderSession& s, std::vector<std::string> names) {
        // Works only for a session that is stopped and knows of no usable bridge, since it waits
        // for waitingForCable first. After a stop with the cable still in, a start goes on to
        // searching instead, and the wait here would fail.
        s.start();
        ASSERT_TRUE(runUntil([&] { return s.status() == Status::waitingForCable(); }));
        s.setBridge(discovery::BridgeState{"veth0", 4, true, {"10.0.0.1"}});
        // Reporting the bridge starts the browse within the call, so the callback must be there
        // already.
        ASSERT_TRUE(onBrowse);
        onBrowse(names);
        clock.advance(1s); // the first attempt found no names yet
        // Compares the kind only, because which of the names is connected to depends on the stored
        // preference.
        ASSERT_TRUE(runUntil([&] { return s.status().kind() == Status::Case::connected; }));
    }

    FakeDefaults defaults;
    std::shared_ptr<FakeDisplayPlatform> displays = std::make_shared<FakeDisplayPlatform>();
    std::shared_ptr<FakeCapturePlatform> captures = std::make_shared<FakeCapturePlatform>();
    // Raised before each use, so the first display gets 6.
    std::uint32_t nextID = 5;
    fakes::FakeClock clock;
    std::vector<std::uint32_t> browseIndexes;
    SenderSession::BrowseChange onBrowse;
    // Tells of the latest browse only; each new one clears it.
    bool browseStopped = false;
    bool browseAvailable = true; // avahi-daemon answers
    std::function<void(bool)> onBrowseAvailability;
    std::map<std::string, link::TXTDictionary> txt;
    std::vector<std::string> resolved;
    // Guards what the connect callback shares with the tests: refuseConnections, connectIndexes,
    // hellos and receiverEnds.
    std::mutex mutex;
    bool refuseConnections = false;
    std::vector<std::uint32_t> connectIndexes;
    std::vector<link::HelloMessage> hellos;
    std::vector<std::shared_ptr<link::TCPStream>> receiverEnds;
    std::vector<std::filesystem::path> revealed;
};

// Stored panels are JSON kept as raw bytes, not as text; this makes the form that defaults hold.
std::vector<std::uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Construction alone must read the stored shape and panel and fall back to the defaults, without
// an error, on a missing, mistyped, undecodable or out-of-range value. Nothing is started here.
TEST(SenderSessionConstruction, ReadsTheStoredChoices) {
    PanelGeometry stored = otherPanel();
    PanelGeometry zeroScale = stored;
    zeroScale.scale = 0;
    PanelGeometry wide = stored;
    wide.width = 9000;
    PanelGeometry flat = stored;
    flat.height = 0;
    PanelGeometry deepNotch = stored;
    deepNotch.notchHeight = stored.height - 1;
    PanelGeometry quarterNotch = stored;
    // The notch has to be smaller than a quarter of the height. With a height of 1000 this would
    // be 250, which is refused, and the next one 249, which is kept.
    quarterNotch.notchHeight = stored.height / 4;
    PanelGeometry widestNotch = stored;
    widestNotch.notchHeight = stored.height / 4 - 1;
    // An empty optional stands for a key that is not stored.
    struct Case {
        const char* name;
        std::optional<platform::Defaults::Value> shape;
        std::optional<platform::Defaults::Value> panel;
        DisplayShape expectedShape;
        PanelGeometry expectedPanel;
    } cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, DisplayShape::fullPanel, link::defaultReceiverPanel},
        {"belowNotch", std::string("belowNotch"), bytes(stored.toJSON()), DisplayShape::belowNotch, stored},
        {"another shape text", std::string("BelowNotch"), std::nullopt, DisplayShape::fullPanel,
         link::defaultReceiverPanel},
        {"shape of the wrong type", true, std::nullopt, DisplayShape::fullPanel, link::defaultReceiverPanel},
        {"undecodable panel", std::nullopt, bytes("{\"width\": 1}"), DisplayShape::fullPanel,
         link::defaultReceiverPanel},
        {"scale 0", std::nullopt, bytes(zeroScale.toJSON()), DisplayShape::fullPanel,
         link::defaultReceiverPanel},
        {"height 0", std::nullopt, bytes(flat.toJSON()), DisplayShape::fullPanel, link::defaultReceiverPanel},
        {"wider than advertised", std::nullopt, bytes(wide.toJSON()), DisplayShape::fullPanel,
         link::defaultReceiverPanel},
        {"notch of the height less one", std::nullopt, bytes(deepNotch.toJSON()), DisplayShape::fullPanel,
         link::defaultReceiverPanel},
        {"notch of a quarter of the height", std::nullopt, bytes(quarterNotch.toJSON()),
         DisplayShape::fullPanel, link::defaultReceiverPanel},
        {"notch just below a quarter", std::nullopt, bytes(widestNotch.toJSON()), DisplayShape::fullPanel,
         widestNotch},
    };
    // A new World for each case, so that no stored value carries over to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.defaults.preset(SenderSession::displayShapeKey, c.shape);
        w.defaults.preset(SenderSession::receiverPanelKey, c.panel);
        auto s = w.make();
        EXPECT_EQ(s->shape(), c.expectedShape);
        EXPECT_EQ(s->receiverPanel(), c.expectedPanel);
        EXPECT_EQ(s->preferredReceiver(), std::nullopt);
        // Reading the choices must not begin a run or claim a display.
        EXPECT_EQ(s->status(), Status::stopped());
        EXPECT_EQ(s->displayDescription(), "Off");
    }
}

TEST(SenderSessionStatus, StartsStoppedAndNamesItsCase) {
    EXPECT_EQ(Status(), Status::stopped());
    // The name is a C string, so it is compared by its characters and not by its address.
    EXPECT_STREQ(Status::waitingForCable().name(), "waitingForCable");
}

// Setting a value that is already set must neither signal nor count as a change. The choices are
// stored without the session having been started.
TEST(SenderSessionChoices, AreStoredAndSignalOnlyOnChange) {
    World w;
    auto s = w.make();
    int shapes = 0;
    int preferred = 0;
    QObject::connect(s.get(), &SenderSession::shapeChanged, [&] { ++shapes; });
    QObject::connect(s.get(), &SenderSession::preferredReceiverChanged, [&] { ++preferred; });
    s->setShape(DisplayShape::belowNotch);
    s->setShape(DisplayShape::belowNotch);
    s->setPreferredReceiver("Studio");
    s->setPreferredReceiver("Studio");
    EXPECT_EQ(shapes, 1);
    EXPECT_EQ(preferred, 1);
    EXPECT_EQ(w.defaults.text(SenderSession::displayShapeKey), "belowNotch");
    EXPECT_EQ(w.defaults.text(SenderSession::preferredReceiverKey), "Studio");
    // Clearing the preference removes the key rather than storing an empty text, so the next
    // session reads it as no preference.
    s->setPreferredReceiver(std::nullopt);
    EXPECT_FALSE(w.defaults.value(SenderSession::preferredReceiverKey).has_value());
}

// No monitor before a receiver is known: it would take windows and the pointer where nobody sees
// them. The first receiver being connected to gets one of the stored geometry and shape.
TEST(SenderSessionStart, MakesTheDisplayOnlyWhenAReceiverIsConnectedTo) {
    World w;
    auto log = platform::CapturingLogSink::install();
    // The shape that leaves out the notch gives a height different from the panel's, so the sizes
    // checked below show that the shape was applied and not just the panel.
    w.defaults.preset(SenderSession::displayShapeKey, std::string("belowNotch"));
    auto s = w.make();
    int statusChanges = 0;
    QObject::connect(s.get(), &SenderSession::statusChanged, [&] { ++statusChanges; });
    s->start();
    // Starting only sets this status; waitingForCable follows once the event loop runs, which is
    // why the next step has to wait.
    EXPECT_EQ(s->status(), Status::starting());
    s->start(); // while running: nothing
    ASSERT_TRUE(runUntil([&] { return s->status() == Status::waitingForCable(); }));
    // One change to starting and one to waitingForCable. The second start() added none.
    EXPECT_EQ(statusChanges, 2);
    // Gives a display made too early the time to appear before its absence is checked.
    orvane::testing::runFor(20ms);
    EXPECT_EQ(s->displayDescription(), "Off");
    EXPECT_EQ(s->displaySize(), std::nullopt);
    EXPECT_EQ(s->display(), nullptr);
    EXPECT_EQ(w.displays->liveDisplays, 0);

    // The bridge has no addresses yet is usable: being up is enough for the browse to start.
    s->setBridge(discovery::BridgeState{"veth0", 4, true, {}});
    orvane::testing::runFor(20ms);
    EXPECT_EQ(w.displays->liveDisplays, 0) << "made while nobody was browsed";
    w.onBrowse({"Desk"});
    ASSERT_TRUE(runUntil([&] { return s->status() == Status::connected("Desk"); }));
    EXPECT_TRUE(log->contains(platform::LogCategory::display, platform::LogLevel::info,
                              "Creating the virtual display for a 1728×1117 pt screen"));
    // The log line above names the whole 1117 pt screen, while the display is only 1080 pt high,
    // the part below the notch. At HiDPI each point is two pixels: 1728 × 2 = 3456 and 1080 × 2 =
    // 2160.
    EXPECT_EQ(s->displayDescription(), "1728 × 1080 HiDPI · 120 Hz");
    EXPECT_EQ(s->displaySize(), "3456 × 2160");
    EXPECT_EQ(s->refreshRate(), 120);
    EXPECT_TRUE(runUntil([&] { return w.displays->liveDisplays == 1; }));
    ASSERT_TRUE(w.captures->lastStream());
    // The capture and the hello must both carry the display's 2160 lines and not the panel's 2234,
    // or the receiver would be told of a picture other than the one sent.
    EXPECT_EQ(w.captures->lastStream()->configuration.height, 2160);
    EXPECT_EQ(w.hellos.back().height, 2160u);

    s->stop();
    EXPECT_EQ(s->status(), Status::stopped());
    EXPECT_EQ(s->displayDescription(), "Off");
    EXPECT_EQ(s->displaySize(), std::nullopt);
    // The texts above change within stop(), but the release of the display itself may need the
    // event loop, so it is waited for.
    EXPECT_TRUE(runUntil([&] { return w.displays->liveDisplays == 0; }));
    s->stop(); // while stopped: nothing
    EXPECT_EQ(s->status(), Status::stopped());
}

// A display that cannot be made: the refusal of the capture permission waits for the user; the
// others show as the last error and the next attempt tries again.
TEST(SenderSessionStart, DisplayFailuresShowWhenConnecting) {
    // A case without an error text is the refused permission, which shows as a status of its own;
    // the test branches on that.
    struct Case {
        const char* name;
        std::function<void(World&)> arrange;
        std::optional<std::string> lastError;
    } cases[] = {
        {"creation refused", [](World& w) { w.displays->refuseCreation = true; },
         "The desktop refused to create the virtual display"},
        {"no permission", [](World& w) { w.captures->allowed = false; }, std::nullopt},
        {"mode never offered", [](World& w) { w.displays->listedFromLook = 1000; },
         "The desktop did not offer the requested display mode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        c.arrange(w);
        auto s = w.make();
        s->start();
        ASSERT_TRUE(runUntil([&] { return s->status() == Status::waitingForCable(); }));
        s->setBridge(discovery::BridgeState{"veth0", 4, true, {}});
        w.onBrowse({"Desk"});
        if (!c.lastError) {
            ASSERT_TRUE(runUntil([&] { return s->status() == Status::needsPermission(); }));
            // The wait for the user's permission must not leave a monitor behind on the desktop.
            EXPECT_TRUE(runUntil([&] { return w.displays->liveDisplays == 0; }));
            // Exactly the pause after which the other failures try again, so a retry would show
            // here.
            w.clock.advance(1s);
            orvane::testing::runFor(20ms);
            EXPECT_EQ(s->status(), Status::needsPermission()); // no retry
            s->start();                                        // stays until a stop
            EXPECT_EQ(s->status(), Status::needsPermission());
        } else {
            ASSERT_TRUE(runUntil([&] { return s->lastError() == c.lastError; }));
            // The error stands beside the status and does not replace it: the session is still
            // trying this receiver.
            EXPECT_EQ(s->status(), Status::connecting("Desk"));
            // The display is made ready before the connection, so a failure there means that no
            // receiver has been contacted.
            EXPECT_TRUE(w.hellos.empty());
            // Read now instead of assumed, since the failed attempt may already have counted a
            // display.
            const auto generation = s->displayGeneration();
            w.clock.advance(1s);
            // Tried again: a new display, or the one whose mode never came, in the mode it has.
            ASSERT_TRUE(runUntil([&] {
                return s->displayGeneration() > generation || s->status() == Status::connected("Desk");
            })) << "no retry";
        }
    }
}

// A preferred name is taken if it is among those browsed; otherwise the first browsed name is.
// "Attic" is not there, so "Desk" is connected to, just as with no preference at all.
TEST(SenderSessionConnection, ChoosesThePreferredReceiverWhenBrowsed) {
    struct Case {
        std::optional<std::string> preferred;
        std::string chosen;
    } cases[] = {{"Studio", "Studio"}, {"Attic", "Desk"}, {std::nullopt, "Desk"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        World w;
        auto s = w.make();
        s->setPreferredReceiver(c.preferred);
        w.connect(*s, {"Desk", "Studio"});
        EXPECT_EQ(s->status(), Status::connected(c.chosen));
        EXPECT_EQ(s->preferredReceiver(), c.chosen); // what is in use is what is stored
        // The fallback is stored as well: after the second case "Attic" is gone from defaults and
        // "Desk" has taken its place.
        EXPECT_EQ(w.defaults.text(SenderSession::preferredReceiverKey), c.chosen);
        EXPECT_EQ(s->receivers(), (std::vector<std::string>{"Desk", "Studio"}));
        ASSERT_FALSE(w.connectIndexes.empty());
        // The index of the bridge given in connect(), passed through so that the connection uses
        // that interface.
        EXPECT_EQ(w.connectIndexes.back(), 4u);
        // The default panel in full: 1728 × 2 by 1117 × 2 pixels.
        EXPECT_EQ(w.hellos.back().width, 3456u);
        EXPECT_EQ(w.hellos.back().height, 2234u);
        EXPECT_EQ(s->lastError(), std::nullopt);
        s->stop();
    }
}

TEST(SenderSessionConnection, NoReceiverKeepsSearchingEverySecond) {
    World w;
    auto s = w.make();
    s->start();
    ASSERT_TRUE(runUntil([&] { return s->status() == Status::waitingForCable(); }));
    s->setBridge(discovery::BridgeState{"veth0", 4, true, {}});
    EXPECT_EQ(s->status(), Status::searching());
    for (int i = 0; i < 3; ++i) {
        // Advanced in single seconds with the event loop run in between, so that the search can
        // reach its next pause before the clock moves again.
        w.clock.advance(1s);
        orvane::testing::runFor(20ms);
    }
    EXPECT_EQ(s->status(), Status::searching());
    // With no names there is nothing to resolve, so each round must end before that step.
    EXPECT_TRUE(w.resolved.empty());
    s->stop();
}

TEST(SenderSessionConnection, ReceiversBrowsedDuringThePauseEndItAtOnce) {
    World w;
    auto s = w.make();
    s->start();
    ASSERT_TRUE(runUntil([&] { return s->status() == Status::waitingForCable(); }));
    s->setBridge(discovery::BridgeState{"veth0", 4, true, {}});
    orvane::testing::runFor(20ms); // the first attempt finds nobody and pauses
    EXPECT_EQ(s->status(), Status::searching());
    // The clock is not advanced from here on; the connection can only come from the names cutting
    // the pause short.
    w.onBrowse({"Desk"});
    ASSERT_TRUE(runUntil([&] { return s->status() == Status::connected("Desk"); })); // the clock stood still
    // After a failed connection the pause is the whole second.
    w.refuseConnections = true;
    w.receiverEnds.back()->close();
    ASSERT_TRUE(runUntil([&] { return s->lastError().has_value(); }));
    // Counted after the failure has shown, so that a later attempt can be told from those already
    // made.
    const auto attempts = w.connectIndexes.size();
    w.onBrowse({"Desk", "Studio"});
    // New names must not shorten this pause, or each browse update would cause another attempt at
    // a receiver that has just failed.
    orvane::testing::runFor(50ms);
    EXPECT_EQ(w.connectIndexes.size(), attempts);
}

// A new evaluation shows in one of two ways: another index starts a second browse, while a lost
// link or bridge stops the first without starting another. A change of addresses does neither, so
// the running browse is left alone.
TEST(SenderSessionBridge, OnlyNameIndexOrUsabilityChangesReevaluate) {
    const discovery::BridgeState up{"veth0", 4, true, {"10.0.0.1"}};
    struct Case {
        const char* name;
        std::optional<discovery::BridgeState> next;
        bool reevaluates;
        Status status;
    } cases[] = {
        {"addresses only", discovery::BridgeState{"veth0", 4, true, {"10.0.0.2"}}, false,
         Status::searching()},
        {"link down", discovery::BridgeState{"veth0", 4, false, {}}, true, Status::waitingForCable()},
        {"another index", discovery::BridgeState{"veth0", 5, true, {}}, true, Status::searching()},
        {"no bridge", std::nullopt, true, Status::waitingForCable()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        auto s = w.make();
        s->start();
        ASSERT_TRUE(runUntil([&] { return s->status() == Status::waitingForCable(); }));
        s->setBridge(up);
        // Makes sure that exactly one browse has started, since the check below reads a larger
        // count as a new evaluation.
        ASSERT_EQ(w.browseIndexes.size(), 1u);
        s->setBridge(c.next);
        EXPECT_EQ(w.browseIndexes.size() > 1 || w.browseStopped, c.reevaluates);
        EXPECT_EQ(s->status(), c.status);
        s->stop();
    }
    // Link flips on interface index 0 change nothing either.
    World w;
    auto s = w.make();
    s->start();
    ASSERT_TRUE(runUntil([&] { return s->status() == Status::waitingForCable(); }));
    // Linux gives no interface the index 0, so there is nothing to browse on; the status stays at
    // waitingForCable even when the link is reported up.
    s->setBridge(discovery::BridgeState{"veth0", 0, false, {}});
    s->setBridge(discovery::BridgeState{"veth0", 0, true, {}});
    EXPECT_TRUE(w.browseIndexes.empty());
    EXPECT_EQ(s->status(), Status::waitingForCable());
}

TEST(SenderSessionConnection, AnotherPanelResizesTheDisplayBeforeConnecting) {
    World w;
    auto log = platform::CapturingLogSink::install();
    // Only "Desk" advertises a panel. "Studio" resolves without a TXT record, so the first
    // connection uses the stored one.
    w.txt["Desk"] = otherPanel().txtRecord();
    auto s = w.make();
    w.connect(*s, {"Studio"}); // the stored panel
    // Kept to show later that the resize made a new display instead of altering this one.
    const auto firstID = s->display()->displayID();
    w.onBrowse({"Desk"});
    s->setPreferredReceiver("Desk"); // chosen while connected: the session goes over to it at once
    ASSERT_TRUE(runUntil([&] { return s->status() == Status::connected("Desk"); }));
    // The size in points is the same as before, as only the notch differs; comparing sizes alone
    // would have missed this change.
    EXPECT_TRUE(log->contains(platform::LogCategory::display, platform::LogLevel::info,
                              "Resizing the virtual display for a 1728×1117 pt screen"));
    EXPECT_EQ(s->receiverPanel(), otherPanel());
    // The advertised panel is stored, so the next start already begins with it.
    EXPECT_EQ(w.defaults.bytes(SenderSession::receiverPanelKey), bytes(otherPanel().toJSON()));
    EXPECT_NE(s->display()->displayID(), firstID);
    EXPECT_EQ(s->display()->panel(), otherPanel());
    // The old display has to go once the new one is there, or the desktop would keep two monitors.
    EXPECT_TRUE(runUntil([&] { return w.displays->liveDisplays == 1; }));
    EXPECT_EQ(s->displayGeneration(), 2u);

    // The same geometry again: no further resize.
    w.receiverEnds.back()->close();
    ASSERT_TRUE(runUntil([&] { return s->status() == Status::searching(); }));
    // A lost connection is tried again after a pause of one second, and the clock has to be moved
    // past it.
    w.clock.advance(1s);
    ASSERT_TRUE(runUntil([&] { return s->status() == Status::connected("Desk"); }));
    EXPECT_EQ(s->displayGeneration(), 2u);
}

TEST(SenderSessionConnection, AFailedAttemptShowsItsErrorAndRetriesASecondLater) {
    World w;
    w.refuseConnections = true;
    auto log = platform::CapturingLogSink::install();
    auto s = w.make();
    s->start();
    ASSERT_TRUE(runUntil([&] { return s->status() == Status::waitingForCable(); }));
    s->setBridge(discovery::BridgeState{"veth0", 4, true, {}});
    w.onBrowse({"Desk"});
    // Ends the pause of a first attempt that may have found no names yet.
    w.clock.advance(1s);
    ASSERT_TRUE(runUntil([&] { return s->lastError().has_value(); }));
    // The text of the exception thrown by the connect fake, shown without the receiver's name; the
    // log line below puts the name in front.
    EXPECT_EQ(s->lastError(), "Cannot resolve receiver");
    EXPECT_EQ(s->status(), Status::connecting("Desk"));
    // Every failed attempt leaves its reason in the log, not only in the window.
    const auto errors = log->messages(platform::LogCategory::transport);
    EXPECT_NE(std::find(errors.begin(), errors.end(), "Could not connect to Desk: Cannot resolve receiver"),
              errors.end());
    const auto attempts = w.connectIndexes.size();
    {
        // An attempt could be reading this flag at the same moment, so it is changed under the
        // lock that the connect callback takes.
        std::lock_guard lock(w.mutex);
        w.refuseConnections = false;
    }
    w.clock.advance(1s);
    ASSERT_TRUE(runUntil([&] { return s->status() == Status::connected("Desk"); }));
    EXPECT_GT(w.connectIndexes.size(), attempts);
    // A successful connection clears the error of the attempts before it.
    EXPECT_EQ(s->lastError(), std::nullopt);
}

// The browse follows avahi-daemon: while it cannot be reached the status says what to do, the
// attempts keep it, and the daemon's return with its names connects again without a restart.
TEST(SenderSessionConnection, DNSSDGoingAwayFailsWithWhatToDoAndItsReturnConnects) {
    // Comparing with this status covers the text too, so the tests below also check what the user
    // is told to do.
    const Status missing = Status::failed(
        "DNS-SD is not running (avahi-daemon): start it with systemctl enable --now avahi-daemon");
    World w;
    w.browseAvailable = false; // not running when the link comes up
    auto s = w.make();
    s->start();
    ASSERT_TRUE(runUntil([&] { return s->status() == Status::waitingForCable(); }));
    s->setBridge(discovery::BridgeState{"veth0", 4, true, {}});
    // The fake browse reports itself unavailable as soon as it starts, so the explanation is there
    // without waiting for an attempt.
    EXPECT_EQ(s->status(), missing);
    ASSERT_TRUE(w.onBrowseAvailability);
    // Time enough for further attempts. With no names they find nobody, and must not put searching
    // in place of the explanation.
    w.clock.advance(1s);
    w.clock.advance(1s);
    orvane::testing::runFor(5ms);
    EXPECT_EQ(s->status(), missing) << "an attempt took the explanation away";

    // The flag is set before the callback runs, so that the browse and its report agree if the
    // session asks the browse again.
    w.browseAvailable = true;
    w.onBrowseAvailability(true);
    EXPECT_EQ(s->status(), Status::searching());
    w.onBrowse({"Desk"}); // the names end the pause at once
    ASSERT_TRUE(runUntil([&] { return s->status() == Status::connected("Desk"); })) << s->status().name();

    // Gone while connected: the connection goes on; when it ends, the status explains.
    w.browseAvailable = false;
    w.onBrowseAvailability(false);
    // An open connection does not depend on browsing, so losing the daemon must not end it or hide
    // it.
    EXPECT_EQ(s->status(), Status::connected("Desk"));
    // Names from a daemon that has gone can no longer be relied on, so the list is emptied.
    EXPECT_TRUE(s->receivers().empty());
    {
        std::lock_guard lock(w.mutex);
        w.receiverEnds.back()->close();
    }
    ASSERT_TRUE(runUntil([&] { return s->status() == missing; })) << s->status().name();
    w.clock.advance(1s);
    orvane::testing::runFor(5ms);
    EXPECT_EQ(s->status(), missing);

    w.browseAvailable = true;
    w.onBrowseAvailability(true);
    // The list was emptied when the daemon went, so its return alone is not enough: the names must
    // be reported again.
    w.onBrowse({"Desk"});
    ASSERT_TRUE(runUntil([&] { return s->status() == Status::connected("Desk"); })) << s->status().name();
}

TEST(SenderSessionConnection, StoppingWhileConnectedLogsTheDisconnectAndStaysStopped) {
    World w;
    auto log = platform::CapturingLogSink::install();
    auto s = w.make();
    w.connect(*s, {"Desk"});
    // Matches the beginning only, because the port in one message and the reason in the other are
    // not fixed.
    const auto startsWith = [&](const std::string& prefix) {
        for (const auto& m : log->messages(platform::LogCategory::transport)) {
            if (m.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(startsWith("Connected to Desk at 127.0.0.1:"));
    s->stop();
    // This line may be logged only after stop() has returned, when the connection's task winds
    // down.
    ASSERT_TRUE(runUntil([&] { return startsWith("Disconnected from Desk: "); }));
    // Time for the ending connection to set off a retry or a status change, neither of which may
    // happen after a stop.
    orvane::testing::runFor(20ms);
    EXPECT_EQ(s->status(), Status::stopped());
    EXPECT_TRUE(w.browseStopped);
    EXPECT_TRUE(s->receivers().empty());
}

TEST(SenderSessionDisplay, OnlyTheCurrentDisplaysRemovalRestarts) {
    World w;
    auto s = w.make();
    w.connect(*s, {"Desk"});
    // The handler of the first display, copied so that it can be called after that display has
    // been replaced.
    const auto stale = w.displays->descriptors.back().terminationHandler;
    // A second display replaces the first (a resize would do this).
    s->stop();
    s->start();
    ASSERT_TRUE(runUntil([&] { return s->status() == Status::searching(); })); // the cable is still in
    w.onBrowse({"Desk"});
    ASSERT_TRUE(runUntil([&] { return s->status() == Status::connected("Desk"); }));
    // A late report about a display no longer in use. Acting on it would tear down the new display
    // and its connection.
    stale(sender::DisplayTermination::failed);
    orvane::testing::runFor(20ms);
    EXPECT_EQ(s->lastError(), std::nullopt);
    // The count goes on across a stop: one display for each of the two runs so far.
    EXPECT_EQ(s->displayGeneration(), 2u);

    // The run starts again and, the receiver still there, makes a new display for it.
    w.displays->terminateLastDisplay();
    // The removal is reported as an error, yet the bridge is still up, so the restarted run goes
    // straight to searching.
    ASSERT_TRUE(runUntil([&] {
        return s->lastError() == "The desktop removed the virtual display" &&
               s->status() == Status::searching();
    }));
    // The restart begins a new browse, which knows no names until they are reported again.
    w.onBrowse({"Desk"});
    ASSERT_TRUE(
        runUntil([&] { return s->displayGeneration() == 3u && s->status() == Status::connected("Desk"); }));
    EXPECT_TRUE(runUntil([&] { return w.displays->liveDisplays == 1; }));
}

// The desktop's own stop (GNOME's screen-sharing indicator) is the user's: the run ends, with a
// line saying why, and no new display is made behind the user's back.
TEST(SenderSessionDisplay, TheDesktopsStopStopsTheRun) {
    World w;
    auto s = w.make();
    w.connect(*s, {"Desk"});
    // The reason passed here is all that sets this apart from a removal by failure, after which
    // the session starts again.
    w.displays->terminateLastDisplay(sender::DisplayTermination::stoppedByDesktop);
    ASSERT_TRUE(runUntil([&] { return s->status() == Status::stopped(); }));
    // Time for a restart that must not happen. Status, error and generation are checked only after
    // it.
    orvane::testing::runFor(50ms);
    EXPECT_EQ(s->status(), Status::stopped());
    EXPECT_EQ(s->lastError(), "Sharing was stopped from the desktop");
    EXPECT_EQ(s->displayGeneration(), 1u);
    EXPECT_TRUE(runUntil([&] { return w.displays->liveDisplays == 0; }));
    // The user may start again.
    s->start();
    // The bridge is still known to be up, so the new run passes over waitingForCable and stays at
    // searching.
    ASSERT_TRUE(runUntil([&] { return s->status() == Status::searching(); }));
    EXPECT_EQ(s->lastError(), std::nullopt);
}

// The monitor lives while a receiver can show it: a link down for less than 10 s keeps it and its
// windows (the same display, no new one); 10 s without a link removes it, so that the desktop
// moves the windows back; the next receiver gets a new one.
TEST(SenderSessionDisplay, TheDisplayOutlivesTheLinkByTenSecondsOnly) {
    World w;
    auto log = platform::CapturingLogSink::install();
    auto s = w.make();
    w.connect(*s, {"Desk"});
    const discovery::BridgeState up{"veth0", 4, true, {"10.0.0.1"}};
    const discovery::BridgeState down{"veth0", 4, false, {}};

    // The cable out for 9 s: still there when it comes back, and shown again.
    s->setBridge(down);
    EXPECT_EQ(s->status(), Status::waitingForCable());
    orvane::testing::runFor(20ms); // the removal's wait begins
    // One second short of the limit.
    w.clock.advance(9s);
    orvane::testing::runFor(20ms);
    EXPECT_EQ(w.displays->liveDisplays, 1);
    EXPECT_EQ(s->displayDescription(), "1728 × 1117 HiDPI · 120 Hz");
    s->setBridge(up);
    w.onBrowse({"Desk"});
    ASSERT_TRUE(runUntil([&] { return s->status() == Status::connected("Desk"); }));
    EXPECT_EQ(s->displayGeneration(), 1u);
    // The time out before counts for nothing once connected again.
    w.clock.advance(5s);
    // The 9 s before and these 5 s make 14, past the limit. The display would be gone if
    // reconnecting had not cancelled the wait.
    orvane::testing::runFor(20ms);
    EXPECT_EQ(w.displays->liveDisplays, 1);

    // The receiver goes and nobody comes back within 10 s: the display goes.
    w.onBrowse({});
    // The list of names was emptied first, so the loop finds nobody to go back to. The link stays
    // up here: what starts the wait is the lack of a connected receiver, not only a pulled cable.
    w.receiverEnds.back()->close();
    ASSERT_TRUE(runUntil([&] { return s->status() == Status::searching(); }));
    orvane::testing::runFor(20ms);
    // 9 s and then 1 s more place the removal at the limit: present at 9 s, gone at 10 s.
    w.clock.advance(9s);
    orvane::testing::runFor(20ms);
    EXPECT_EQ(w.displays->liveDisplays, 1);
    w.clock.advance(1s);
    ASSERT_TRUE(runUntil([&] { return s->displayDescription() == "Off"; }));
    EXPECT_TRUE(runUntil([&] { return w.displays->liveDisplays == 0; }));
    // Only the display is removed; the run and its search go on.
    EXPECT_EQ(s->status(), Status::searching()); // still looking
    EXPECT_EQ(s->displaySize(), std::nullopt);
    EXPECT_TRUE(log->contains(platform::LogCategory::display, platform::LogLevel::info,
                              "Removed the virtual display: no receiver has shown it for 10 s"));

    // A receiver again: a display again.
    w.onBrowse({"Desk"});
    ASSERT_TRUE(runUntil([&] { return s->status() == Status::connected("Desk"); }));
    EXPECT_EQ(s->displayGeneration(), 2u);
    EXPECT_TRUE(runUntil([&] { return w.displays->liveDisplays == 1; }));
}

// When the platform stops the capture, the session waits a second, starts a new stream and gives
// up the connection that was fed by the old one.
TEST(SenderSessionCapture, AStoppedCaptureStartsAgainASecondLaterAndEndsTheConnection) {
    World w;
    auto s = w.make();
    w.connect(*s, {"Desk"});
    const auto streams = w.captures->streams.size();
    w.captures->lastStream()->stopByPlatform(platform::Error("gone"));
    orvane::testing::runFor(20ms);
    // No new stream while the clock stands still, so the restart really waits for its pause.
    EXPECT_EQ(w.captures->streams.size(), streams);
    w.clock.advance(1s);
    ASSERT_TRUE(runUntil([&] { return w.captures->streams.size() == streams + 1; }));
    // Starting the capture detached the frame sender: the loop connects again a second later.
    ASSERT_TRUE(runUntil([&] { return s->status() == Status::searching(); }));
    w.clock.advance(1s);
    ASSERT_TRUE(runUntil([&] { return s->status() == Status::connected("Desk"); }));
}

TEST(SenderSessionStatistics, HistoryGrowsOnlyWhileConnectedAndKeepsSixty) {
    World w;
    auto s = w.make();
    s->start();
    ASSERT_TRUE(runUntil([&] { return s->status() == Status::waitingForCable(); }));
    int statsChanges = 0;
    QObject::connect(s.get(), &SenderSession::statsChanged, [&] { ++statsChanges; });
    // Three statistics ticks without a receiver: measuring goes on, as the interval shows, but
    // nothing is added to the history.
    for (int i = 0; i < 3; ++i) {
        w.clock.advance(1s);
        orvane::testing::runFor(5ms);
    }
    EXPECT_TRUE(s->history().empty());
    EXPECT_GT(s->stats().interval, 0);
    s->stop();
    // Possible after the stop because this session was never given a bridge, so it waits for the
    // cable again.
    w.connect(*s, {"Desk"});
    // 65 ticks against a limit of 60, so at least five of the oldest entries have to be dropped.
    for (int i = 0; i < 65; ++i) {
        w.clock.advance(1s);
        orvane::testing::runFor(2ms);
    }
    EXPECT_EQ(s->history().size(), 60u);
    s->stop();
    // Stopping clears the history and sets the snapshot back to its initial value, so the next run
    // starts from nothing.
    EXPECT_TRUE(s->history().empty());
    EXPECT_EQ(s->stats(), measurement::SenderSnapshot{});
}

TEST(SenderSessionTiming, RecordsWhileConnectedThenWritesAndReveals) {
    World w;
    auto s = w.make();
    s->startTimingRecording(10); // not connected: nothing
    EXPECT_FALSE(s->isRecordingTiming());
    w.connect(*s, {"Desk"});
    s->startTimingRecording(10);
    EXPECT_TRUE(s->isRecordingTiming());
    // The clock may be moved only after the task has begun its sleep; otherwise the advance would
    // come before the wait it is meant to end.
    orvane::testing::runFor(20ms); // the recording's task begins
    w.clock.advance(10s);
    orvane::testing::runFor(20ms);
    // A recording of 10 s is still open when the clock reaches 10 s and ends with the second after
    // that, so the test needs 11 s in all.
    EXPECT_TRUE(s->isRecordingTiming());
    w.clock.advance(1s);
    ASSERT_TRUE(runUntil([&] { return !s->isRecordingTiming(); }));
    // Exactly one reveal, with the path that the writer returned.
    EXPECT_EQ(w.revealed, (std::vector<std::filesystem::path>{"/tmp/timing.csv"}));
}

// The text needs both a connected status and a known rate. The delay is added only when it is
// above zero: with one decimal below 10 ms, as 8.42 becomes 8.4, and in whole milliseconds from 10
// on, as 14.6 becomes 15.
TEST(SenderSessionPerformance, TheRateAndTheDelayWhileConnectedWithARate) {
    struct Case {
        Status status;
        // Empty while no rate is known; there is then no text at all, even with a delay measured.
        std::optional<std::int64_t> rate;
        double latency; // ms
        std::optional<std::string> text;
    };
    const std::vector<Case> table{
        {Status::connected("Studio"), 120, 0, "120 Hz"},
        {Status::connected("Studio"), 120, -1, "120 Hz"},
        {Status::connected("Studio"), 120, 8.42, "120 Hz  ·  8.4 ms delay"},
        {Status::connected("Studio"), 120, 14.6, "120 Hz  ·  15 ms delay"},
        // Below 10 with one decimal, even where it rounds up to 10.
        {Status::connected("Studio"), 60, 9.96, "60 Hz  ·  10.0 ms delay"},
        {Status::connected("Studio"), 60, 10.0, "60 Hz  ·  10 ms delay"},
        {Status::connected("Studio"), 60, 0.04, "60 Hz  ·  0.0 ms delay"},
        {Status::connected("Studio"), std::nullopt, 8.0, std::nullopt},
        {Status::connecting("Studio"), 120, 8.0, std::nullopt},
        {Status::waitingForCable(), 120, 8.0, std::nullopt},
        {Status::stopped(), 120, 8.0, std::nullopt},
    };
    for (const auto& c : table) {
        EXPECT_EQ(SenderSession::performanceText(c.status, c.rate, c.latency), c.text)
            << c.status.name() << " " << c.latency;
    }
}

TEST(SenderSessionPerformance, ShowsTheSessionsRateOnlyWhileConnected) {
    World w;
    auto s = w.make();
    EXPECT_EQ(s->performanceText(), std::nullopt);
    w.connect(*s, {"Desk"});
    // No delay part: the World's receiver end sends nothing back, so the session has no delay to
    // show.
    EXPECT_EQ(s->performanceText(), "120 Hz");
}

} // namespace
} // namespace orvane::session
