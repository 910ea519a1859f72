// orvane: the desktop application.

#include "platform/Version.h"
#include "program/OrvaneApp.h"
#include "program/ProgramOptions.h"

#include <QStringList>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using orvane::program::ProgramOptions;

    // Answered before the application object exists, so that no display is needed.
    const std::vector<std::string> raw(argv + 1, argv + argc);
    if (ProgramOptions::answersAtOnce(raw)) {
        for (const auto& argument : raw) {
            if (argument == "--help" || argument == "-h") {
                std::fputs(ProgramOptions::helpText().c_str(), stdout);
                return 0;
            }
        }
        std::printf("orvane %s\n", orvane::platform::version);
        return 0;
    }

    orvane::program::OrvaneApp app(argc, argv);
    std::vector<std::string> arguments;
    const QStringList all = QCoreApplication::arguments();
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
