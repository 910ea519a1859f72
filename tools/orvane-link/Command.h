#pragma once

#include "Options.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::tools {

// One subcommand of orvane-link. Each lives in its own *Command.cpp and registers itself with a
// static CommandRegistrar, so adding one needs no change anywhere else:
//
//     const CommandRegistrar registrar{{.name = "clock", .synopsis = "clock [--json]", ...}};
struct Command {
    std::string name;
    std::string synopsis;    // shown in --help, e.g. "receive [--listen HOST:PORT] [--json]"
    std::string description; // one or more lines, shown under the synopsis
    int order = 100;         // place in --help, lower first
    // The options it accepts; asked late, so that sinks and sources registered anywhere count.
    std::function<std::vector<OptionInfo>()> options;
    // The exit status: 0 done, 1 failed (the error text is on stderr). Throwing UsageError exits
    // with 2 and the usage; any other platform::Error with 1 and its text.
    std::function<int(const Options& options)> run;
};

class CommandRegistry {
public:
    static void add(Command command);
    // In --help order.
    static std::vector<const Command*> all();
    static const Command* find(std::string_view name);
};

class CommandRegistrar {
public:
    explicit CommandRegistrar(Command command) { CommandRegistry::add(std::move(command)); }
};

} // namespace orvane::tools
