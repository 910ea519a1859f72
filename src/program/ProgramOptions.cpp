/*
 * Turns the command line into a ProgramOptions value and refuses unknown or malformed words by
 * throwing std::invalid_argument with the text for the user. The same words can be read three
 * ways: answersAtOnce looks just for help and version, checkLongOptions tests the two-dash options
 * while Qt's own are still in the list, and parse reads a list in which every word must be known.
 * checkLongOptions hands a filtered copy to parse, so both accept the same spellings and give the
 * same messages. No state is kept between calls.
 */
#include "program/ProgramOptions.h"

#include "platform/Numbers.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

namespace orvane::program {

namespace {

bool isHelp(const std::string& argument) {
    return argument == "--help" || argument == "-h";
}

// Both spellings of --quit-after end here, so they share their limits and messages.
double seconds(const std::string& text) {
    // With "." whatever the locale, as every number the program prints.
    const std::optional<double> value = platform::Numbers::parse(text);
    // The finite test is needed for NaN: every comparison with it is false, so it would pass this
    // range check and the next one.
    if (!value || !std::isfinite(*value) || *value <= 0) {
        throw std::invalid_argument("--quit-after needs a positive number of seconds, not \"" + text + "\"");
    }
    // The limit itself is accepted: 604800 passes, 604801 throws.
    if (*value > ProgramOptions::maximumQuitAfter) {
        throw std::invalid_argument("--quit-after takes at most " +
                                    std::to_string(ProgramOptions::maximumQuitAfter) +
                                    " seconds (a week), not \"" + text + "\"");
    }
    return *value;
}

} // namespace

// An option given twice is no error; for --quit-after the last value stands.
ProgramOptions ProgramOptions::parse(const std::vector<std::string>& arguments) {
    ProgramOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (isHelp(argument)) {
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else if (argument == "--loopback-test") {
            options.loopbackTest = true;
        } else if (argument == "--log-stderr") {
            options.logToStderr = true;
        } else if (argument == "--print-statistics") {
            options.printStatistics = true;
        } else if (argument == "--quit-after") {
            // The next word is the value whatever it looks like: in "--quit-after --version" the
            // second word goes to seconds() and is not read as an option. The increment below
            // steps over it.
            if (i + 1 == arguments.size()) {
                throw std::invalid_argument("--quit-after needs a number of seconds");
            }
            options.quitAfter = seconds(arguments[++i]);
        } else if (argument.rfind("--quit-after=", 0) == 0) {
            options.quitAfter = seconds(argument.substr(std::string("--quit-after=").size()));
        } else {
            throw std::invalid_argument("unknown option \"" + argument + "\"");
        }
    }
    return options;
}

// Looks at each word by itself, without parsing, so an unknown option beside --help does not
// matter here.
bool ProgramOptions::answersAtOnce(const std::vector<std::string>& arguments) {
    return std::any_of(arguments.begin(), arguments.end(),
                       [](const std::string& a) { return isHelp(a) || a == "--version"; });
}

void ProgramOptions::checkLongOptions(const std::vector<std::string>& arguments) {
    std::vector<std::string> ours;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Skips Qt's options together with their values, which look like plain words: of
        // "-platform xcb --version" just "--version" is kept. A "-h" is skipped too.
        if (argument.rfind("--", 0) != 0) {
            continue;
        }
        ours.push_back(argument);
        // The number has no dashes and the filter would lose it, so it is taken along:
        // "--quit-after 5 -platform xcb" becomes "--quit-after 5". Without a following word
        // nothing is added, and parse reports the missing number.
        if (argument == "--quit-after" && i + 1 < arguments.size()) {
            ours.push_back(arguments[++i]);
        }
    }
    // The result is dropped; the call is made for what it throws.
    parse(ours);
}

std::string ProgramOptions::helpText() {
    return "usage: orvane [--loopback-test] [--quit-after SECONDS] [--print-statistics] [--log-stderr]\n"
           "       orvane --version | --help\n"
           "\n"
           "Uses a second laptop as an extended display. Choose in the window whether this computer\n"
           "extends its desktop or shows the other one; the choice is remembered.\n"
           "\n"
           "  --loopback-test      run sender and receiver in this process over a local connection\n"
           "                       and show the picture in the window \"Orvane Loopback\"; the\n"
           "                       stored role is neither read nor changed\n"
           "  --quit-after SECONDS quit cleanly after that time (sessions stopped, windows closed)\n"
           "  --print-statistics   print the sender's and the receiver's last statistics and their\n"
           "                       totals on standard output when quitting\n"
           "  --log-stderr         write the log lines to standard error instead of the journal\n"
           "  --version            print the version and exit\n"
           "  --help, -h           print this text and exit\n"
           "\n"
           "Closing the window leaves the sessions running; Quit (Ctrl+Q), SIGINT and SIGTERM end\n"
           "the application. While Orvane runs on this display, starting it again brings its window\n"
           "back with these options (--loopback-test starts the loopback test there) and exits.\n"
           "\n"
           "Qt's own options (for example -platform NAME) are accepted as well. Exit status: 0 after\n"
           "a normal quit or a hand-over to the running Orvane, 1 when the application could not\n"
           "start or the running one did not answer, 2 for malformed options.\n";
}

} // namespace orvane::program
