/*
 * Drives AppModel through its public calls, with fakes in place of screens, capture, network and
 * stored settings, and checks which session runs, which role is stored and in what order things
 * happen. World supplies the fakes and gathers one log from the listener factory and the signals
 * of the model and its sessions. A test presets defaults or the initial bridge, calls make(),
 * brings the model into a starting state, clears the log where needed, acts, and compares. A World
 * must be declared before its model, because the model's callbacks point into it.
 */
#include "app/AppModel.h"

#include "fakes/FakeCapturePlatform.h"
#include "fakes/FakeDefaults.h"
#include "fakes/FakeDisplayPlatform.h"
#include "fakes/FakeScreens.h"
#include "link/TransportError.h"
#include "platform/qt/QtTestSupport.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvane::app {
namespace {

using discovery::BridgeState;
using fakes::FakeDefaults;
using ReceiverCase = session::ReceiverSession::Status::Case;
using SenderCase = session::SenderSession::Status::Case;

// The three states share name and index. otherAddresses differs from upBridge in the address list
// alone, while downBridge has the link flag off and no addresses.
const BridgeState upBridge{"veth0", 4, true, {"10.0.0.1"}};
const BridgeState otherAddresses{"veth0", 4, true, {"10.0.0.1", "fe80::1%veth0"}};
const BridgeState downBridge{"veth0", 4, false, {}};

// What the model's platforms saw, in order: "sender starting", "receiver stopped", "listen 4",
// "listen loopback", ...
struct World {
    // The listener factory and the signal handlers connected in make() both append here, so the
    // order of entries across the two sessions can be compared.
    std::vector<std::string> log;
    // Read at each attempt to listen, so a test can let one listener succeed and then refuse the
    // next.
    bool refuseListening = false;
    // Must be set before make(), since it is reported while the model subscribes to the monitor.
    std::optional<BridgeState> initialBridge;
    // The model's own callback, stored when it subscribes. Calling it plays a change of the
    // bridge; before make() it is empty and must not be called.
    discovery::BridgeMonitor::OnChange reportBridge;
    // Weak, so that watching the monitor's token does not keep it alive; it expires once the model
    // lets go.
    std::weak_ptr<void> monitor;

    World() { orvane::testing::application(); }

    // Several of the functions built here capture this World, so it has to outlive the model that
    // receives them.
    AppModel::Platforms platforms() {
        AppModel::Platforms p;
        // The display is refused, so that a started sender stays inside its own session: its
        // status is "starting" at once and "failed" later, without any display or connection.
        auto displays = std::make_shared<fakes::FakeDisplayPlatform>();
        displays->refuseCreation = true;
        p.sender.displays = displays;
        auto captures = std::make_shared<fakes::FakeCapturePlatform>();
        p.sender.captures = [captures](const sender::DisplayConnection&) { return captures; };
        // Drops the change callback and returns no browse object, so a sender does not find a
        // display by discovery.
        p.sender.browse = [](std::uint32_t, session::SenderSession::BrowseChange) {
            return std::unique_ptr<session::SenderSession::Browse>();
        };
        p.receiver.listen =
            [this](std::uint16_t, std::optional<std::uint32_t> index,
                   session::ReceiverSession::Accept) -> std::unique_ptr<session::ReceiverSession::Listener> {
            // An index names the bridge's interface and its absence means loopback: index 4 logs
            // "listen 4". The entry is written before the refusal below, so a failed attempt shows
            // in the log too.
            log.push_back(index ? "listen " + std::to_string(*index) : "listen loopback");
            if (refuseListening) {
                // Fails the way a port already in use would, as an exception from the factory and
                // not as a null listener.
                throw link::TransportError::system("bind", EADDRINUSE);
            }
            return std::make_unique<session::ReceiverSession::Listener>();
        };
        p.receiver.advertise = [](const std::string&, std::uint16_t, std::uint32_t,
                                  const link::TXTDictionary&, std::function<void(const std::string&)>) {
            return std::unique_ptr<session::ReceiverSession::Advertisement>(new NullAdvertisement);
        };
        p.receiver.screens = std::make_shared<fakes::FakeScreens>();
        p.receiver.activation = std::make_shared<AlwaysActive>();
        p.receiver.beginActivity = [](const std::string&) { return std::shared_ptr<void>(); };
        // The function to repeat is dropped, so no periodic work runs during a test; the caller
        // still gets a token that is not null.
        p.receiver.repeat = [](std::chrono::milliseconds, std::function<void()>) {
            return std::make_shared<int>(0);
        };
        p.receiver.computerName = "Studio";
        // The initial state is reported before this function returns its token, so the model's
        // callback runs while the subscription is still being set up.
        p.monitorBridge = [this](discovery::BridgeMonitor::OnChange onChange) {
            reportBridge = onChange;
            onChange(initialBridge);
            auto token = std::make_shared<int>(0);
            // The local token ends with this function, which leaves the returned pointer as the
            // one that decides the monitor's lifetime.
            monitor = token;
            return std::shared_ptr<void>(token);
        };
        return p;
    }

