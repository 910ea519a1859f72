/*
 * Runs the DNS-SD advertiser, browser, resolver and host name lookup against a peer process in
 * another network namespace, and checks what each end sees of the other. Commands go to the peer
 * as text lines, and its answers are matched by their prefix. On this side, results arrive through
 * callbacks or a coroutine, so a test has to spin the event loop before it reads them. What a test
 * asserts is absent is checked after a positive answer or a fixed wait, so that it had time to
 * appear.
 */
#include "discovery/BonjourAdvertiser.h"
#include "discovery/BonjourBrowser.h"
#include "discovery/BonjourResolution.h"
#include "discovery/HostNameLookup.h"
#include "discovery/LiveNetwork.h"
#include "discovery/PeerProcess.h"
#include "link/PanelGeometry.h"
#include "link/TransportError.h"
#include "platform/CancellationError.h"
#include "platform/CapturingLogSink.h"
#include "platform/qt/CancellationToken.h"
#include "platform/qt/MainThread.h"

#include <QElapsedTimer>
#include <algorithm>
#include <avahi-common/error.h>
#include <gtest/gtest.h>
#include <memory>
#include <net/if.h>
#include <sstream>

namespace orvane::discovery {
namespace {

using namespace std::chrono_literals;
using link::PanelGeometry;
using testing::LiveNetwork;
using testing::PeerProcess;
using testing::QtLoopTest;
using testing::shell;
using Names = std::vector<std::string>;

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned. An empty prefix matches any text.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

// "resolved NAME|address address|key=value ..." as the peer prints it.
struct PeerResolve {
    std::vector<std::string> addresses;
    link::TXTDictionary txt;
};
std::optional<PeerResolve> parseResolved(const std::string& line) {
    if (!startsWith(line, "resolved ")) {
        return std::nullopt;
    }
    std::vector<std::string> parts;
    std::stringstream stream(line);
    for (std::string part; std::getline(stream, part, '|');) {
        parts.push_back(part);
    }
    PeerResolve result;
    // A line cut short still parses: a field that is not there counts as empty, so parts is not
    // read past its end.
    std::stringstream addresses(parts.size() > 1 ? parts[1] : "");
    for (std::string word; addresses >> word;) {
        result.addresses.push_back(word);
    }
    std::stringstream txt(parts.size() > 2 ? parts[2] : "");
    for (std::string word; txt >> word;) {
        // Splits at the first '=' only, so a value may contain more of them. For a word without
        // one, find gives npos: substr(0, npos) is the whole word, stored as a key with an empty
        // value. If a key comes twice, the later word overwrites the earlier.
        auto equals = word.find('=');
        result.txt[word.substr(0, equals)] = equals == std::string::npos ? "" : word.substr(equals + 1);
    }
    return result;
}

// Builds the TXT part of the peer's "advertise" command, such as "v=1 w=640". Words are separated
// by single spaces, so a value must not contain one itself.
std::string txtWords(const link::TXTDictionary& txt) {
    std::string words;
    for (const auto& [key, value] : txt) {
        words += (words.empty() ? "" : " ") + key + "=" + value;
    }
    return words;
}

// What a resolve came to, shared by the coroutine that fills it and the test that waits on it. A
// service is there after success and an error after a failure. kind is set only for a
// TransportError, cancelled only for a cancellation.
struct ResolveOutcome {
    bool done = false;
    std::optional<ResolvedService> service;
    std::optional<std::string> error;
    std::optional<link::TransportError::Kind> kind;
    bool cancelled = false;
    qint64 elapsedMilliseconds = 0;
};

// Turns the result or exception of resolve into plain fields that a test can check after spinning
// the loop. The parameters are taken by value because the coroutine can outlive the call that
// started it. The shared pointer keeps the outcome alive even if the test has already returned on
// a failed assertion.
platform::Task<void> resolveInto(std::string name, std::uint32_t index, double timeout,
                                 platform::CancellationToken token, std::shared_ptr<ResolveOutcome> outcome) {
    QElapsedTimer clock;
    clock.start();
    try {
        outcome->service = co_await resolve(std::move(name), index, timeout, token);
    } catch (const link::TransportError& error) {
        outcome->error = error.what();
        outcome->kind = error.kind();
    } catch (const platform::CancellationError& error) {
        outcome->error = error.what();
        outcome->cancelled = true;
    }
    outcome->elapsedMilliseconds = clock.elapsed();
    // Set after the other fields and on each of the handled ways out, so a test that waits for
    // done finds the outcome complete.
    outcome->done = true;
}

class BonjourLiveTest : public QtLoopTest {
protected:
    // Starts the resolve and hands back the outcome still being filled: the caller spins the loop
    // until done is set. Without a token of its own, a test has no way to cancel the resolve.
    std::shared_ptr<ResolveOutcome> startResolve(const std::string& name, std::uint32_t index, double timeout,
                                                 platform::CancellationToken token = {}) {
        auto outcome = std::make_shared<ResolveOutcome>();
        platform::MainThread::start(&context_, resolveInto(name, index, timeout, token, outcome));
        return outcome;
    }
    // The peer's answer to a resolve of name on its interface.
    static std::optional<std::string> peerResolve(PeerProcess& peer, const std::string& interface,
                                                  const std::string& name) {
        // Accepts success and failure alike, so that a failed resolve comes back as its text
        // instead of using up the wait. nullopt means that the peer gave neither answer within 10
        // s.
        peer.send("resolve " + interface + " " + name);
        return peer.waitForLine(
            [&](const std::string& line) {
                // The '|' closes the name: without it, waiting for "Desk" would also accept an
                // answer for "Desk #2".
                return startsWith(line, "resolved " + name + "|") || startsWith(line, "failed " + name + "|");
            },
            10s);
    }
    static bool waitRegistered(PeerProcess& peer, const std::string& name) {
        // The " AS" after the name keeps "Desk" from matching a line about "Desk #2". What follows
        // it in the line is not checked.
        return peer
            .waitForLine(
                [&](const std::string& line) { return startsWith(line, "registered " + name + " AS"); }, 15s)
            .has_value();
    }

