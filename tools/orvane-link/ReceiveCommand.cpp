// orvane-link receive: a headless receiver printing its statistics every second.

#include "Command.h"
#include "ReceiveService.h"
#include "RunLoop.h"
#include "RunSummary.h"
#include "SnapshotFormat.h"
#include "ToolOutput.h"
#include "link/WireFormat.h"

#include <chrono>

namespace orvane::tools {

namespace {

int receive(const Options& options) {
    const HostPort listen = HostPort::parse(
        options.valueOr("--listen", "127.0.0.1:" + std::to_string(link::defaultPort)), "--listen", true);
    const std::optional<double> seconds = options.positiveSeconds("--seconds");
    const bool json = options.has("--json");
    const SinkRegistration& sink = SinkRegistry::select(options);

    RunLoop loop(sink.needsGuiApplication);
    auto stats = std::make_shared<measurement::ReceiverStats>();
    ReceiveService service(listen, sink, options, stats);
    service.start();
    RunSummary summary;
    const auto print = [json](const measurement::ReceiverSnapshot& snapshot, bool last) {
        if (json) {
            ToolOutput::json(last ? nlohmann::ordered_json{{"summary", SnapshotFormat::json(snapshot)}}
                                  : SnapshotFormat::json(snapshot));
        } else {
            ToolOutput::line((last ? "summary " : "") + SnapshotFormat::text(snapshot));
        }
    };
    loop.everySecond([&] {
        const measurement::ReceiverSnapshot snapshot = service.tick();
        summary.add(snapshot);
        print(snapshot, false);
    });
    bool finished = false;
    const auto finish = [&] {
        if (std::exchange(finished, true)) {
            return;
        }
        loop.stopTicking();
        summary.add(service.tick());
        service.disconnect();
        print(summary.receiver(), true);
        loop.exit(0);
    };
    if (seconds) {
        loop.after(std::chrono::milliseconds(static_cast<long long>(*seconds * 1000)), finish);
    }
    loop.onSignal(finish);
    // Only now that an interrupt ends the run cleanly may anybody learn where to connect.
    const std::string address = service.listening().description();
    if (json) {
        ToolOutput::json({{"listening", address}});
    } else {
        ToolOutput::line("listening on " + address);
    }
    return loop.exec();
}

std::vector<OptionInfo> receiveOptions() {
    std::vector<OptionInfo> optionList{
        {"--listen", "HOST:PORT", "where to listen (default 127.0.0.1:47520; port 0 picks a free one)"},
        {"--seconds", "S", "stop after S seconds (default: at SIGINT or SIGTERM)"},
        {"--json", "", "print one JSON object per line"},
    };
    for (OptionInfo& info : SinkRegistry::options()) {
        optionList.push_back(std::move(info));
    }
    return optionList;
}

const CommandRegistrar registrar{{
    .name = "receive",
    .synopsis = "receive [--listen HOST:PORT] [--seconds S] [--json] [--sink NAME]",
    .description =
        "A headless receiver. Accepts senders one at a time (a new one replaces the old), receives\n"
        "their frames into the sink, sends display and pace reports every second while a sender is\n"
        "connected and prints one line a second with the receiver's statistics, then a summary.\n"
        "The first line tells the address it listens on.",
    .order = 10,
    .options = receiveOptions,
    .run = receive,
}};

} // namespace

} // namespace orvane::tools
