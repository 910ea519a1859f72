/*
 * Checks how the bridge interface is chosen, described when absent, measured and watched. The
 * choosing and describing tests run on tables of cases, with a temporary directory tree standing
 * in for sysfs. The monitor tests pass a recording callback and turn the Qt event loop by hand, so
 * ticks happen only while a test spins. Each of them expects one report from the constructor
 * itself, before any spinning, and then one more for a change and none while nothing changes. The
 * two that alter real links with ip commands skip outside the live network setup.
 */
#include "discovery/BridgeMonitor.h"

#include "discovery/LiveNetwork.h"
#include "platform/CapturingLogSink.h"
#include "platform/MemoryDefaults.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <net/if.h>
#include <unistd.h>
#include <vector>

namespace orvane::discovery {
namespace {

using namespace std::chrono_literals;
using testing::QtLoopTest;
using testing::shell;

TEST(BridgeMonitorAddresses, SortsIPv4FirstThenTextOrder) {
    struct Case {
        std::vector<std::string> given;
        std::vector<std::string> sorted;
    };
    const Case cases[] = {
        {{"2001:db8::1", "30.1.1.1"}, {"30.1.1.1", "2001:db8::1"}},
        {{"192.168.1.1", "10.0.0.2"}, {"10.0.0.2", "192.168.1.1"}},
        {{"fe80::1%thunderbolt0", "169.254.3.4", "2001:db8::1", "10.0.0.2"},
         {"10.0.0.2", "169.254.3.4", "2001:db8::1", "fe80::1%thunderbolt0"}},
        {{"?", "fe80::2", "1.2.3.4"}, {"1.2.3.4", "?", "fe80::2"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        // Sorting happens in place, so it works on a copy and leaves the const case table alone.
        std::vector<std::string> addresses = c.given;
        BridgeMonitor::sortAddresses(addresses);
        EXPECT_EQ(addresses, c.sorted);
    }
}

// A directory shaped like /sys/class/net: NAME/device/driver links to a directory named after the driver.
class FakeSysfs {
public:
    // The process id keeps parallel test processes apart, and the counter keeps several trees
    // within one process apart. Both subdirectories exist from the start, so a tree with no
    // interfaces is an empty listing and not a missing directory.
    FakeSysfs() {
        root_ = std::filesystem::temp_directory_path() /
                ("orvane-sysfs-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
        std::filesystem::create_directories(root_ / "net");
        std::filesystem::create_directories(root_ / "drivers");
    }
    ~FakeSysfs() { std::filesystem::remove_all(root_); }
    // Without a driver the interface gets no device directory at all, which is how a virtual
    // interface such as lo looks. With one, the driver's directory is made before the link to it,
    // so the link never dangles.
    void add(const std::string& name, const std::optional<std::string>& driver) {
        std::filesystem::create_directories(root_ / "net" / name);
        if (driver) {
            std::filesystem::create_directories(root_ / "drivers" / *driver);
            std::filesystem::create_directories(root_ / "net" / name / "device");
            // The target is relative to the directory holding the link: from net/tbt/device, three
            // steps up lead to the root, then down to drivers/thunderbolt-net. The last path
            // component of the target is the driver name.
            std::filesystem::create_directory_symlink("../../../drivers/" + *driver,
                                                      root_ / "net" / name / "device" / "driver");
        }
    }
    std::string net() const { return (root_ / "net").string(); }
    // Where a driver's directory is (it exists once an interface uses the driver, or after load).
    std::string driver(const std::string& name) const { return (root_ / "drivers" / name).string(); }
    // Gives a driver a directory with no interface linking to it, the state of a loaded driver
    // that has no device yet.
    void load(const std::string& driver) { std::filesystem::create_directories(root_ / "drivers" / driver); }

private:
    static inline std::atomic<int> counter_{0};
    std::filesystem::path root_;
};

// The choice falls through three levels: an interface linked to thunderbolt-net, then a non-empty
// setting, then thunderbolt0. In the first case tbt wins over the configured veth0 although its
// name gives no hint. The setting is returned without checking that it exists: veth7 is the answer
// in a tree that holds only thunderbolt0.
TEST(BridgeMonitorInterface, FindsTheThunderboltInterfaceElseTheSettingElseTheDefault) {
    struct Interface {
        std::string name;
        std::optional<std::string> driver;
    };
    struct Case {
        std::string what;
        std::vector<Interface> interfaces;
        std::optional<std::string> configured;
        std::string expected;
    };
    const Case cases[] = {
        {"driven by thunderbolt-net",
         {{"eth0", "e1000e"}, {"usb0", "cdc_ether"}, {"tbt", "thunderbolt-net"}},
         "veth0",
         "tbt"},
        {"first in name order",
         {{"thunderbolt1", "thunderbolt-net"}, {"thunderbolt0", "thunderbolt-net"}},
         std::nullopt,
         "thunderbolt0"},
        {"no thunderbolt driver: the setting",
         {{"eth0", "e1000e"}, {"veth0", std::nullopt}},
         "veth0",
         "veth0"},
        {"a name alone does not count", {{"thunderbolt0", std::nullopt}}, "veth7", "veth7"},
        {"nothing: the default", {{"eth0", "e1000e"}}, std::nullopt, "thunderbolt0"},
        {"an empty setting is no setting", {}, "", "thunderbolt0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh tree for each case, so interfaces of an earlier case cannot be found by a later
        // one.
        FakeSysfs sysfs;
        for (const Interface& interface : c.interfaces) {
            sysfs.add(interface.name, interface.driver);
        }
        EXPECT_EQ(BridgeMonitor::findInterfaceName(sysfs.net(), c.configured), c.expected);
    }
    // A directory that does not exist counts as one without interfaces and still ends at the
    // default name.
    EXPECT_EQ(BridgeMonitor::findInterfaceName("/nonexistent/orvane", std::nullopt), "thunderbolt0");
}

TEST(BridgeMonitorInterface, SettingComesFromTheUserDefaults) {
    FakeSysfs sysfs;
    platform::MemoryDefaults defaults;
    // This one callable is made before anything is stored and still sees both later changes, so
    // the defaults are read when it is called and not when it is made.
    auto setting = BridgeMonitor::setting(defaults);
    EXPECT_EQ(setting(), std::nullopt);
    EXPECT_EQ(BridgeMonitor::findInterfaceName(sysfs.net(), setting()), "thunderbolt0");
    defaults.setText("bridgeInterface", "veth3");
    EXPECT_EQ(BridgeMonitor::findInterfaceName(sysfs.net(), setting()), "veth3"); // read at every use
    defaults.setInteger("bridgeInterface", 7);                                    // not a text: not set
    EXPECT_EQ(BridgeMonitor::findInterfaceName(sysfs.net(), setting()), "thunderbolt0");
}

// The message joins up to three clauses: what was looked at, which name is missing, and the
// driver's state. Names are listed in sorted order, so wlan0, eth0, lo comes out as eth0, lo,
// wlan0. Only a name from the setting carries "(bridgeInterface)". When the search did find a
// thunderbolt-net interface, the first clause calls it gone and the clause about a missing name is
// dropped.
TEST(BridgeMonitorInterface, AbsenceTellsWhatWasLookedAtAndWhetherTheDriverIsLoaded) {
    struct Interface {
        std::string name;
        std::optional<std::string> driver;
    };
    struct Case {
        std::string what;
        std::vector<Interface> interfaces;
        std::optional<std::string> configured;
        bool driverLoaded;
        std::string expected;
    };
    const Case cases[] = {
        {"no driver, nothing configured",
         {{"wlan0", "iwlwifi"}, {"eth0", "e1000e"}, {"lo", std::nullopt}},
         std::nullopt,
         false,
         "No Thunderbolt network interface: looked at eth0, lo, wlan0, none driven by thunderbolt-net; "
         "thunderbolt0 does not exist; the thunderbolt-net driver is not loaded"},
        {"driver loaded: no cable or no peer",
         {{"eth0", "e1000e"}},
         std::nullopt,
         true,
         "No Thunderbolt network interface: looked at eth0, none driven by thunderbolt-net; thunderbolt0 "
         "does "
         "not exist; the thunderbolt-net driver is loaded: is the cable plugged in and the other computer "
         "on?"},
        {"the configured interface is missing",
         {{"eth0", "e1000e"}},
         "veth9",
         false,
         "No Thunderbolt network interface: looked at eth0, none driven by thunderbolt-net; veth9 "
         "(bridgeInterface) does not exist; the thunderbolt-net driver is not loaded"},
        {"no interfaces at all",
         {},
         std::nullopt,
         true,
         "No Thunderbolt network interface: no network interfaces to look at; thunderbolt0 does not exist; "
         "the thunderbolt-net driver is loaded: is the cable plugged in and the other computer on?"},
        {"a Thunderbolt interface gone between looking and measuring",
         {{"thunderbolt0", "thunderbolt-net"}},
         std::nullopt,
         true,
         "No Thunderbolt network interface: thunderbolt0 of thunderbolt-net is gone; the thunderbolt-net "
         "driver is loaded: is the cable plugged in and the other computer on?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSysfs sysfs;
        for (const Interface& interface : c.interfaces) {
            sysfs.add(interface.name, interface.driver);
        }
        // The driver's state is handed in as a flag and not taken from the search, so a case can
        // claim a loaded driver that its tree does not contain.
        const auto search = BridgeMonitor::searchInterface(sysfs.net(), c.configured);
        EXPECT_EQ(BridgeMonitor::absenceMessage(search, c.driverLoaded), c.expected);
    }
}

class BridgeMonitorTest : public QtLoopTest {
protected:
    std::vector<std::optional<BridgeState>> reports;
    // The callback captures the fixture, so a monitor must not outlive it. Monitors here are
    // locals of the test body, destroyed before the fixture and before TearDown ends the Qt
    // application. An empty optional in the list stands for a missing interface.
    BridgeMonitor::OnChange record() {
        return [this](const std::optional<BridgeState>& state) { reports.push_back(state); };
    }
};

TEST_F(BridgeMonitorTest, MissingInterfaceIsReportedAndLoggedOnceAsNone) {
    for (const bool loaded : {false, true}) {
        SCOPED_TRACE(loaded ? "driver loaded" : "no driver");
        // Installed before the monitor, because the line about the missing interface is already
        // written during construction.
        auto log = platform::CapturingLogSink::install();
        FakeSysfs sysfs;
        sysfs.add("eth0", "e1000e");
        if (loaded) {
            sysfs.load("thunderbolt-net");
        }
        // The fixture's list is shared by both rounds; without clearing it, the second round would
        // start with the first one's report and fail the size check.
        reports.clear();
        // The last argument is the directory whose existence tells whether the driver is loaded.
        // It exists only in the second round, since eth0 creates just the directory of e1000e.
        BridgeMonitor monitor(
            record(), [] { return std::optional<std::string>("orvnone0"); }, sysfs.net(),
            sysfs.driver("thunderbolt-net"));
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0], std::nullopt);
        spinFor(2300ms);
        EXPECT_EQ(reports.size(), 1u);
        EXPECT_EQ(monitor.state(), std::nullopt);
        // One line at creation, none for the later ticks that find the same nothing.
        const auto lines = log->messages(platform::LogCategory::transport);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("looked at eth0, none driven by thunderbolt-net"), std::string::npos)
            << lines[0];
        EXPECT_NE(lines[0].find("orvnone0 (bridgeInterface) does not exist"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(loaded ? "driver is loaded" : "driver is not loaded"), std::string::npos)
            << lines[0];
    }
}

// The fields are compared with what the single queries return and not with fixed values, so the
// test holds whether lo is up or down in the namespace it runs in. An unknown name gives none from
// measure, but false and an empty list from the single queries.
TEST_F(BridgeMonitorTest, LoopbackIsMeasured) {
    auto state = BridgeMonitor::measure("lo");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->name, "lo");
    EXPECT_EQ(state->index, if_nametoindex("lo"));
    EXPECT_EQ(state->isLinkUp, BridgeMonitor::isLinkUp("lo"));
    EXPECT_EQ(state->addresses, BridgeMonitor::addresses("lo"));
    EXPECT_EQ(BridgeMonitor::measure("orvnone0"), std::nullopt);
    EXPECT_FALSE(BridgeMonitor::isLinkUp("orvnone0"));
    EXPECT_TRUE(BridgeMonitor::addresses("orvnone0").empty());
}

// A veth pair of its own in the test's network namespace; deleted with the object.
class VethPair {
public:
    VethPair() {
        // Linux limits interface names to 15 characters, hence the shortened process id. For
        // process 1234567 and counter 0 the tag is 345670 and the local end is obm345670a, 10
        // characters.
        std::string tag = std::to_string(getpid() % 100000) + std::to_string(counter_++);
        local = "obm" + tag + "a";
        peer = "obm" + tag + "b";
        // The chain stops at the first failure, so created is true only when every step worked.
        // The sysctl entries appear with the interface and therefore come after its creation, and
        // they must be set before the link goes up, when an automatic address would be generated.
        created = shell("ip link add " + local + " type veth peer name " + peer) &&
                  // No automatic link-local address and no duplicate detection: the test decides
                  // every address the interface has.
                  shell("sysctl -qw net.ipv6.conf." + local + ".addr_gen_mode=1") &&
                  shell("sysctl -qw net.ipv6.conf." + local + ".accept_dad=0");
    }
    // Deleting one end of a veth pair removes the other too. A test may already have deleted it,
    // so the error text is discarded and the result ignored.
    ~VethPair() { shell("ip link delete " + local + " 2>/dev/null"); }
    std::string local;
    std::string peer;
    bool created = false;

private:
    static inline int counter_ = 0;
};

TEST_F(BridgeMonitorTest, LiveLinkAndAddressChangesAreEachReportedOnce) {
    ORVANE_REQUIRE_LIVE_NETWORK(network);
    VethPair veth;
    ASSERT_TRUE(veth.created);
    ASSERT_TRUE(shell("ip link set " + veth.local + " up"));
    const unsigned index = if_nametoindex(veth.local.c_str());
    ASSERT_NE(index, 0u);

    FakeSysfs sysfs; // no Thunderbolt interface: the setting names the veth
    std::string configured = veth.local;
    auto log = platform::CapturingLogSink::install();
    BridgeMonitor monitor(
        record(), [&] { return std::optional<std::string>(configured); }, sysfs.net());
    // The local end is up but its peer is still down, so there is no carrier and the first report
    // has the link down.
    BridgeState expected{veth.local, index, false, {}};
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports.back(), expected);

    struct Step {
        std::string what;
        std::string command;
        std::optional<BridgeState> state;
    };
    BridgeState up = expected;
    up.isLinkUp = true;
    BridgeState addressed = up;
    // The command below adds the IPv6 address before the IPv4 one, so this order comes from
    // sorting. Prefix lengths are left out, and the link-local address carries its interface as a
    // suffix.
    addressed.addresses = {"30.1.1.1", "2001:db8::1", "fe80::1%" + veth.local};
    // Taking the peer down removes only the carrier. The local end stays administratively up and
    // so keeps its IPv6 addresses, which Linux would by default drop if that end itself were set
    // down.
    BridgeState down = addressed;
    down.isLinkUp = false;
    const Step steps[] = {
        {"peer up: carrier", "ip link set " + veth.peer + " up", up},
        {"addresses added",
         "ip addr add 2001:db8::1/64 dev " + veth.local + " && ip addr add 30.1.1.1/24 dev " + veth.local +
             " && ip addr add fe80::1/64 dev " + veth.local,
         addressed},
        {"peer down: no carrier", "ip link set " + veth.peer + " down", down},
        {"peer up again", "ip link set " + veth.peer + " up", addressed},
        {"interface removed", "ip link delete " + veth.local, std::nullopt},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        size_t before = reports.size();
        // The command runs on the main thread, so no tick sees it half done.
        ASSERT_TRUE(shell(step.command));
        // The wait ends at the first new report, and the exact count is checked only after more
        // spinning. Three addresses added by one command must therefore arrive as a single report,
        // for example going from 2 to 3 and staying there.
        ASSERT_TRUE(spinUntil([&] { return reports.size() > before; }, 2500ms));
        // Later ticks with nothing changed report nothing.
        spinFor(2100ms);
        ASSERT_EQ(reports.size(), before + 1);
        EXPECT_EQ(reports.back(), step.state);
        EXPECT_EQ(monitor.state(), step.state);
    }
    // Only the interface's removal made the state none, so only it is logged.
    const auto lines = log->messages(platform::LogCategory::transport);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(veth.local + " (bridgeInterface) does not exist"), std::string::npos) << lines[0];
}

TEST_F(BridgeMonitorTest, LiveInterfaceAppearingLaterIsReported) {
    ORVANE_REQUIRE_LIVE_NETWORK(network);
    FakeSysfs sysfs;
    std::string name = "obm" + std::to_string(getpid() % 100000) + "late";
    BridgeMonitor monitor(
        record(), [&] { return std::optional<std::string>(name); }, sysfs.net());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::nullopt);
    // A new veth is down at both ends, which is why the report below expects no link although the
    // interface exists.
    ASSERT_TRUE(shell("ip link add " + name + " type veth peer name " + name + "p"));
    ASSERT_TRUE(spinUntil([&] { return reports.size() > 1; }, 2500ms));
    spinFor(1100ms);
    ASSERT_EQ(reports.size(), 2u);
    ASSERT_TRUE(reports[1]);
    EXPECT_EQ(reports[1]->name, name);
    // The index is looked up while the interface still exists, so the deletion has to come last.
    EXPECT_EQ(reports[1]->index, if_nametoindex(name.c_str()));
    EXPECT_FALSE(reports[1]->isLinkUp);
    shell("ip link delete " + name);
}

} // namespace
} // namespace orvane::discovery