    // Passed to MainThread::start with each resolve. As a member of the fixture it lives until
    // after the test body has ended.
    QObject context_;
};

// A macro and not a function, because the peer has to live in the test's own scope and ASSERT_TRUE
// has to return from the test itself. The caller writes the closing semicolon.
#define ORVANE_START_PEER(peer, network)                                                                     \
    PeerProcess peer(network.peerNetns, network.peerBus);                                                    \
    ASSERT_TRUE(peer.isReady())

// The service is advertised on one of the two links to the peer, and the peer then looks for it on
// both.
TEST_F(BonjourLiveTest, AdvertisedServiceIsFoundWithItsGeometryOnItsInterfaceOnly) {
    ORVANE_REQUIRE_LIVE_NETWORK(network);
    ORVANE_START_PEER(peer, network);
    std::optional<std::string> registeredAs;
    BonjourAdvertiser advertiser("Display laptop", 47520, if_nametoindex(network.link.c_str()),
                                 link::defaultReceiverPanel.txtRecord());
    advertiser.setOnRegistered([&](const std::string& name) { registeredAs = name; });
    ASSERT_TRUE(spinUntil([&] { return registeredAs.has_value(); }, 15s));
    EXPECT_EQ(*registeredAs, "Display laptop");
    EXPECT_TRUE(advertiser.isRegistered());

    peer.send("browse " + network.peerLink);
    // Started before the resolves below, so that a service leaking to this link has time to show
    // up in the peer's lines.
    peer.send("browse " + network.otherPeerLink);
    auto found = peer.waitForLine(
        [&](const std::string& line) { return startsWith(line, "names " + network.peerLink + " "); }, 10s);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, "names " + network.peerLink + " Display laptop");

