// orvane: the desktop application.

#include "platform/Version.h"
#include "program/OrvaneApp.h"
#include "program/ProgramOptions.h"

#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using orvane::program::ProgramOptions;

    // Answered before the application object exists, so that no display is needed.
    const std::vector<std::string> raw(argv + 1, argv + argc);
    if (ProgramOptions::answersAtOnce(raw)) {
        // Help wins over the version wherever it stands: "--version --help" prints the help. When
        // no help option is found, the version is the answer.
        for (const auto& argument : raw) {
            if (argument == "--help" || argument == "-h") {
                std::fputs(ProgramOptions::helpText().c_str(), stdout);
                return 0;
            }
        }
        std::printf("orvane %s\n", orvane::platform::version);
        return 0;
    }

    try {
        // Runs on the raw arguments, before Qt sees them. A bad command line ends with status 2
        // here and after parse(), while a missing display ends with 1.
        ProgramOptions::checkLongOptions(raw);
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "orvane: %s\n\n%s", error.what(), ProgramOptions::helpText().c_str());
        return 2;
    }

    // Qt would abort without a display; say so instead.
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        // A variable that is set but empty counts as unset.
        return value != nullptr && *value != '\0';
    };
    // A platform chosen by name may need no display, as with "-platform offscreen", so the check
    // below is skipped for it.
    const bool platformNamed = set("QT_QPA_PLATFORM") ||
                               std::find(raw.begin(), raw.end(), "-platform") != raw.end() ||
                               std::find(raw.begin(), raw.end(), "--platform") != raw.end();
    if (!platformNamed && !set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
        std::fputs("orvane: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n",
                   stderr);
        return 1;
    }

    // Must exist before QCoreApplication::arguments() is called, which reads the list from the
    // application object.
    orvane::program::OrvaneApp app(argc, argv);
    std::vector<std::string> arguments;
    const QStringList all = QCoreApplication::arguments();
    // Starts at 1 because entry 0 is the program's name, which parse() is not given.
    for (qsizetype i = 1; i < all.size(); ++i) {
        arguments.push_back(all[i].toStdString());
    }
    ProgramOptions options;
    try {
        options = ProgramOptions::parse(arguments);
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "orvane: %s\n\n%s", error.what(), ProgramOptions::helpText().c_str());
        return 2;
    }
    return app.run(options);
}
