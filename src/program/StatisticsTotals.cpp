/*
 * Turns the snapshots that the two sessions publish into running sums and printable text. Each
 * statsChanged signal runs a lambda that reads the session's current snapshot, keeps it as the
 * last one and adds some of its counts to the totals. The static line functions format one
 * snapshot, and text() joins those lines with the sums. Delays, rates and coverage are not summed,
 * so they describe the last kept interval alone.
 */
#include "program/StatisticsTotals.h"

#include "session/ReceiverSession.h"
#include "session/SenderSession.h"

#include <cstdio>

namespace orvane::program {

namespace {

// Text beyond 511 characters is cut, not written past the buffer. The pattern's types are not
// enforced here, so callers cast every count to long long to match %lld.
std::string format(const char* pattern, auto... values) {
    char line[512];
    std::snprintf(line, sizeof line, pattern, values...);
    return line;
}

} // namespace

StatisticsTotals::StatisticsTotals(session::SenderSession& sender, session::ReceiverSession& receiver,
                                   QObject* parent)
    : QObject(parent) {
    connect(&sender, &session::SenderSession::statsChanged, this, [this, &sender] {
        const auto& s = sender.stats();
        if (s == measurement::SenderSnapshot{}) {
            return; // a cleared snapshot at stop, not an interval
        }
        // Replaced, while the counts below add up: intervals with 60 and then 0 sent frames leave
        // 0 here and 60 in sentFrames_.
        lastSender_ = s;
        capturedFrames_ += s.capturedFrames;
        sentFrames_ += s.sentFrames;
        sentBytes_ += s.bytes;
    });
    connect(&receiver, &session::ReceiverSession::statsChanged, this, [this, &receiver] {
        const auto& r = receiver.stats();
        // Without this, the cleared snapshot would replace the last real interval that text()
        // prints.
        if (r == measurement::ReceiverSnapshot{}) {
            return;
        }
        lastReceiver_ = r;
        receivedFrames_ += r.receivedFrames;
        presentedFrames_ += r.presentedFrames;
    });
}

std::string StatisticsTotals::senderLine(const measurement::SenderSnapshot& s) {
    return format("interval %.2f s, captured %lld, sent %lld, superseded %lld, full %lld, %lld bytes, "
                  "%lld rects, coverage mean %.3f max %.3f, latency p50 %.2f ms p99 %.2f ms max %.2f ms, "
                  "display delay %.2f ms p99 %.2f ms, display presented %.1f fps, draws %.1f/s",
                  s.interval, static_cast<long long>(s.capturedFrames), static_cast<long long>(s.sentFrames),
                  static_cast<long long>(s.supersededFrames), static_cast<long long>(s.fullFrames),
                  static_cast<long long>(s.bytes), static_cast<long long>(s.rects), s.meanCoverage,
                  s.maxCoverage, s.latencyP50, s.latencyP99, s.latencyMax, s.displayDelay, s.displayDelayP99,
                  s.displayPresentedFPS, s.displayDrawsPerSecond);
}

std::string StatisticsTotals::receiverLine(const measurement::ReceiverSnapshot& r) {
    return format("interval %.2f s, received %lld, presented %lld, draws %lld, %lld bytes, "
                  "present delay p50 %.2f ms p99 %.2f ms, pacing %.2f ms",
                  r.interval, static_cast<long long>(r.receivedFrames),
                  static_cast<long long>(r.presentedFrames), static_cast<long long>(r.draws),
                  static_cast<long long>(r.bytes), r.presentDelayP50, r.presentDelayP99, r.pacing);
}

// Each line is formatted by its own call, so the buffer limit in format() applies per line and not
// to the whole text.
std::string StatisticsTotals::text() const {
    return "sender statistics: " + senderLine(lastSender_) + "\n" +
           format("sender totals: captured %lld, sent %lld, %lld bytes\n",
                  static_cast<long long>(capturedFrames_), static_cast<long long>(sentFrames_),
                  static_cast<long long>(sentBytes_)) +
           "receiver statistics: " + receiverLine(lastReceiver_) + "\n" +
           format("receiver totals: received %lld, presented %lld\n", static_cast<long long>(receivedFrames_),
                  static_cast<long long>(presentedFrames_));
}

} // namespace orvane::program