    // A model whose sessions' status changes and own signals land in the log.
    std::unique_ptr<AppModel> make() {
        // The signals are connected only after construction, so status changes during the
        // constructor would not be logged. What the listener factory logs would be.
        auto model = std::make_unique<AppModel>(defaults, platforms());
        AppModel* m = model.get();
        // With the model as context object, the connection ends when the model is destroyed, and
        // the handler cannot use a dangling pointer. The status is read when the handler runs.
        QObject::connect(&m->sender(), &session::SenderSession::statusChanged, m,
                         [this, m] { log.push_back(std::string("sender ") + m->sender().status().name()); });
        QObject::connect(&m->receiver(), &session::ReceiverSession::statusChanged, m, [this, m] {
            log.push_back(std::string("receiver ") + m->receiver().status().name());
        });
        QObject::connect(m, &AppModel::isLoopbackChanged, m,
                         [this, m] { log.push_back(m->isLoopback() ? "loopback on" : "loopback off"); });
        QObject::connect(m, &AppModel::roleChanged, m, [this] { log.push_back("role changed"); });
        QObject::connect(m, &AppModel::bridgeChanged, m, [this] { log.push_back("bridge changed"); });
        return model;
    }

    // Reads the settings directly and not through the model, so a test can tell a role held in
    // memory from one that was stored.
    std::optional<platform::Defaults::Value> storedRole() const { return defaults.value(RoleStore::key); }

    class NullAdvertisement : public session::ReceiverSession::Advertisement {
    public:
        void updateTXT(const link::TXTDictionary&) override {}
    };
    // Reports the program as active and drops the change handler, so a change of activation cannot
    // disturb the log.
    class AlwaysActive : public session::ReceiverSession::Activation {
    public:
        bool isActive() const override { return true; }
        void activate() override {}
        void setOnChange(std::function<void(bool)>) override {}
    };

    // Shared by the test and the model: a role is preset here before make(), and storedRole()
    // reads back what the model left.
    FakeDefaults defaults;
};

using Log = std::vector<std::string>;

// Makes a std::string explicitly, because a stored value can also be a bool and a bare pointer
// converts to bool.
std::string text(const char* value) {
    return value;
}

bool bothStopped(AppModel& m) {
    return m.sender().status().kind() == SenderCase::stopped &&
           m.receiver().status().kind() == ReceiverCase::stopped;
}

TEST(AppModelConstruction, ReadsTheStoredRoleAndRemovesAnUnknownOne) {
    // The match is exact, including case: "Sender" counts as unknown. storedAfter shows that an
    // unknown text or a value of another type is erased, not just ignored, while a known role
    // stays as it was.
    struct Case {
        const char* name;
        std::optional<platform::Defaults::Value> stored;
        std::optional<Role> role;
        std::optional<platform::Defaults::Value> storedAfter;
    } cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, std::nullopt},
        {"sender", text("sender"), Role::sender, text("sender")},
        {"receiver", text("receiver"), Role::receiver, text("receiver")},
        {"an unknown role", text("display"), std::nullopt, std::nullopt},
        {"another spelling", text("Sender"), std::nullopt, std::nullopt},
        {"not a text", true, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.defaults.preset(RoleStore::key, c.stored);
        auto m = w.make();
        EXPECT_EQ(m->role(), c.role);
        EXPECT_EQ(w.storedRole(), c.storedAfter);
        EXPECT_FALSE(m->isLoopback());
        // Nothing runs before the launch step.
        EXPECT_TRUE(bothStopped(*m));
        // An empty log also shows that construction opened no listener, as the factory writes its
        // entry without needing a signal.
        EXPECT_EQ(w.log, Log{});
    }
}