    auto answer = peerResolve(peer, network.peerLink, "Display laptop");
    ASSERT_TRUE(answer);
    auto resolved = parseResolved(*answer);
    ASSERT_TRUE(resolved) << *answer;
    EXPECT_EQ(link::PanelGeometry::fromTXTRecord(resolved->txt), link::defaultReceiverPanel);
    // The expected address only has to be among those found, since the peer may list others, such
    // as an IPv6 one.
    EXPECT_NE(std::find(resolved->addresses.begin(), resolved->addresses.end(), "192.0.2.1:47520"),
              resolved->addresses.end())
        << *answer;

    // Not on the other interface, although the two machines meet there too.
    auto elsewhere = peerResolve(peer, network.otherPeerLink, "Display laptop");
    ASSERT_TRUE(elsewhere);
    // The text is that of a time-out, so the peer has searched this link for its full time limit
    // before the lines are checked.
    EXPECT_EQ(*elsewhere, "failed Display laptop|Connection timed out");
    // The prefix stops at the interface name, so even an empty list reported for this link would
    // fail the test.
    for (const std::string& line : peer.lines()) {
        EXPECT_FALSE(startsWith(line, "names " + network.otherPeerLink)) << line;
    }
}

// Changes the TXT record of a service that is already registered and polls the peer until it
// resolves the new one.
TEST_F(BonjourLiveTest, UpdatedTXTIsSeenByThePeer) {
    ORVANE_REQUIRE_LIVE_NETWORK(network);
    ORVANE_START_PEER(peer, network);
    auto capture = platform::CapturingLogSink::install();
    bool registered = false;
    BonjourAdvertiser advertiser("Display laptop", 47520, if_nametoindex(network.link.c_str()),
                                 link::defaultReceiverPanel.txtRecord());
    advertiser.setOnRegistered([&](const std::string&) { registered = true; });
    ASSERT_TRUE(spinUntil([&] { return registered; }, 15s));
    auto first = peerResolve(peer, network.peerLink, "Display laptop");
    ASSERT_TRUE(first && parseResolved(*first)) << first.value_or("");
    // Fixes the starting point: the peer has the old record, so a later match with air can come
    // only from the update.
    EXPECT_EQ(link::PanelGeometry::fromTXTRecord(parseResolved(*first)->txt), link::defaultReceiverPanel);

    const link::PanelGeometry air{1512, 982, 2, 32, 302, 196, 60};
    advertiser.updateTXT(air.txtRecord());
    std::optional<link::PanelGeometry> seen;
    QElapsedTimer clock;
    clock.start();
    // The update takes time to reach the peer, which may still answer with the old record, so one
    // resolve is not enough. An empty seen is unequal to air and the loop is entered. The 10 s are
    // checked between rounds only, and a round can itself wait 10 s for the peer.
    while (seen != air && clock.elapsed() < 10000) {
        spinFor(200ms);
        auto answer = peerResolve(peer, network.peerLink, "Display laptop");
        if (answer && parseResolved(*answer)) {
            seen = link::PanelGeometry::fromTXTRecord(parseResolved(*answer)->txt);
        }
    }
    EXPECT_EQ(seen, air);
    // A failed update is looked for in the log under this prefix, so that an error is noticed even
    // if the peer saw the new record in the end.
    for (const std::string& message : capture->messages(platform::LogCategory::transport)) {
        EXPECT_FALSE(startsWith(message, "DNS-SD TXT update failed")) << message;
    }
}

// The display laptop names the sender after the host name the peer's avahi-daemon publishes for
// its address ("orvane-b-…" in run-with-avahi.sh), without the ".local".
TEST_F(BonjourLiveTest, AnAddressOnTheLinkIsNamedByItsHostName) {
    ORVANE_REQUIRE_LIVE_NETWORK(network);
    std::optional<std::string> name;
    HostNameLookup lookup(HostNameLookup::addressOf(network.peerIPv4 + ":45918"),
                          if_nametoindex(network.link.c_str()),
                          [&](const std::string& host) { name = host; });
    // The callback runs from the event loop, and the lookup object has to stay alive until then.
    ASSERT_TRUE(spinUntil([&] { return name.has_value(); }, 10s));
    EXPECT_EQ(name->rfind("orvane-b-", 0), 0u) << *name;
    EXPECT_EQ(name->find(".local"), std::string::npos) << *name;

    // An address nobody on the link has gets no name: the sender stays known by its address.
    std::optional<std::string> none;
    HostNameLookup nobody("192.0.2.77", if_nametoindex(network.link.c_str()),
                          [&](const std::string& host) { none = host; });
    // There is no event to wait for when a name does not come, so the loop simply runs for a fixed
    // time.
    spinFor(1500ms);
    EXPECT_EQ(none, std::nullopt);
}

// Needs neither network nor event loop. addressOf drops the port, the brackets and the zone, so
// "[fe80::1%thunderbolt0]:45918" becomes "fe80::1", and text that is no address, such as "?",
// comes back unchanged. shortName removes ".local" with or without a final dot but keeps other
// domains, and leaves ".local" itself alone because nothing would remain.
TEST(HostNameLookupTest, TakesTheAddressOfAPeerAndShortensItsName) {
    EXPECT_EQ(HostNameLookup::addressOf("169.254.10.1:45918"), "169.254.10.1");
    EXPECT_EQ(HostNameLookup::addressOf("[fe80::1%thunderbolt0]:45918"), "fe80::1");
    EXPECT_EQ(HostNameLookup::addressOf("[2001:db8::2]:1"), "2001:db8::2");
    EXPECT_EQ(HostNameLookup::addressOf("?"), "?");
    EXPECT_EQ(HostNameLookup::shortName("laptop-a.local"), "laptop-a");
    EXPECT_EQ(HostNameLookup::shortName("laptop-a.local."), "laptop-a");
    EXPECT_EQ(HostNameLookup::shortName("desk.example.org"), "desk.example.org");
    EXPECT_EQ(HostNameLookup::shortName(".local"), ".local");
}

TEST_F(BonjourLiveTest, DestroyingTheAdvertiserWithdrawsTheService) {
    ORVANE_REQUIRE_LIVE_NETWORK(network);
    ORVANE_START_PEER(peer, network);
    auto advertiser =
        std::make_unique<BonjourAdvertiser>("Display laptop", 47520, if_nametoindex(network.link.c_str()),
                                            link::defaultReceiverPanel.txtRecord());
    // The service has to be seen first: an empty list from before the registration would otherwise
    // look like a withdrawal.
    peer.send("browse " + network.peerLink);
    ASSERT_TRUE(peer.waitForLine(
        [&](const std::string& line) { return line == "names " + network.peerLink + " Display laptop"; },
        15s));
    advertiser.reset();
    // An empty list is printed as the interface name and a trailing space. The wait is short
    // because the records must be withdrawn actively: left to expire, they would stay cached for
    // far longer than 5 s.
    EXPECT_TRUE(peer.waitForLine(
        [&](const std::string& line) { return line == "names " + network.peerLink + " "; }, 5s));
}

// Watches one link through arrivals, a departure and a stop, while a second browser on the other
// link must stay silent.
TEST_F(BonjourLiveTest, BrowseSettlesWithSortedNames) {
    ORVANE_REQUIRE_LIVE_NETWORK(network);
    ORVANE_START_PEER(peer, network);
    std::vector<Names> reports;
    std::vector<Names> elsewhere;
    BonjourBrowser browser(if_nametoindex(network.link.c_str()),
                           [&](const Names& names) { reports.push_back(names); });
    BonjourBrowser other(if_nametoindex(network.otherLink.c_str()),
                         [&](const Names& names) { elsewhere.push_back(names); });
    EXPECT_EQ(browser.interfaceIndex(), if_nametoindex(network.link.c_str()));
    // Sent out of alphabetical order, so that the sorted result cannot come from the order of
    // arrival.
    for (const char* name : {"Studio", "Desk", "Attic"}) {
        peer.send("advertise " + network.peerLink + " 47520 " + name + " | v=1");
    }
    const Names all{"Attic", "Desk", "Studio"};
    // The services may arrive one by one or together, so the number of reports on the way is left
    // open and only the last must hold all three.
    ASSERT_TRUE(spinUntil([&] { return !reports.empty() && reports.back() == all; }, 15s));
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_TRUE(std::is_sorted(reports[i].begin(), reports[i].end()));
        if (i > 0) {
            EXPECT_NE(reports[i], reports[i - 1]); // only changes are reported
        }
    }
    std::cout << "browse reports until all three were seen: " << reports.size() << std::endl;

