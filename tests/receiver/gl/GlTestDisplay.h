#pragma once

#include <string>
#include <sys/types.h>

namespace orvane::receiver::gl::gltest {

// A private Xvfb server for window tests: it picks a free display number itself and is ended
// (by its PID) when the object goes.
class GlTestDisplay {
public:
    GlTestDisplay(int width = 1280, int height = 1024);
    ~GlTestDisplay();
    GlTestDisplay(const GlTestDisplay&) = delete;
    GlTestDisplay& operator=(const GlTestDisplay&) = delete;

    // ":N", empty when the server did not start.
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

} // namespace orvane::receiver::gl::gltest
