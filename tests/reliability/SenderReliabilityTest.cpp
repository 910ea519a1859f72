// orvane-link send against scripted receivers that answer too slowly or stop reading: the
// sender gives up in bounded time and says why.

#include "HostileReceiver.h"
#include "tools/ToolProcess.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace orvane::reliability {
namespace {

using namespace std::chrono_literals;

double seconds(HostileReceiver::Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// What the tool wrote on stderr without its log lines ("orvane[category] level: ..."), such as the
// encodings of a connection whose hello was answered.
std::string withoutLogLines(const std::string& text) {
    std::string kept;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        if (line.rfind("orvane[", 0) != 0) {
            kept += line + "\n";
        }
        start = end + 1;
    }
    return kept;
}

// The hello exchange has one deadline of 3 s for the whole reply, however the reply trickles in.
TEST(SenderUnderAttack, TheHelloReplyHasOneDeadlineHoweverItArrives) {
    struct Case {
        const char* name;
        HostileReceiver::Behaviour behaviour;
        std::size_t partBytes;
    };
    const Case cases[] = {
        {"16 bytes, then silence", HostileReceiver::Behaviour::answerPartly, 16},
        {"one byte a second", HostileReceiver::Behaviour::trickle, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostileReceiver receiver(c.behaviour, c.partBytes);
        ASSERT_FALSE(receiver.address().empty());
        tools::ToolProcess sender(
            {"send", "--connect", receiver.address(), "--size", "64x48", "--seconds", "60"});
        const auto held = receiver.heldFor(60s);
        ASSERT_TRUE(held) << "the sender never gave up";
        // 3 s on an idle machine; the rest is room for a loaded one. Without the one deadline the
        // first case takes 6 s and the second never ends.
        EXPECT_GE(*held, 2900ms) << seconds(*held) << " s";
        EXPECT_LT(*held, 5s) << seconds(*held) << " s";
        ASSERT_EQ(sender.wait(30s), 1);
        EXPECT_EQ(sender.errors(), "Connection timed out\n");
    }
}

// A receiver that stops reading is dropped by the transport's time-out. Either of the sender's
// threads may see that first; the reason reported is the time-out, never the other thread's
// consequence of it. Several senders at once, since which thread sees it first is chance.
TEST(SenderUnderAttack, AReceiverThatStopsReadingIsReportedAsATimeOut) {
    constexpr int senders = 4;
    std::vector<std::unique_ptr<HostileReceiver>> receivers;
    std::vector<std::unique_ptr<tools::ToolProcess>> processes;
    for (int i = 0; i < senders; ++i) {
        receivers.push_back(std::make_unique<HostileReceiver>(HostileReceiver::Behaviour::stopReading));
        ASSERT_FALSE(receivers.back()->address().empty());
        processes.push_back(std::make_unique<tools::ToolProcess>(
            std::vector<std::string>{"send", "--connect", receivers.back()->address(), "--size", "640x480",
                                     "--pattern", "full", "--fps", "60", "--seconds", "60"}));
    }
    for (int i = 0; i < senders; ++i) {
        SCOPED_TRACE("sender " + std::to_string(i));
        ASSERT_EQ(processes[static_cast<std::size_t>(i)]->wait(45s), 1);
        EXPECT_EQ(withoutLogLines(processes[static_cast<std::size_t>(i)]->errors()),
                  "Connection timed out\n");
    }
}

} // namespace
} // namespace orvane::reliability