TEST(AppModelConstruction, TheSessionsKnowTheBridgeBeforeAnyWindow) {
    // No launch step is called here, so both sessions can have the bridge only from the report
    // made during the subscription.
    for (const auto& initial : {std::optional<BridgeState>(), std::optional(upBridge)}) {
        SCOPED_TRACE(initial ? "a bridge" : "no bridge");
        World w;
        w.initialBridge = initial;
        auto m = w.make();
        EXPECT_EQ(m->bridge(), initial);
        EXPECT_EQ(m->sender().bridge(), initial);
        EXPECT_EQ(m->receiver().bridge(), initial);
    }
}

TEST(AppModelBridge, EqualStatesSignalNothingAndBothSessionsGetEveryOne) {
    // The `from` state arrives during construction and `to` through the callback. The last rows
    // change a single field each, so a comparison that skipped the address list, the index or the
    // name would fail one of them.
    struct Case {
        const char* name;
        std::optional<BridgeState> from;
        std::optional<BridgeState> to;
        bool tells;
    } cases[] = {
        {"none again", std::nullopt, std::nullopt, false},
        {"the same state", upBridge, upBridge, false},
        {"a bridge appears", std::nullopt, upBridge, true},
        {"it goes away", upBridge, std::nullopt, true},
        {"the link goes down", upBridge, downBridge, true},
        {"an address is added", upBridge, otherAddresses, true},
        {"another index", upBridge, BridgeState{"veth0", 5, true, {"10.0.0.1"}}, true},
        {"another name", upBridge, BridgeState{"veth1", 4, true, {"10.0.0.1"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.initialBridge = c.from;
        auto m = w.make();
        w.reportBridge(c.to);
        EXPECT_EQ(m->bridge(), c.to);
        // "bridge changed" must be the only entry: with no role chosen, passing the new bridge on
        // to the sessions must not start either of them.
        EXPECT_EQ(w.log, c.tells ? Log{"bridge changed"} : Log{});
        EXPECT_EQ(m->sender().bridge(), c.to);
        EXPECT_EQ(m->receiver().bridge(), c.to);
    }
}

TEST(AppModelBridge, TheReceiverFollowsItWhateverTheRole) {
    World w;
    w.defaults.preset(RoleStore::key, text("receiver"));
    auto m = w.make();
    m->chooseRole(Role::receiver);
    // The World starts without a bridge, so the chosen receiver has no interface to listen on and
    // waits.
    EXPECT_EQ(m->receiver().status().kind(), ReceiverCase::waitingForCable);
    w.reportBridge(upBridge);
    EXPECT_EQ(m->receiver().status().kind(), ReceiverCase::listening);
    EXPECT_TRUE(m->receiver().isListening());
    // Searches for this one entry because the log also holds the role and status changes; the 4 is
    // the index of upBridge.
    EXPECT_NE(std::find(w.log.begin(), w.log.end(), "listen 4"), w.log.end());
}

TEST(AppModelBridge, TheMonitorEndsWithTheModelAndALateReportIsDropped) {
    World w;
    auto m = w.make();
    ASSERT_FALSE(w.monitor.expired());
    // A copy of the callback stands for a report that is already on its way when the model goes.
    auto report = w.reportBridge;
    m.reset();
    // Expiry proves that the model held the last reference to the monitor's token and released it
    // when destroyed.
    EXPECT_TRUE(w.monitor.expired());
    report(upBridge); // must not reach the destroyed model
    EXPECT_EQ(w.log, Log{});
}

// The model in a state before the action under test.
enum class Before { nothing, senderRole, receiverRole, loopback };

// Brings the model into the starting state and then clears the log, so that a test sees only what
// its own action caused. The assertion in the loopback case leaves only this function, not the
// calling test.
void enter(World& w, AppModel& m, Before before) {
    switch (before) {
    case Before::nothing:
        break;
    case Before::senderRole:
        m.chooseRole(Role::sender);
        break;
    case Before::receiverRole:
        m.chooseRole(Role::receiver);
        break;
    case Before::loopback:
        m.startLoopback();
        ASSERT_TRUE(m.isLoopback());
        break;
    }
    w.log.clear();
}

TEST(AppModelChooseRole, StopsBothThenStartsTheChosenOne) {
    // The expected order is fixed: running sessions stop, sender first, then the loopback test
    // ends, the role changes, and the chosen session starts. A session that was already stopped
    // adds no entry, and choosing the same role again adds no "role changed", though it does
    // restart the session.
    struct Case {
        const char* name;
        Before before;
        Role role;
        Log log;
    } cases[] = {
        {"first choice of sender", Before::nothing, Role::sender, {"role changed", "sender starting"}},
        {"first choice of receiver",
         Before::nothing,
         Role::receiver,
         {"role changed", "receiver waitingForCable"}},
        {"from the loopback test to receiver",
         Before::loopback,
         Role::receiver,
         {"sender stopped", "receiver stopped", "loopback off", "role changed", "receiver waitingForCable"}},
        {"from the loopback test to sender",
         Before::loopback,
         Role::sender,
         {"sender stopped", "receiver stopped", "loopback off", "role changed", "sender starting"}},
        {"the same role again restarts it",
         Before::receiverRole,
         Role::receiver,
         {"receiver stopped", "receiver waitingForCable"}},
        {"sender to receiver",
         Before::senderRole,
         Role::receiver,
         {"sender stopped", "role changed", "receiver waitingForCable"}},
        {"receiver to sender",
         Before::receiverRole,
         Role::sender,
         {"receiver stopped", "role changed", "sender starting"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        auto m = w.make();
        enter(w, *m, c.before);
        m->chooseRole(c.role);
        EXPECT_EQ(w.log, c.log);
        EXPECT_EQ(m->role(), c.role);
        EXPECT_EQ(w.storedRole(), std::optional<platform::Defaults::Value>(
                                      text(c.role == Role::sender ? "sender" : "receiver")));
        EXPECT_FALSE(m->isLoopback());
        // Comparing the two conditions checks both directions at once: the chosen session runs and
        // the other one does not.
        EXPECT_EQ(m->sender().status().kind() != SenderCase::stopped, c.role == Role::sender);
        EXPECT_EQ(m->receiver().status().kind() != ReceiverCase::stopped, c.role == Role::receiver);
    }
}

TEST(AppModelChangeRole, StopsBothAndRemovesTheStoredRole) {
    struct Case {
        const char* name;
        Before before;
        Log log;
    } cases[] = {
        {"while sending", Before::senderRole, {"sender stopped", "role changed"}},
        {"while displaying", Before::receiverRole, {"receiver stopped", "role changed"}},
        {"in the loopback test with a role",
         Before::loopback,
         {"sender stopped", "receiver stopped", "loopback off", "role changed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        // The loopback state chooses no role by itself, so this preset gives that row a role to
        // remove. In the receiver row, entering the state replaces it with "receiver".
        w.defaults.preset(RoleStore::key, text("sender"));
        auto m = w.make();
        enter(w, *m, c.before);
        m->changeRole();
        // Unlike chooseRole, the log ends with "role changed": no session starts afterwards.
        EXPECT_EQ(w.log, c.log);
        EXPECT_EQ(m->role(), std::nullopt);
        EXPECT_EQ(w.storedRole(), std::nullopt);
        EXPECT_FALSE(m->isLoopback());
        EXPECT_TRUE(bothStopped(*m));
    }
}

TEST(AppModelLoopback, RunsBothSessionsAndLeavesTheRoleAlone) {
    World w;
    w.defaults.preset(RoleStore::key, text("sender"));
    auto m = w.make();
    enter(w, *m, Before::senderRole);
    m->startLoopback();
    // The sender that was running stops first. The receiver then listens before the sender starts,
    // so the sender has something to connect to, and "loopback on" comes only once both have
    // started.
    EXPECT_EQ(w.log, (Log{"sender stopped", "listen loopback", "receiver listening", "sender starting",
                          "loopback on"}));
    EXPECT_TRUE(m->isLoopback());
    EXPECT_EQ(m->role(), Role::sender);
    EXPECT_EQ(w.storedRole(), std::optional<platform::Defaults::Value>(text("sender")));

    w.log.clear();
    m->stopLoopback();
    // The role returns to view but its session does not restart; the log would otherwise end with
    // "sender starting".
    EXPECT_EQ(w.log, (Log{"sender stopped", "receiver stopped", "loopback off"}));
    EXPECT_TRUE(bothStopped(*m));
    // Back to the sender's screen with nothing running.
    EXPECT_EQ(m->role(), Role::sender);
    EXPECT_EQ(w.storedRole(), std::optional<platform::Defaults::Value>(text("sender")));
}

TEST(AppModelLoopback, AListenerThatCannotBeMadeLeavesEverythingStopped) {
    for (Before before : {Before::nothing, Before::senderRole, Before::receiverRole, Before::loopback}) {
        SCOPED_TRACE(static_cast<int>(before));
        World w;
        auto m = w.make();
        enter(w, *m, before);
        const auto role = m->role();
        // Refused only after enter(), because the loopback starting state itself needs a listener
        // that works. In that row the second start has to take down the running test as well.
        w.refuseListening = true;
        m->startLoopback();
        EXPECT_FALSE(m->isLoopback());
        EXPECT_TRUE(bothStopped(*m));
        EXPECT_EQ(m->role(), role);
        // Counts single entries instead of comparing the whole log, as the stops before the
        // failure differ with the starting state. The sender must not start once its receiver
        // could not listen.
        EXPECT_EQ(std::count(w.log.begin(), w.log.end(), "loopback on"), 0);
        EXPECT_EQ(std::count(w.log.begin(), w.log.end(), "sender starting"), 0);
    }
}

TEST(AppModelLoopback, StopWhenNotRunningChangesNothing) {
    World w;
    auto m = w.make();
    m->stopLoopback();
    // Not even "loopback off" may appear, since the flag did not change.
    EXPECT_EQ(w.log, Log{});
    EXPECT_TRUE(bothStopped(*m));
}

TEST(AppModelResumeAtLaunch, StartsTheLoopbackTestTheStoredRoleOrNothing) {
    // The argument wins over the stored role, so both sessions run, yet the role is still read and
    // kept. It may stand anywhere in the list but must match in full: "--loopback-tests" starts
    // nothing.
    struct Case {
        const char* name;
        QStringList arguments;
        std::optional<platform::Defaults::Value> stored;
        bool loopback;
        bool senderRuns;
        bool receiverRuns;
        std::optional<Role> role;
    } cases[] = {
        {"the loopback test with a stored role",
         {"orvane", "--loopback-test"},
         text("sender"),
         true,
         true,
         true,
         Role::sender},
        {"the loopback test without a role",
         {"/usr/bin/orvane", "--quit-after", "5", "--loopback-test"},
         std::nullopt,
         true,
         true,
         true,
         std::nullopt},
        {"the stored sender role", {"orvane"}, text("sender"), false, true, false, Role::sender},
        {"the stored receiver role", {"orvane"}, text("receiver"), false, false, true, Role::receiver},
        {"no role", {"orvane"}, std::nullopt, false, false, false, std::nullopt},
        {"an unknown role", {"orvane"}, text("display"), false, false, false, std::nullopt},
        {"only an exact argument counts",
         {"orvane", "--loopback-tests"},
         std::nullopt,
         false,
         false,
         false,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.defaults.preset(RoleStore::key, c.stored);
        auto m = w.make();
        m->resumeAtLaunch(c.arguments);
        EXPECT_EQ(m->isLoopback(), c.loopback);
        EXPECT_EQ(m->sender().status().kind() != SenderCase::stopped, c.senderRuns);
        EXPECT_EQ(m->receiver().status().kind() != ReceiverCase::stopped, c.receiverRuns);
        EXPECT_EQ(m->role(), c.role);
    }
}

// Showing the window again starts the stored role's session only when it is stopped: a running
// one keeps its link and its display.
TEST(AppModelResumeAtLaunch, ShowingTheWindowAgainStartsOnlyAStoppedSession) {
    // `before` runs between two launches of the same model, and `log` holds what only the second
    // one may cause. An empty log means that a running session was neither stopped nor started
    // again.
    struct Case {
        const char* name;
        const char* role;
        std::function<void(AppModel&)> before;
        Log log;
    } cases[] = {
        {"the receiver runs", "receiver", [](AppModel&) {}, {}},
        {"the sender runs", "sender", [](AppModel&) {}, {}},
        {"the receiver was stopped by the user",
         "receiver",
         [](AppModel& m) { m.receiver().stop(); },
         {"receiver waitingForCable"}},
        {"the sender was stopped by the user",
         "sender",
         [](AppModel& m) { m.sender().stop(); },
         {"sender starting"}},
        {"the loopback test runs", "receiver", [](AppModel& m) { m.startLoopback(); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        w.defaults.preset(RoleStore::key, text(c.role));
        auto m = w.make();
        m->resumeAtLaunch({"orvane"});
        c.before(*m);
        // Taken after `before`, so the loopback row expects the test to stay on through a launch
        // without the argument, with its stored receiver role not taking over.
        const bool loopback = m->isLoopback();
        w.log.clear();
        m->resumeAtLaunch({"orvane"});
        EXPECT_EQ(w.log, c.log);
        EXPECT_EQ(m->isLoopback(), loopback);
    }
}

} // namespace
} // namespace orvane::app