    const size_t before = reports.size();
    peer.send("withdraw Desk");
    ASSERT_TRUE(spinUntil([&] { return reports.size() > before; }, 5s));
    // Lets a surplus report arrive before the count is checked: one withdrawal must give exactly
    // one report.
    spinFor(500ms);
    ASSERT_EQ(reports.size(), before + 1);
    EXPECT_EQ(reports.back(), (Names{"Attic", "Studio"}));

    browser.stop();
    peer.send("withdraw Studio");
    // Studio really leaves the link here, so a browser that was still running would have something
    // to report.
    spinFor(1500ms);
    EXPECT_EQ(reports.size(), before + 1); // nothing after stop
    EXPECT_TRUE(elsewhere.empty());        // the services were never on the other interface
}

// The peer is not told to withdraw its service. The name has to go because the link does.
TEST_F(BonjourLiveTest, LostCarrierWithdrawsThePeerAtOnce) {
    ORVANE_REQUIRE_LIVE_NETWORK(network);
    ORVANE_START_PEER(peer, network);
    std::vector<Names> reports;
    BonjourBrowser browser(if_nametoindex(network.link.c_str()),
                           [&](const Names& names) { reports.push_back(names); });
    peer.send("advertise " + network.peerLink + " 47520 Studio | v=1");
    ASSERT_TRUE(spinUntil([&] { return !reports.empty() && reports.back() == Names{"Studio"}; }, 15s));

    ASSERT_TRUE(shell("ip -n " + network.peerNetns + " link set " + network.peerLink + " down"));
    // Calling back() is fine here because the wait above has already required a report. The limit
    // of 3 s is what "at once" means in this test.
    EXPECT_TRUE(spinUntil([&] { return reports.back().empty(); }, 3s));
    ASSERT_TRUE(shell("ip -n " + network.peerNetns + " link set " + network.peerLink + " up"));
    // The same browser has to find the service again: neither browse nor advertise is repeated
    // after the link returns.
    EXPECT_TRUE(spinUntil([&] { return reports.back() == Names{"Studio"}; }, 15s));
    browser.stop();
}

