#pragma once

#include "CaptureSource.h"
#include "Command.h"
#include "DisplaySize.h"
#include "Kind.h"
#include "measurement/ReceiverStats.h"
#include "receiver/ReceivePipeline.h"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane::tools {

struct SinkContext {
    const Options& options;
    std::shared_ptr<measurement::ReceiverStats> stats; // figures the sink keeps (draws, glass)
};

struct SourceContext {
    const Options& options;
    std::optional<DisplaySize> size; // --size, when given
    int framesPerSecond = 120;       // --fps
};

// Where a receiving command puts the frames of each accepted sender.
using SinkKind = Kind<receiver::ReceivePipeline, SinkContext>;
// Where a sending command's frames come from.
using SourceKind = Kind<CaptureSource, SourceContext>;

// Everything the tool offers, in one table: its commands in --help order, the sinks and the
// capture sources (each list's default first).
struct Catalog {
    std::vector<Command> commands;
    std::vector<SinkKind> sinks;
    std::vector<SourceKind> sources;

    static const KindChoice sinkChoice;
    static const KindChoice sourceChoice;

    const Command* command(std::string_view name) const;
};

const Catalog& catalog();

} // namespace orvane::tools
