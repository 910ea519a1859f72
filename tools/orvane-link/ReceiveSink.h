#pragma once

#include "Options.h"
#include "link/Messages.h"
#include "link/SharedSettings.h"
#include "measurement/ReceiverStats.h"
#include "receiver/FrameSink.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::tools {

// Where a receiving orvane-link puts the frames of one connection: host memory ("memory"), or
// a renderer. A sink is made for every accepted sender and ended with shutdown before the
// connection is released.
class ReceiveSink {
public:
    using Presented = std::function<void(std::uint64_t frameID, std::uint64_t glassTime)>;
    using SendTiming = std::function<void(const link::FrameTimingMessage& timing)>;

    virtual ~ReceiveSink() = default;

    virtual std::shared_ptr<receiver::FrameSink> frameSink() = 0;
    // Set once before any frame arrives: the sink calls it (from any thread) when a frame
    // reaches the glass, so that the sender gets its acknowledgement.
    virtual void setOnPresented(Presented presented) = 0;
    // Settings from the sender. Main thread.
    virtual void applySettings(const link::SharedSettings& settings) { (void)settings; }
    // The sender asks for per-frame timing for a while; send delivers each record. Main thread.
    virtual void requestTiming(const link::TimingRequestMessage& request, SendTiming send) {
        (void)request;
        (void)send;
    }
    // Wakes a receiver waiting for a slot; afterwards the presented callback is not called again.
    virtual void shutdown() = 0;
};

struct SinkContext {
    const Options& options;
    std::shared_ptr<measurement::ReceiverStats> stats; // figures the sink keeps (draws, glass)
};

// A named kind of sink. Register one from its own file with a static SinkRegistrar:
//
//     const SinkRegistrar registrar{{.name = "gl", .help = "draws with OpenGL",
//                                    .options = {{"--window", "", "show a window"}},
//                                    .create = [](const SinkContext& c) { ... }}};
struct SinkRegistration {
    std::string name;
    std::string help;
    // Extra options of the receiving commands that this sink reads.
    std::vector<OptionInfo> options;
    // When set, giving this option (without --sink) selects the sink.
    std::string selectedBy;
    // The tool then runs a QGuiApplication rather than a QCoreApplication.
    bool needsGuiApplication = false;
    // Called on the main thread for each accepted sender. Throws platform::Error on failure.
    std::function<std::unique_ptr<ReceiveSink>(const SinkContext& context)> create;
};

class SinkRegistry {
public:
    static constexpr std::string_view defaultSink = "memory";

    static void add(SinkRegistration registration);
    static std::vector<const SinkRegistration*> all();
    static const SinkRegistration* find(std::string_view name);
    // --sink NAME, else the first sink whose selecting option is given, else "memory".
    // Throws UsageError for an unknown name.
    static const SinkRegistration& select(const Options& options);
    // --sink and every registered sink's options.
    static std::vector<OptionInfo> options();
    // The "sinks:" part of --help.
    static std::string describe();
};

class SinkRegistrar {
public:
    explicit SinkRegistrar(SinkRegistration registration) { SinkRegistry::add(std::move(registration)); }
};

} // namespace orvane::tools
