#pragma once

#include "Options.h"

#include <functional>
#include <string>
#include <vector>

namespace orvane::tools {

// One subcommand of orvane-link, as it stands in the tool's table (Catalog.cpp).
struct Command {
    std::string name;
    std::string synopsis;    // shown in --help, e.g. "receive [--listen HOST:PORT] [--json]"
    std::string description; // one or more lines, shown under the synopsis
    // The options it accepts.
    std::function<std::vector<OptionInfo>()> options;
    // The exit status: 0 done, 1 failed (the error text is on stderr). Throwing UsageError exits
    // with 2 and the usage; any other platform::Error with 1 and its text.
    std::function<int(const Options& options)> run;
};

} // namespace orvane::tools
