#pragma once

#include <memory>

class QCoreApplication;

namespace orvane::tools {

// The tool's Qt application object: made on demand by the command that runs an event loop,
// as a QGuiApplication when a sink or source needs one.
class ToolApplication {
public:
    // From main, before any command runs; the arguments must outlive the application.
    static void setArguments(int& argc, char** argv);
    // Makes the application object unless there is one (a sink may have made its own).
    static QCoreApplication& ensure(bool gui);
    // Destroys the object made by ensure; main calls it before it returns.
    static void release();
};

} // namespace orvane::tools
