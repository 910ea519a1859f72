/*
 * Holds the tool's one Qt application object in a function-local static owner, filled on demand by
 * ensure and emptied by release. setArguments must run before ensure creates anything, because
 * ensure dereferences the stored argc pointer.
 */
#include "ToolApplication.h"

#include "platform/Numbers.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace orvane::tools {

namespace {

// Qt keeps a reference to argc, so its address is stored, not a copy.
int* storedArgc = nullptr;
char** storedArgv = nullptr;
std::unique_ptr<QCoreApplication>& application() {
    static std::unique_ptr<QCoreApplication> app;
    return app;
}

} // namespace

void ToolApplication::setArguments(int& argc, char** argv) {
    storedArgc = &argc;
    storedArgv = argv;
}

QCoreApplication& ToolApplication::ensure(bool gui) {
    // An existing instance is returned whatever gui asks for.
    if (QCoreApplication* existing = QCoreApplication::instance()) {
        return *existing;
    }
    if (gui) {
        application() = std::make_unique<QGuiApplication>(*storedArgc, storedArgv);
    } else {
        application() = std::make_unique<QCoreApplication>(*storedArgc, storedArgv);
    }
    // Qt has adopted the environment's locale; the tool's numbers keep ".".
    platform::Numbers::useFullStops();
    return *application();
}

void ToolApplication::release() {
    application().reset();
}

} // namespace orvane::tools