TEST_F(BonjourLiveTest, ResolveGivesBothFamiliesIPv6First) {
    ORVANE_REQUIRE_LIVE_NETWORK(network);
    ORVANE_START_PEER(peer, network);
    const link::TXTDictionary txt = link::defaultReceiverPanel.txtRecord();
    peer.send("advertise " + network.peerLink + " 47520 Desk | " + txtWords(txt));
    ASSERT_TRUE(waitRegistered(peer, "Desk"));
    const std::uint32_t index = if_nametoindex(network.link.c_str());
    auto outcome = startResolve("Desk", index, 3.0);
    // Longer than the resolve's own limit of 3 s, so a failing resolve ends first and its error
    // text can be shown.
    ASSERT_TRUE(spinUntil([&] { return outcome->done; }, 10s));
    ASSERT_TRUE(outcome->service) << outcome->error.value_or("");
    const auto& addresses = outcome->service->addresses;
    ASSERT_EQ(addresses.size(), 2u);
    EXPECT_TRUE(addresses[0].isIPv6());
    // A link-local address is ambiguous without its interface, so the scope has to be the index
    // that was resolved on. The description shows the same scope as the interface's name, between
    // '%' and "]:47520".
    EXPECT_EQ(addresses[0].scope(), index);
    EXPECT_TRUE(startsWith(addresses[0].description(), "[fe80::")) << addresses[0].description();
    EXPECT_NE(addresses[0].description().find("%" + network.link + "]:47520"), std::string::npos)
        << addresses[0].description();
    EXPECT_EQ(addresses[1].description(), network.peerIPv4 + ":47520");
    EXPECT_EQ(outcome->service->txt, txt);
    EXPECT_EQ(link::PanelGeometry::fromTXTRecord(outcome->service->txt), link::defaultReceiverPanel);
    EXPECT_LT(outcome->elapsedMilliseconds, 3000); // both families: no waiting for the time limit
    std::cout << "resolve with both families took " << outcome->elapsedMilliseconds << " ms" << std::endl;
}

