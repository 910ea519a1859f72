#pragma once

#include "Catalog.h"

#include <memory>
#include <string>

namespace orvane::tools {

// The commands of the tool's table, each in its own *Command.cpp.
int receive(const Options& options);
int send(const Options& options);
int loopback(const Options& options);
int discover(const Options& options);
int advertise(const Options& options);
int receiverSession(const Options& options);
int senderSession(const Options& options);

// The sinks and sources that need more than a line of the table.
std::unique_ptr<receiver::ReceivePipeline> makeGlPipeline(const SinkContext& context);
std::unique_ptr<CaptureSource> makeVirtualDisplaySource(const SourceContext& context);
// "auto" and the virtual-display backends' names, joined by "|".
std::string virtualDisplayKinds();

} // namespace orvane::tools
