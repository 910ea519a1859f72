// orvane-link send: a sender fed by a capture source, printing its statistics every second.

#include "Command.h"
#include "RunLoop.h"
#include "RunSummary.h"
#include "SendService.h"
#include "SnapshotFormat.h"
#include "SourceRegistry.h"
#include "ToolOutput.h"
#include "ToolSettings.h"
#include "UsageError.h"

#include <chrono>

namespace orvane::tools {

namespace {

int send(const Options& options) {
    const auto connect = options.value("--connect");
    if (!connect) {
        throw UsageError("send needs --connect HOST:PORT");
    }
    const HostPort target = HostPort::parse(*connect, "--connect", false);
    std::optional<DisplaySize> size;
    if (const auto text = options.value("--size")) {
        size = DisplaySize::parse(*text, "--size");
    }
    const int fps = options.positiveInteger("--fps", 1000).value_or(120);
    const std::optional<double> seconds = options.positiveSeconds("--seconds");
    const bool json = options.has("--json");
    const SourceRegistration& registration = SourceRegistry::select(options);
    std::unique_ptr<CaptureSource> source = registration.create(SourceContext{options, size, fps});

    RunLoop loop(registration.needsGuiApplication);
    auto stats = std::make_shared<measurement::SenderStats>();
    RunSummary summary;
    const auto print = [json](const measurement::SenderSnapshot& snapshot, bool last) {
        if (json) {
            ToolOutput::json(last ? nlohmann::ordered_json{{"summary", SnapshotFormat::json(snapshot)}}
                                  : SnapshotFormat::json(snapshot));
        } else {
            ToolOutput::line((last ? "summary " : "") + SnapshotFormat::text(snapshot));
        }
    };

    std::unique_ptr<SendService> service;
    bool finished = false;
    const auto finish = [&](int code) {
        if (std::exchange(finished, true)) {
            return;
        }
        loop.stopTicking();
        const bool streamed = service->running();
        // Stopped first, so that the last interval holds every frame that was written.
        service->stop();
        summary.add(stats->snapshot());
        if (streamed) {
            print(summary.sender(), true);
        }
        loop.exit(code);
    };
    service = std::make_unique<SendService>(
        target, std::move(source), ToolSettings::load(), stats,
        [&](std::optional<std::string> error) {
            if (error) {
                ToolOutput::error(*error);
                finished = true;
                service->stop();
                loop.exit(1);
                return;
            }
            stats->snapshot(); // the first interval starts with the connection
            loop.everySecond([&] {
                const measurement::SenderSnapshot snapshot = stats->snapshot();
                summary.add(snapshot);
                print(snapshot, false);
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
    loop.onSignal([&] {
        if (!service->running()) {
            ToolOutput::error("Interrupted");
        }
        finish(service->running() ? 0 : 1);
    });
    service->start();
    const int code = loop.exec();
    service.reset();
    return code;
}

std::vector<OptionInfo> sendOptions() {
    std::vector<OptionInfo> optionList{
        {"--connect", "HOST:PORT", "the receiver (required)"},
        {"--size", "WxH", "the display size (required by the synthetic and virtual-display sources)"},
        {"--fps", "N", "frames a second the source captures (default 120)"},
        {"--seconds", "S", "stop after S seconds of streaming (default: at SIGINT or SIGTERM)"},
        {"--json", "", "print one JSON object per line"},
    };
    for (OptionInfo& info : SourceRegistry::options()) {
        optionList.push_back(std::move(info));
    }
    return optionList;
}

const CommandRegistrar registrar{{
    .name = "send",
    .synopsis =
        "send --connect HOST:PORT --size WxH [--pattern full|scroll|typing|still] [--fps N] [--seconds S] "
        "[--json] [--virtual-display auto|mutter|output|randr|headless]",
    .description =
        "A sender. Connects (3 s time-out), exchanges hellos (3 s time-out), sends frames of the capture\n"
        "source as a frame sender does, prints one line a second with the sender's statistics and a\n"
        "summary at the end. Shared settings come from the application's user defaults. Exits 1 with\n"
        "the error's text on stderr when connecting or the hello fails or the connection ends early.",
    .order = 20,
    .options = sendOptions,
    .run = send,
}};

} // namespace

} // namespace orvane::tools