// Duplicate keys, as another implementation may send them: the first in the record's order
// stays, through both daemons and the resolver (whose list once came out reversed, so that
// w=8192 made a display of 16384 pixels).
TEST_F(BonjourLiveTest, LiveTheFirstOfDuplicateKeysInTheRecordStays) {
    ORVANE_REQUIRE_LIVE_NETWORK(network);
    ORVANE_START_PEER(peer, network);
    // The record holds 13 words but only 8 different keys, since keys are compared without regard
    // to case: W=8192 repeats w=640 and has to be dropped.
    peer.send("advertise-raw " + network.peerLink +
              " 47520 Dup | v=1 w=640 W=8192 h=480 h=8000 s=1 s=2 n=0 n=400 mmw=100 mmh=80 hz=60 hz=240");
    ASSERT_TRUE(waitRegistered(peer, "Dup")) << (peer.lines().empty() ? "" : peer.lines().back());
    auto outcome = startResolve("Dup", if_nametoindex(network.link.c_str()), 3.0);
    ASSERT_TRUE(spinUntil([&] { return outcome->done; }, 10s));
    ASSERT_TRUE(outcome->service) << outcome->error.value_or("");
    const link::TXTDictionary expected{{"v", "1"}, {"w", "640"},   {"h", "480"},  {"s", "1"},
                                       {"n", "0"}, {"mmw", "100"}, {"mmh", "80"}, {"hz", "60"}};
    EXPECT_EQ(outcome->service->txt, expected);
    const auto panel = link::PanelGeometry::fromTXTRecord(outcome->service->txt);
    ASSERT_TRUE(panel);
    // The first value has to reach the panel as well: 640 by 480, where taking the last would give
    // 8192 by 8000.
    EXPECT_EQ(panel->width, 640);
    EXPECT_EQ(panel->height, 480);
}

TEST_F(BonjourLiveTest, ResolveWithOneFamilyFinishesAfterTheGrace) {
    ORVANE_REQUIRE_LIVE_NETWORK(network);
    ORVANE_START_PEER(peer, network);
    // On the other link the peer has an IPv4 address only.
    peer.send("advertise " + network.otherPeerLink + " 47520 Desk | v=1");
    ASSERT_TRUE(waitRegistered(peer, "Desk"));
    auto outcome = startResolve("Desk", if_nametoindex(network.otherLink.c_str()), 3.0);
    ASSERT_TRUE(spinUntil([&] { return outcome->done; }, 10s));
    ASSERT_TRUE(outcome->service) << outcome->error.value_or("");
    ASSERT_EQ(outcome->service->addresses.size(), 1u);
    EXPECT_EQ(outcome->service->addresses[0].description(), network.otherPeerIPv4 + ":47520");
    // With one family found, the resolve holds on for familyGrace in case the other still comes.
    // Finishing sooner would mean that it had not waited for the second family.
    EXPECT_GE(outcome->elapsedMilliseconds, BonjourResolution::familyGrace.count());
    EXPECT_LT(outcome->elapsedMilliseconds, 2500); // the grace, not the time limit
    std::cout << "resolve with one family took " << outcome->elapsedMilliseconds << " ms" << std::endl;
}

