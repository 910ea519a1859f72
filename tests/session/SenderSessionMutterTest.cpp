// The sender session on a private headless mutter (HeadlessMutter), its virtual monitor real and
// the rest faked: the monitor comes with a receiver, outlives a short pull of the cable and goes
// after 10 s without one. Real time: about 25 s.

#include "fakes/FakeBrowse.h"
#include "fakes/FakeDefaults.h"
#include "fakes/LoopbackPair.h"
#include "platform/Error.h"
#include "platform/qt/QtTestSupport.h"
#include "sender/mutter/DisplayConfig.h"
#include "sender/mutter/HeadlessMutter.h"
#include "sender/mutter/MutterCapturePlatform.h"
#include "sender/mutter/MutterDisplayPlatform.h"
#include "session/SenderSession.h"

#include <atomic>
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <vector>

namespace orvane::session {
namespace {

using namespace std::chrono_literals;
using orvane::testing::runUntil;
using sender::mutter::testing::HeadlessMutter;
using Status = SenderSession::Status;

// Each call opens its own user-bus connection, counts what mutter's display configuration reports
// and closes the connection again. A bus that cannot be opened counts as 0 monitors, which matches
// none of the counts of 1 or 2 the test expects, so it fails the check rather than passing for an
// absent monitor.
std::size_t monitors() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        return 0;
    }
    const auto count = sender::mutter::DisplayConfig::currentState(bus).monitors.size();
    sd_bus_flush_close_unref(bus);
    return count;
}

// The receiving ends, read until they close, so that the frame sender never waits on them.
struct Receivers {
    // The ends are closed before the joins because a reader leaves its loop only when its read
    // throws; joining first would wait forever on a connection still open.
    ~Receivers() {
        for (auto& end : ends) {
            end->close();
        }
        for (auto& t : readers) {
            t.join();
        }
    }
    // Keeps the server end, starts a thread that drains it and returns the client end for the
    // session. The thread holds its own reference to the stream, so the stream lives at least as
    // long as the loop reading it.
    std::shared_ptr<link::TCPStream> add() {
        fakes::LoopbackPair pair;
        auto server = pair.server;
        ends.push_back(server);
        readers.emplace_back([server] {
            std::vector<char> buffer(1 << 16);
            try {
                for (;;) {
                    server->read(buffer.data(), 32);
                }
            } catch (const platform::Error&) {
            }
        });
        return pair.client;
    }
    std::vector<std::shared_ptr<link::TCPStream>> ends;
    std::vector<std::thread> readers;
};

TEST(SenderSessionMutter, TheMonitorComesWithAReceiverAndGoesTenSecondsAfterTheCable) {
    ORVANE_REQUIRE_HEADLESS_MUTTER();
    // The built-in monitor is the baseline of the counts below: 1 means no virtual monitor, 2
    // means the session has made one.
    HeadlessMutter session({.builtInMonitor = "1280x800"});
    orvane::testing::application();
    fakes::FakeDefaults defaults;
    const link::PanelGeometry panel{1024, 768, 1, 0, 271, 203, 60};
    const std::string json = panel.toJSON();
    // Stored before the session is constructed, since the panel is read then. The resolve fake
    // returns no TXT record, so this geometry stays in use.
    defaults.preset(SenderSession::receiverPanelKey, platform::Defaults::Bytes(json.begin(), json.end()));
    // Declared before the session, as are the mutex and the browse callback, so that they outlive
    // it: its platform callbacks refer to them.
    Receivers receivers;
    std::mutex mutex;
    SenderSession::BrowseChange browsed;
    auto displays = std::make_shared<sender::mutter::MutterDisplayPlatform>();
    SenderSession::Platforms p;
    p.displays = displays;
    // The capture platform is built on the same display platform the session makes its monitor
    // with.
    p.captures = [displays](const sender::DisplayConnection&) {
        return std::make_shared<sender::mutter::MutterCapturePlatform>(displays);
    };
    // Keeps the callback through which the test later plays the browser and reports names.
    p.browse = [&](std::uint32_t, SenderSession::BrowseChange change) {
        browsed = std::move(change);
        return std::make_unique<fakes::FakeBrowse>();
    };
    p.resolve = [](std::string, std::uint32_t, double,
                   platform::CancellationToken) -> platform::Task<discovery::ResolvedService> {
        co_return discovery::ResolvedService{};
    };
    p.connect = [&](const std::vector<link::SocketAddress>&, std::uint32_t, const link::HelloMessage&,
                    const platform::TaskCancellation&) {
        // Appending to the receivers' vectors is serialised, whichever thread the session connects
        // on.
        std::lock_guard lock(mutex);
        return receivers.add();
    };
    SenderSession s(defaults, std::move(p));
    const discovery::BridgeState up{"veth0", 4, true, {"10.0.0.1"}};
    const discovery::BridgeState down{"veth0", 4, false, {}};

    s.start();
    ASSERT_TRUE(runUntil([&] { return s.status() == Status::waitingForCable(); }));
    s.setBridge(up);
    // Time for a monitor made too early to show up; checking at once would prove nothing.
    orvane::testing::runFor(500ms);
    EXPECT_EQ(monitors(), 1u) << "a monitor before any receiver";
    browsed({"Desk"});
    ASSERT_TRUE(runUntil([&] { return s.status() == Status::connected("Desk"); }, 30s));
    EXPECT_EQ(monitors(), 2u);

    // Pulled for 5 s: the monitor stays, and the same one is shown again.
    s.setBridge(down);
    orvane::testing::runFor(5s);
    EXPECT_EQ(monitors(), 2u);
    s.setBridge(up);
    browsed({"Desk"});
    ASSERT_TRUE(runUntil([&] { return s.status() == Status::connected("Desk"); }, 30s));
    // Still the first display: a second one made on reconnecting would have raised this to 2.
    EXPECT_EQ(s.displayGeneration(), 1u);

    // Pulled for good: gone about 10 s later, with the session still waiting for the cable.
    s.setBridge(down);
    const auto pulled = std::chrono::steady_clock::now();
    // Two seconds short of the limit, so the monitor must still be there.
    orvane::testing::runFor(8s);
    EXPECT_EQ(monitors(), 2u);
    ASSERT_TRUE(runUntil([&] { return monitors() == 1u; }, 20s));
    const auto after = std::chrono::steady_clock::now() - pulled;
    // Measured from the pull, so a removal after 9 s would fail here. The upper bound comes from
    // the wait above: 8 s plus at most 20 s.
    EXPECT_GE(after, 10s);
    std::cout << "monitor removed " << std::chrono::duration_cast<std::chrono::milliseconds>(after).count()
              << " ms after the cable\n";
    EXPECT_EQ(s.status(), Status::waitingForCable());
    EXPECT_EQ(s.displayDescription(), "Off");
    s.stop();
}

} // namespace
} // namespace orvane::session
