#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvane::program {

// The options of `orvane` itself; Qt's own options (-platform NAME, ...) are taken out by the
// application object before these are read.
struct ProgramOptions {
    bool help = false;
    bool version = false;
    bool loopbackTest = false;
    // Quits cleanly after this many seconds (scripts and tests), at most maximumQuitAfter: a
    // timer counts milliseconds in 32 bits, which ends at about 24.8 days.
    std::optional<double> quitAfter;
    static constexpr int maximumQuitAfter = 7 * 24 * 3600;
    // Prints the sessions' last statistics and totals on stdout at quit.
    bool printStatistics = false;
    // Log lines on stderr rather than in the journal (scripts read them).
    bool logToStderr = false;

    // arguments without the program. Throws std::invalid_argument with the message for the user.
    static ProgramOptions parse(const std::vector<std::string>& arguments);
    // Whether --help or --version is among the arguments, which are answered before anything
    // else is set up (no display needed).
    static bool answersAtOnce(const std::vector<std::string>& arguments);
    // Checks the arguments as they are before Qt takes its own out (those begin with one dash):
    // throws std::invalid_argument for an option of two dashes that is none of these, so that
    // malformed options are answered without opening a display.
    static void checkLongOptions(const std::vector<std::string>& arguments);
    static std::string helpText();
};

} // namespace orvane::program