// No peer is started, so the name stays unanswered and the time limit alone ends the resolve.
TEST_F(BonjourLiveTest, ResolveOfANameNobodyAnswersTimesOut) {
    ORVANE_REQUIRE_LIVE_NETWORK(network);
    auto outcome = startResolve("Nobody Here", if_nametoindex(network.link.c_str()), 3.0);
    ASSERT_TRUE(spinUntil([&] { return outcome->done; }, 10s));
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(*outcome->error, "Connection timed out");
    EXPECT_EQ(outcome->kind, link::TransportError::Kind::timedOut);
    // Leaves 100 ms of slack below the limit of 3 s. An error that came back early would fail here
    // even with the right text.
    EXPECT_GE(outcome->elapsedMilliseconds, 2900);
}

TEST_F(BonjourLiveTest, ACancelledResolveReportsCancellationNotATimeOut) {
    ORVANE_REQUIRE_LIVE_NETWORK(network);
    platform::CancellationToken token;
    // The limit of 30 s is far beyond the waits of this test, so a time-out cannot be what ends
    // the resolve.
    auto outcome = startResolve("Nobody Here", if_nametoindex(network.link.c_str()), 30.0, token);
    spinFor(300ms);
    // Shows that the resolve was still pending, so that the cancellation below is what finishes
    // it.
    EXPECT_FALSE(outcome->done);
    token.cancel();
    ASSERT_TRUE(spinUntil([&] { return outcome->done; }, 2s));
    EXPECT_TRUE(outcome->cancelled);
    EXPECT_FALSE(outcome->service);
    EXPECT_EQ(outcome->error, "The operation was cancelled");
}

TEST_F(BonjourLiveTest, NameTakenByThePeerGetsAnAlternative) {
    ORVANE_REQUIRE_LIVE_NETWORK(network);
    ORVANE_START_PEER(peer, network);
    auto capture = platform::CapturingLogSink::install();
    peer.send("advertise " + network.peerLink + " 47520 Desk | v=1");
    // The peer has to own the name before the advertiser asks for it. Otherwise the two would
    // compete and either could end up renamed.
    ASSERT_TRUE(waitRegistered(peer, "Desk"));
    std::optional<std::string> registeredAs;
    BonjourAdvertiser advertiser("Desk", 47520, if_nametoindex(network.link.c_str()), {{"v", "1"}});
    advertiser.setOnRegistered([&](const std::string& name) { registeredAs = name; });
    ASSERT_TRUE(spinUntil([&] { return registeredAs.has_value(); }, 15s));
    EXPECT_EQ(*registeredAs, "Desk #2");
    // name() follows the rename and no longer gives the name passed to the constructor.
    EXPECT_EQ(advertiser.name(), "Desk #2");
    EXPECT_TRUE(capture->contains(platform::LogCategory::transport, platform::LogLevel::info,
                                  "DNS-SD name Desk is taken; registering as Desk #2"));
    peer.send("browse " + network.peerLink);
    // Both services stand side by side: the peer's keeps its name, ours has the new one.
    EXPECT_TRUE(peer.waitForLine(
        [&](const std::string& line) { return line == "names " + network.peerLink + " Desk,Desk #2"; }, 10s));
}

