#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace orvane::sender::mutter::testing {

// A private GNOME-on-Wayland session for one test: a runtime folder of its own (mode 0700), a
// D-Bus session bus, PipeWire, WirePlumber and `mutter --headless --wayland --no-x11` on a
// surfaceless renderer, optionally with a monitor of its own standing in for the built-in panel.
// Construction waits until mutter's interfaces are on the bus and points this process at the
// session (DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, WAYLAND_DISPLAY); destruction ends the
// processes it started, by their PIDs, and restores nothing else (each test is its own process).
class HeadlessMutter {
public:
    struct Options {
        // "1280x800" gives mutter a monitor from the start; empty for none.
        std::string builtInMonitor;
        bool startMutter = true;
        bool startPipeWire = true;
        // mutter's logical layout (its experimental "scale-monitor-framebuffer", which GNOME's
        // fractional scales need) instead of the physical one.
        bool logicalLayout = false;
        // A whole GNOME Shell in mutter's place (`gnome-shell --headless`), with a system bus of
        // its own and a test extension on the session bus, org.orvane.TestHooks at
        // /org/orvane/TestHooks: StopSharing() presses the screen-sharing indicator's stop and
        // says how many sharings it stopped, SharingShown() whether the indicator shows,
        // WindowLefts() the left edge of every normal window in the layout.
        bool gnomeShell = false;
        // GNOME's session manager (`gnome-session --builtin` of an empty session) with
        // org.freedesktop.ScreenSaver in front of it (gsd-screensaver-proxy), as a GNOME desktop
        // has them; inhibitions show in the session manager's InhibitedActions.
        bool screenSaver = false;
    };

    // Empty when everything the session needs is installed; else what is missing.
    static std::string missingPrograms(bool gnomeShell = false, bool screenSaver = false);
    // Whether the tests run under CI=true, where what is missing fails them instead of skipping.
    static bool requiredHere();

    // Throws std::runtime_error, with the logs' tails, when the session does not come up.
    explicit HeadlessMutter(const Options& options);
    ~HeadlessMutter();
    HeadlessMutter(const HeadlessMutter&) = delete;
    HeadlessMutter& operator=(const HeadlessMutter&) = delete;

    const std::string& runtimeDirectory() const { return runtime_; }
    const std::string& busAddress() const { return busAddress_; }
    const std::string& waylandDisplay() const { return wayland_; }
    pid_t mutterPID() const { return mutter_; }
    pid_t pipewirePID() const { return pipewire_; }

    // Starts a program in the session (environment set), output to a log in the runtime folder.
    pid_t spawn(const std::vector<std::string>& arguments, const std::string& logName);
    // Ends a process this object started and waits for it.
    void end(pid_t pid);
    // The last lines of a log of the session ("mutter", "pipewire", ...).
    std::string logTail(const std::string& name) const;

private:
    std::vector<std::string> environment() const;
    void startBus();
    std::string startBus(const std::string& name, const char* type);
    void installTestExtension();
    void waitForName(const char* name, pid_t owner);

    std::string runtime_;
    std::string config_;
    std::string busAddress_;
    std::string systemBusAddress_;
    bool gnomeShell_ = false;
    std::string wayland_ = "wayland-orvane";
    bool keyfileSettings_ = false;
    pid_t bus_ = -1;
    pid_t pipewire_ = -1;
    pid_t wireplumber_ = -1;
    pid_t mutter_ = -1;
    std::vector<pid_t> started_;
};

// Waits for a condition for as long as a loaded machine may need: looks, and between two looks runs
// `between`, a 50 ms sleep unless the test gives its own (a Qt test processes its events there).
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(20),
                const std::function<void()>& between = {});

} // namespace orvane::sender::mutter::testing

// Skips the current test where a program of the session is missing (under CI=true it fails).
#define ORVANE_REQUIRE_HEADLESS_GNOME_SHELL()                                                                \
    do {                                                                                                     \
        using ::orvane::sender::mutter::testing::HeadlessMutter;                                             \
        if (const std::string missing = HeadlessMutter::missingPrograms(true, true); !missing.empty()) {     \
            if (HeadlessMutter::requiredHere()) {                                                            \
                FAIL() << "not installed (scripts/install-deps installs them): " << missing;                 \
            }                                                                                                \
            GTEST_SKIP() << "not installed (scripts/install-deps installs them): " << missing;               \
        }                                                                                                    \
    } while (false)
#define ORVANE_REQUIRE_HEADLESS_MUTTER()                                                                     \
    do {                                                                                                     \
        using ::orvane::sender::mutter::testing::HeadlessMutter;                                             \
        if (const std::string missing = HeadlessMutter::missingPrograms(); !missing.empty()) {               \
            if (HeadlessMutter::requiredHere()) {                                                            \
                FAIL() << "not installed (scripts/install-deps installs them): " << missing;                 \
            }                                                                                                \
            GTEST_SKIP() << "not installed (scripts/install-deps installs them): " << missing;               \
        }                                                                                                    \
    } while (false)
