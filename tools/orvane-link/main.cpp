// orvane-link: developer tools for the frame link. Its commands, sinks and sources are one table
// (Catalog.cpp).

#include "Catalog.h"
#include "ToolApplication.h"
#include "ToolOutput.h"
#include "UsageError.h"
#include "platform/Version.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace orvane::tools;

namespace {

// Short command list for calls that name no command or an unknown one; main sends it to stderr and
// exits with 2.
std::string usage() {
    std::string text = "usage: orvane-link <command> [options]\n\ncommands:\n";
    for (const Command& command : catalog().commands) {
        text += "    orvane-link " + command.synopsis + "\n";
    }
    return text + "\n'orvane-link --help' describes every command and its options;\n"
                  "'orvane-link --version' prints the version.\n";
}

// Builds one command's full help from its table entry. help() joins these for all commands, and
// main prints one alone for a help flag or after a usage error.
std::string commandHelp(const Command& command) {
    std::string text = "orvane-link " + command.synopsis + "\n\n";
    std::string description = command.description;
    std::size_t start = 0;
    while (start < description.size()) {
        const auto end = description.find('\n', start);
        // Indents each description line. For "a\nb", the first pass takes 1 character from 0 and
        // the second starts at 2, where find gives npos; the oversized count is clamped by substr
        // to the end of the string. A trailing newline adds no blank line, because start then
        // equals the size and the loop stops.
        text += "    " + description.substr(start, end - start) + "\n";
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    text += "\n  options:\n";
    // A command may leave options unset, so test it before calling; such a command is described
    // with an empty list.
    const std::vector<OptionInfo> options = command.options ? command.options() : std::vector<OptionInfo>{};
    text += describeOptions(options);
    return text;
}

std::string help() {
    std::string text = "orvane-link: developer tools for the Orvane frame link.\n\n";
    for (const Command& command : catalog().commands) {
        text += commandHelp(command) + "\n";
    }
    text += describe(catalog().sinks, Catalog::sinkChoice) + "\n" +
            describe(catalog().sources, Catalog::sourceChoice) +
            "\nWith --json every line is one JSON object named after the statistics' fields; the last\n"
            "line is {\"summary\": {...}} over the whole run. Exit status: 0 done, 1 failed (the error\n"
            "on stderr), 2 malformed options. 'orvane-link --version' prints the version.\n";
    return text;
}

// Tested on the first argument only, which is why the bare word "help" counts here but not after a
// command name.
bool isHelp(const std::string& argument) {
    return argument == "--help" || argument == "-h" || argument == "help";
}

} // namespace

int main(int argc, char** argv) {
    ToolApplication::setArguments(argc, argv);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty()) {
        std::fputs(usage().c_str(), stderr);
        return 2;
    }
    if (isHelp(arguments[0])) {
        std::fputs(help().c_str(), stdout);
        return 0;
    }
    if (arguments[0] == "--version") {
        std::printf("orvane-link %s\n", orvane::platform::version);
        return 0;
    }
    const Command* command = catalog().command(arguments[0]);
    if (command == nullptr) {
        std::fprintf(stderr, "orvane-link: unknown command \"%s\"\n\n%s", arguments[0].c_str(),
                     usage().c_str());
        return 2;
    }
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    // Scan before parsing, so that a help flag at any position wins even when the other options
    // are malformed.
    for (const std::string& argument : rest) {
        if (argument == "--help" || argument == "-h") {
            std::fputs(commandHelp(*command).c_str(), stdout);
            return 0;
        }
    }
    int status = 1;
    try {
        // Build the list inside the try, so that a UsageError or platform Error thrown here is
        // reported like one from parse or run.
        const std::vector<OptionInfo> optionList =
            command->options ? command->options() : std::vector<OptionInfo>{};
        const Options options = Options::parse(rest, optionList);
        status = command->run(options);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "orvane-link %s: %s\n\n%s", command->name.c_str(), error.what(),
                     commandHelp(*command).c_str());
        status = 2;
    } catch (const orvane::platform::Error& error) {
        ToolOutput::error(error.what());
        status = 1;
    }
    // Both handlers fall through to here, so release also follows a failed run.
    ToolApplication::release();
    return status;
}