TEST_F(BonjourLiveTest, NamesTakenOneAfterAnotherFailTheRegistrationForTheOwner) {
    ORVANE_REQUIRE_LIVE_NETWORK(network);
    ORVANE_START_PEER(peer, network);
    for (const char* name : {"Desk", "Desk #2", "Desk #3"}) {
        peer.send("advertise " + network.peerLink + " 47520 " + name + " | v=1");
        // Each name has to be in place before the advertiser starts, or one of its attempts could
        // succeed.
        ASSERT_TRUE(waitRegistered(peer, name));
    }
    auto capture = platform::CapturingLogSink::install();
    // Two renames allowed: Desk, then Desk #2, then Desk #3 are all taken on the link.
    BonjourAdvertiser advertiser("Desk", 47520, if_nametoindex(network.link.c_str()), {{"v", "1"}}, 2);
    std::optional<link::TransportError> failure;
    // Counted and not just noted, so that a second report of the same failure would show at the
    // end.
    int failures = 0;
    bool registered = false;
    advertiser.setOnFailed([&](const link::TransportError& error) {
        failure = error;
        failures += 1;
    });
    advertiser.setOnRegistered([&](const std::string&) { registered = true; });
    // Desk collides, the first rename gives Desk #2 and the second Desk #3, which collide too. A
    // third rename would exceed the limit of 2, so the collision goes to the owner as a failure.
    ASSERT_TRUE(spinUntil([&] { return failure.has_value(); }, 30s));
    const std::string expected =
        "DNS-SD register failed: " + std::string(avahi_strerror(AVAHI_ERR_COLLISION));
    EXPECT_EQ(std::string(failure->what()), expected);
    EXPECT_EQ(failure->kind(), link::TransportError::Kind::system);
    EXPECT_TRUE(advertiser.hasFailed());
    EXPECT_FALSE(advertiser.isRegistered());
    EXPECT_FALSE(registered);
    EXPECT_TRUE(capture->contains(platform::LogCategory::transport, platform::LogLevel::error, expected));
    // Nothing of ours is left on the link, and it stays failed.
    peer.send("browse " + network.peerLink);
    EXPECT_TRUE(peer.waitForLine(
        [&](const std::string& line) {
            return line == "names " + network.peerLink + " Desk,Desk #2,Desk #3";
        },
        10s));
    // An update after the failure must neither bring the registration back nor report the failure
    // again, so the count stays at 1.
    advertiser.updateTXT({{"v", "2"}});
    spinFor(300ms);
    EXPECT_EQ(failures, 1);
}

// Without a daemon behind the bus address every operation fails with Avahi's text.
TEST(BonjourWithoutDaemon, FailuresCarryTheTextOfTheCode) {
    // This test does not use the QtLoopTest fixture and creates its own application. Qt keeps
    // references to argc and argv, so they are locals that outlive it.
    int argc = 1;
    char name[] = "tests_discovery";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    // No socket exists at this path. The peer still has to start and report ready, because the
    // failure belongs to the single operations and not to its start.
    PeerProcess peer("unix:path=/nonexistent/orvane-test/system_bus_socket");
    ASSERT_TRUE(peer.isReady());
    // Taken from the library and not written out, so the test checks that Avahi's own text is
    // passed on, whatever its wording.
    const std::string text = avahi_strerror(AVAHI_ERR_NO_DAEMON);
    peer.send("advertise lo 47520 Desk | v=1");
    EXPECT_EQ(
        peer.waitForLine([](const std::string& line) { return startsWith(line, "error advertise"); }, 5s),
        "error advertise DNS-SD register failed: " + text);
    peer.send("browse lo");
    EXPECT_EQ(peer.waitForLine([](const std::string& line) { return startsWith(line, "error browse"); }, 5s),
              "error browse DNS-SD browse failed: " + text);
    peer.send("resolve lo Desk");
    // A resolve reports its failure in the same "failed NAME|text" form as a time-out, whereas
    // advertise and browse answer with an "error" line.
    EXPECT_EQ(peer.waitForLine([](const std::string& line) { return startsWith(line, "failed Desk"); }, 5s),
              "failed Desk|DNS-SD resolve failed: " + text);
}

} // namespace
} // namespace orvane::discovery
