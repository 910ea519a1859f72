// orvane-link loopback: a receiver and a sender in one process over 127.0.0.1.

#include "Command.h"
#include "ReceiveService.h"
#include "RunLoop.h"
#include "RunSummary.h"
#include "SendService.h"
#include "SnapshotFormat.h"
#include "SourceRegistry.h"
#include "ToolOutput.h"
#include "ToolSettings.h"

#include <chrono>

namespace orvane::tools {

namespace {

using namespace std::chrono_literals;

int loopback(const Options& options) {
    const std::optional<double> seconds = options.positiveSeconds("--seconds");
    const DisplaySize size = DisplaySize::parse(options.valueOr("--size", "1920x1080"), "--size");
    const int fps = options.positiveInteger("--fps", 1000).value_or(120);
    const bool json = options.has("--json");
    const SinkRegistration& sink = SinkRegistry::select(options);
    const SourceRegistration& registration = SourceRegistry::select(options);
    std::unique_ptr<CaptureSource> source = registration.create(SourceContext{options, size, fps});

    RunLoop loop(sink.needsGuiApplication || registration.needsGuiApplication);
    auto receiverStats = std::make_shared<measurement::ReceiverStats>();
    auto senderStats = std::make_shared<measurement::SenderStats>();
    ReceiveService receiving(HostPort{"127.0.0.1", 0}, sink, options, receiverStats);
    receiving.start();
    const HostPort target = receiving.listening();
    ToolOutput::note("loopback over " + target.description() + ", " + std::to_string(source->width()) + "x" +
                     std::to_string(source->height()));

    RunSummary summary;
    const auto print = [json](const measurement::SenderSnapshot& s, const measurement::ReceiverSnapshot& r,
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
    };

    std::unique_ptr<SendService> sending;
    bool finished = false;
    const auto finish = [&](int code) {
        if (std::exchange(finished, true)) {
            return;
        }
        loop.stopTicking();
        const bool streamed = sending->running();
        // Stopped first, so that the last interval holds every frame that was written.
        sending->stop();
        summary.add(senderStats->snapshot());
        // The receiver reads what was sent up to the end of the stream before it lets go.
        loop.when([&] { return !receiving.connected(); }, 2s,
                  [&, streamed, code] {
                      summary.add(receiving.tick());
                      receiving.disconnect();
                      if (streamed) {
                          print(summary.sender(), summary.receiver(), true);
                      }
                      loop.exit(code);
                  });
    };
    sending = std::make_unique<SendService>(
        target, std::move(source), ToolSettings::load(), senderStats,
        [&](std::optional<std::string> error) {
            if (error) {
                ToolOutput::error(*error);
                finish(1);
                return;
            }
            senderStats->snapshot();
            receiving.tick();
            loop.everySecond([&] {
                const measurement::SenderSnapshot s = senderStats->snapshot();
                const measurement::ReceiverSnapshot r = receiving.tick();
                summary.add(s);
                summary.add(r);
                print(s, r, false);
            });
            if (seconds) {
                loop.after(std::chrono::milliseconds(static_cast<long long>(*seconds * 1000)),
                           [&] { finish(0); });
            }
        },
        [&](std::string error) {
            ToolOutput::error(error);
            finish(1);
        });
    loop.onSignal([&] { finish(0); });
    sending->start();
    const int code = loop.exec();
    sending.reset();
    return code;
}

std::vector<OptionInfo> loopbackOptions() {
    std::vector<OptionInfo> optionList{
        {"--seconds", "S", "stop after S seconds of streaming (default: at SIGINT or SIGTERM)"},
        {"--size", "WxH", "the display size (default 1920x1080)"},
        {"--fps", "N", "frames a second the source captures (default 120)"},
        {"--json", "", "print one JSON object per line"},
    };
    for (OptionInfo& info : SourceRegistry::options()) {
        optionList.push_back(std::move(info));
    }
    for (OptionInfo& info : SinkRegistry::options()) {
        optionList.push_back(std::move(info));
    }
    return optionList;
}

const CommandRegistrar registrar{{
    .name = "loopback",
    .synopsis = "loopback [--seconds S] [--size WxH] [--pattern P] [--json]",
    .description = "A receiver and a sender in this one process, over 127.0.0.1 on a free port. Prints the\n"
                   "sender's and the receiver's statistics every second and a summary of both at the end.",
    .order = 30,
    .options = loopbackOptions,
    .run = loopback,
}};

} // namespace

} // namespace orvane::tools
