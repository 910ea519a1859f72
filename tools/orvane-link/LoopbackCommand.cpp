// orvane-link loopback: a receiver and a sender in one process over 127.0.0.1.

#include "Commands.h"
#include "EncodingsOption.h"
#include "Receiving.h"
#include "RunLoop.h"
#include "RunSummary.h"
#include "Sending.h"
#include "SnapshotFormat.h"
#include "ToolOutput.h"

#include <chrono>

namespace orvane::tools {

namespace {

// With last set, JSON nests both sides under one key, {"summary": {"sender": ..., "receiver":
// ...}}, while text output puts "summary " before each of its two lines.
void print(const measurement::SenderSnapshot& s, const measurement::ReceiverSnapshot& r, bool json,
           bool last) {
    if (json) {
        nlohmann::ordered_json both{{"sender", SnapshotFormat::json(s)},
                                    {"receiver", SnapshotFormat::json(r)}};
        ToolOutput::json(last ? nlohmann::ordered_json{{"summary", both}} : both);
    } else {
        const std::string prefix = last ? "summary " : "";
        ToolOutput::line(prefix + "send    " + SnapshotFormat::text(s));
        ToolOutput::line(prefix + "receive " + SnapshotFormat::text(r));
    }
}

} // namespace

// Sets up the receiver first, then a sender aimed at it, and leaves the rest to callbacks on the
// loop. These hold references to the locals here, so the locals must outlive exec().
int loopback(const Options& options) {
    using namespace std::chrono_literals;
    const std::optional<double> seconds = options.positiveSeconds("--seconds");
    const DisplaySize size = DisplaySize::parse(options.valueOr("--size", "1920x1080"), "--size");
    const int fps = options.positiveInteger("--fps", 1000).value_or(120);
    const bool json = options.has("--json");
    const SinkKind& sink = select(catalog().sinks, Catalog::sinkChoice, options);
    const SourceKind& kind = select(catalog().sources, Catalog::sourceChoice, options);
    std::unique_ptr<CaptureSource> source = kind.create(SourceContext{options, size, fps});

    RunLoop loop(sink.needsGuiApplication || kind.needsGuiApplication);
    auto receiverStats = std::make_shared<measurement::ReceiverStats>();
    auto senderStats = std::make_shared<measurement::SenderStats>();
    // Port 0 lets the listener pick a free port, so the sender's target has to come from
    // listening(), not from this HostPort.
    Receiving receiving(HostPort{"127.0.0.1", 0}, sink, options, receiverStats);
    const HostPort target = receiving.listening();
    // The size printed is the source's own, read before source is moved into Sending below.
    ToolOutput::note("loopback over " + target.description() + ", " + std::to_string(source->width()) + "x" +
                     std::to_string(source->height()));

    RunSummary summary;
    Sending sending(loop, target, std::move(source), senderStats, chosenEncodings(options));
    loop.onEnd([&](int status) {
        // Read before stop() and captured by value, since this local is gone when the later
        // callback runs. A run that never streamed prints no summary but still exits with the
        // given status.
        const bool streamed = sending.streaming();
        // Stopped first, so that the last interval holds every frame that was written.
        sending.stop();
        summary.add(senderStats->snapshot());
        // The receiver reads what was sent up to the end of the stream before it lets go.
        loop.when([&] { return !receiving.connected(); }, 2s,
                  [&, streamed, status] {
                      summary.add(receiving.tick());
                      receiving.disconnect();
                      if (streamed) {
                          print(summary.sender(), summary.receiver(), json, true);
                      }
                      loop.exit(status);
                  });
    });
    // Both first results are dropped, so figures from before the start reach neither the
    // per-second lines nor the summary.
    sending.start([&] {
        senderStats->snapshot();
        receiving.tick();
        loop.everySecond([&] {
            const measurement::SenderSnapshot s = senderStats->snapshot();
            const measurement::ReceiverSnapshot r = receiving.tick();
            summary.add(s);
            summary.add(r);
            print(s, r, json, false);
        });
        // Called from the start callback, so time spent before it does not count towards
        // --seconds.
        loop.endAfter(seconds);
    });
    return loop.exec();
}

} // namespace orvane::tools
