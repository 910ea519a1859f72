/*
 * Builds a throwaway GNOME session for a test and takes it down again. The constructor makes a
 * temporary folder, writes settings into it and starts the programs in dependency order: session
 * bus, PipeWire, WirePlumber, a system bus and session manager where asked for, and the compositor
 * last. Programs are launched through spawn(), which gives them the environment built by
 * environment() and records their PID in started_; end() and the destructor work from that list.
 * Readiness is found by polling, for a socket or for a bus name, with a deadline and the log's
 * tail in the error. The constructor also changes this process's own environment, so two sessions
 * in one process would compete for it.
 */
#include "sender/mutter/HeadlessMutter.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable; environment() walks it to copy what the
// session inherits.
extern char** environ;

namespace orvane::sender::mutter::testing {

namespace {

// Generous: a loaded two-core machine takes seconds to start mutter on llvmpipe.
constexpr auto startTimeout = std::chrono::seconds(60);

// Walks the PATH entries in order and stops at the first executable match. An unset PATH falls
// back to /usr/bin and /bin, and an empty entry, which a shell would take as the current folder,
// is passed over.
bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// Replaces a file that already exists. A file that cannot be opened leaves the stream in a failed
// state, so the one check after the write reports that too.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

} // namespace

// Only the exact text "true" counts: an unset CI, "1" or "TRUE" leaves the tests skipping.
bool HeadlessMutter::requiredHere() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

// Given as a full path because libexec folders are not normally on PATH, so onPath() would not
// find it.
constexpr const char* screenSaverProxy = "/usr/libexec/gsd-screensaver-proxy";

// Returns the names joined by a comma and a space, so with mutter and gnome-shell absent the
// result is "mutter, gnome-shell". The basic programs are asked for in both modes, even when
// gnome-shell is to run in mutter's place.
std::string HeadlessMutter::missingPrograms(bool gnomeShell, bool screenSaver) {
    std::string missing;
    std::vector<const char*> programs{"dbus-daemon", "pipewire", "wireplumber", "mutter",
                                      "weston-simple-shm"};
    if (gnomeShell) {
        programs.push_back("gnome-shell");
    }
    if (screenSaver) {
        programs.push_back("gnome-session");
    }
    for (const char* program : programs) {
        if (!onPath(program)) {
            missing += missing.empty() ? program : std::string(", ") + program;
        }
    }
    if (screenSaver && access(screenSaverProxy, X_OK) != 0) {
        missing += missing.empty() ? screenSaverProxy : std::string(", ") + screenSaverProxy;
    }
    return missing;
}

// A GNOME Shell extension of the tests: what the shell's own buttons do, over the session bus.
void HeadlessMutter::installTestExtension() {
    // environment() sets XDG_DATA_HOME to the data folder used here, which is where the shell
    // looks for a user's extensions. The folder's name, the uuid in the metadata and the entry in
    // enabled-extensions must stay the same text, or the shell does not load the extension.
    const std::string folder = runtime_ + "/data/gnome-shell/extensions/orvane-test@orvane.org";
    std::filesystem::create_directories(folder);
    writeFile(folder + "/metadata.json",
              R"({"uuid": "orvane-test@orvane.org", "name": "Orvane test hooks", )"
              R"("description": "The shell's buttons for Orvane's tests", "shell-version": ["43", "44"]})");
    // enable() exports the object before it asks for the bus name, so whoever sees the name owned
    // can already call the methods. StopSharing reads the number of handles before it stops them,
    // so its answer is the count from before the stop. WindowLefts leaves out windows that are not
    // of the normal type, such as docks and menus. The interface's signatures (u, b, ai) must
    // match what the callers read from the replies.
    writeFile(folder + "/extension.js", R"(const { Gio, Meta } = imports.gi;
const Main = imports.ui.main;
const Interface = `<node><interface name="org.orvane.TestHooks">
  <method name="StopSharing"><arg type="u" direction="out" name="stopped"/></method>
  <method name="SharingShown"><arg type="b" direction="out" name="shown"/></method>
  <method name="WindowLefts"><arg type="ai" direction="out" name="lefts"/></method>
</interface></node>`;
class Extension {
    enable() {
        this._object = Gio.DBusExportedObject.wrapJSObject(Interface, this);
        this._object.export(Gio.DBus.session, '/org/orvane/TestHooks');
        this._name = Gio.bus_own_name(Gio.BusType.SESSION, 'org.orvane.TestHooks',
            Gio.BusNameOwnerFlags.NONE, null, null, null);
    }
    disable() {
        Gio.bus_unown_name(this._name);
        this._object.unexport();
    }
    StopSharing() {
        const indicator = Main.panel.statusArea.screenSharing;
        const count = indicator._handles.size;
        indicator._stopSharing();
        return count;
    }
    SharingShown() {
        return Main.panel.statusArea.screenSharing.visible;
    }
    WindowLefts() {
        return global.get_window_actors().map(actor => actor.meta_window)
            .filter(window => window.get_window_type() === Meta.WindowType.NORMAL)
            .map(window => window.get_frame_rect().x);
    }
}
function init() {
    return new Extension();
}
)");
}

HeadlessMutter::HeadlessMutter(const Options& options) {
    // mkdtemp overwrites the X's in place, so the pattern has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/orvane-mutter.XXXXXX";
    if (!mkdtemp(pattern)) {
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    runtime_ = pattern;
    chmod(runtime_.c_str(), 0700);
    config_ = runtime_ + "/config";
    std::filesystem::create_directories(config_);
    gnomeShell_ = options.gnomeShell;
    // Settings have to be on disk before the compositor is spawned. With both options on, the key
    // file gets both groups, one after the other.
    if (options.logicalLayout || options.gnomeShell) {
        // GSettings' key file in the session's own configuration folder: mutter reads it at start.
        std::string settings;
        if (options.logicalLayout) {
            settings += "[org/gnome/mutter]\nexperimental-features=['scale-monitor-framebuffer']\n";
        }
        if (options.gnomeShell) {
            settings += "[org/gnome/shell]\nenabled-extensions=['orvane-test@orvane.org']\n"
                        "disable-user-extensions=false\n";
            installTestExtension();
        }
        std::filesystem::create_directories(config_ + "/glib-2.0/settings");
        writeFile(config_ + "/glib-2.0/settings/keyfile", settings);
        // Makes environment() choose the keyfile backend. Without it the programs would get the
        // memory backend and never see the file just written.
        keyfileSettings_ = true;
    }
    // The destructor does not run for an object whose constructor throws, which is why a handler
    // of its own follows this block.
    try {
        // Comes first because waitForName() and the programs below need busAddress_. While the
        // daemon itself is being spawned the address is still empty, so environment() leaves the
        // variable out.
        startBus();
        // This process talks to the session too.
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.c_str(), 1);
        setenv("WAYLAND_DISPLAY", wayland_.c_str(), 1);
        // Either PipeWire variable, left over from the caller's desktop, would lead clients to a
        // different daemon. PIPEWIRE_RUNTIME_DIR is not among the names environment() filters, so
        // removing it here also keeps it from the children.
        unsetenv("PIPEWIRE_REMOTE");
        unsetenv("PIPEWIRE_RUNTIME_DIR");
        unsetenv("XDG_SESSION_TYPE");
        if (options.startPipeWire) {
            pipewire_ = spawn({"pipewire"}, "pipewire");
            // The socket's appearance is the sign that PipeWire can be reached. WirePlumber is a
            // client of it, so it is started only after that.
            const auto deadline = std::chrono::steady_clock::now() + startTimeout;
            while (!std::filesystem::exists(runtime_ + "/pipewire-0")) {
                if (std::chrono::steady_clock::now() > deadline) {
                    throw std::runtime_error("PipeWire did not start: " + logTail("pipewire"));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            wireplumber_ = spawn({"wireplumber"}, "wireplumber");
        }
        if ((options.startMutter && options.gnomeShell) || options.screenSaver) {
            // The shell and the session manager ask logind and friends on the system bus: a private
            // one, with nobody there.
            systemBusAddress_ = startBus("system", "system");
            setenv("DBUS_SYSTEM_BUS_ADDRESS", systemBusAddress_.c_str(), 1);
        }
        if (options.screenSaver) {
            std::filesystem::create_directories(config_ + "/gnome-session/sessions");
            // The session file lies under XDG_CONFIG_HOME, where gnome-session finds it by the
            // name given in --session. An empty list of required components means the manager has
            // no desktop programs to start or wait for.
            writeFile(config_ + "/gnome-session/sessions/orvane-test.session",
                      "[GNOME Session]\nName=Orvane test\nRequiredComponents=\n");
            const pid_t manager =
                spawn({"gnome-session", "--builtin", "--session=orvane-test"}, "gnome-session");
            // The manager's name must be owned before the proxy starts, since the proxy works in
            // front of it.
            waitForName("org.gnome.SessionManager", manager);
            const pid_t proxy = spawn({screenSaverProxy}, "screensaver-proxy");
            waitForName("org.freedesktop.ScreenSaver", proxy);
        }
        if (options.startMutter) {
            // With gnomeShell and a built-in monitor of "1280x800" the command becomes:
            // gnome-shell --headless --wayland --no-x11 --wayland-display=wayland-orvane
            // --virtual-monitor 1280x800. The size is an argument of its own after the flag.
            std::vector<std::string> arguments{options.gnomeShell ? "gnome-shell" : "mutter", "--headless",
                                               "--wayland", "--no-x11", "--wayland-display=" + wayland_};
            if (!options.builtInMonitor.empty()) {
                arguments.push_back("--virtual-monitor");
                arguments.push_back(options.builtInMonitor);
            }
            // The log is called "mutter" for the shell as well, so logTail("mutter") serves both.
            // mutter_ has to be set before the waits below, because waitForName() compares the
            // owner with it to pick the log it quotes.
            mutter_ = spawn(arguments, "mutter");
            waitForName("org.gnome.Mutter.ScreenCast", mutter_);
            waitForName("org.gnome.Mutter.DisplayConfig", mutter_);
            if (options.gnomeShell) {
                // The extension takes this name when the shell enables it, so after this wait the
                // hooks can be called.
                waitForName("org.orvane.TestHooks", mutter_);
            }
        }
    } catch (...) {
        for (auto it = started_.rbegin(); it != started_.rend(); ++it) {
            end(*it);
        }
        std::filesystem::remove_all(runtime_);
        throw;
    }
}

HeadlessMutter::~HeadlessMutter() {
    // end() removes the PID from started_, which is what makes this loop finish. Going from the
    // back ends the newest first, so clients go before the compositor, and the compositor before
    // PipeWire and the bus.
    while (!started_.empty()) {
        end(started_.back());
    }
    // The folder goes only after the processes, which could still be writing into it. The overload
    // with an error code reports a failed removal there instead of throwing out of a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(runtime_, ignored);
}

std::vector<std::string> HeadlessMutter::environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto name = entry.substr(0, entry.find('='));
        // Names that are set again below are dropped first, so that no variable appears twice with
        // two values. DISPLAY and XDG_SESSION_TYPE are dropped and not replaced, which keeps the
        // caller's X server and session type out of the children.
        if (name != "XDG_RUNTIME_DIR" && name != "DBUS_SESSION_BUS_ADDRESS" && name != "WAYLAND_DISPLAY" &&
            name != "DBUS_SYSTEM_BUS_ADDRESS" && name != "DISPLAY" && name != "XDG_CONFIG_HOME" &&
            name != "GSETTINGS_BACKEND" && name != "PIPEWIRE_REMOTE" && name != "XDG_SESSION_TYPE" &&
            name != "XDG_STATE_HOME" && name != "XDG_CACHE_HOME" && name != "XDG_DATA_HOME") {
            env.push_back(entry);
        }
    }
    env.push_back("XDG_RUNTIME_DIR=" + runtime_);
    // WirePlumber's state, Mesa's shader cache and the like stay in the session's folder too.
    env.push_back("XDG_CONFIG_HOME=" + config_);
    env.push_back("XDG_STATE_HOME=" + runtime_ + "/state");
    env.push_back("XDG_CACHE_HOME=" + runtime_ + "/cache");
    env.push_back("XDG_DATA_HOME=" + runtime_ + "/data");
    // Nothing of the user's settings is read or written.
    env.push_back(keyfileSettings_ ? "GSETTINGS_BACKEND=keyfile" : "GSETTINGS_BACKEND=memory");
    env.push_back("WAYLAND_DISPLAY=" + wayland_);
    // A bus that has not been started yet is left out, rather than passed on as an empty address.
    if (!busAddress_.empty()) {
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
    }
    if (!systemBusAddress_.empty()) {
        env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + systemBusAddress_);
    }
    return env;
}

// The arguments must hold at least the program's name, which is looked up on PATH. Two programs
// given the same log name share one file, as it is opened for appending.
pid_t HeadlessMutter::spawn(const std::vector<std::string>& arguments, const std::string& logName) {
    const std::string log = runtime_ + "/" + logName + ".log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Standard error joins standard output, so the log holds both in the order written. It has to
    // follow the opening of descriptor 1, because the actions run in the order they were added.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const auto& a : arguments) {
        // These pointers borrow from the caller's strings, and those in envp from the local env,
        // so both must stay alive and unchanged until posix_spawnp returns.
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    auto env = environment();
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int r = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself instead of setting errno, hence strerror(r).
    // The PID is recorded only after success, so end() never meets one that was not started.
    if (r != 0) {
        throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(r));
    }
    started_.push_back(pid);
    return pid;
}

void HeadlessMutter::end(pid_t pid) {
    // A PID that is not on the list is ignored, which makes a second call harmless and keeps
    // signals away from processes this object did not start or has already collected. Once a child
    // is collected, the system may give its number to another process.
    const auto it = std::find(started_.begin(), started_.end(), pid);
    if (it == started_.end()) {
        return;
    }
    started_.erase(it);
    kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        // ECHILD means the child was already collected elsewhere, so there is nothing left to wait
        // for. Other errors, such as an interrupted call, go round the loop again.
        if (done == pid || (done < 0 && errno == ECHILD)) {
            return;
        }
        // A program that has not gone 10 s after SIGTERM is killed, and the blocking wait then
        // collects it so that no zombie stays behind.
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string HeadlessMutter::logTail(const std::string& name) const {
    std::ifstream in(runtime_ + "/" + name + ".log");
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    std::string tail;
    // Starts 15 lines before the end: 40 lines give a start of 25, and 10 lines give 0. The
    // comparison comes first because the size is unsigned and 10 - 15 would wrap to a huge number.
    // A log that does not exist gives an empty text.
    for (std::size_t i = lines.size() > 15 ? lines.size() - 15 : 0; i < lines.size(); ++i) {
        tail += lines[i] + "\n";
    }
    return tail;
}

void HeadlessMutter::startBus() {
    busAddress_ = startBus("bus", "session");
}

// Starts a dbus-daemon and returns its address once its socket takes connections. The name serves
// for the configuration file, the socket and the log alike, so it must differ between buses: "bus"
// gives bus.conf, bus and bus.log in the runtime folder.
std::string HeadlessMutter::startBus(const std::string& name, const char* type) {
    const std::string config = runtime_ + "/" + name + ".conf";
    // The configuration includes no installed one, so this policy is the whole policy: anyone who
    // connects may own any name and send to any destination, on the system type too. It names no
    // service folders either, so the daemon has no service files from which to start a program on
    // demand.
    writeFile(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                      "<busconfig>\n  <type>" +
                          std::string(type) + "</type>\n  <listen>unix:path=" + runtime_ + "/" + name +
                          "</listen>\n  <auth>EXTERNAL</auth>\n"
                          "  <policy context=\"default\">\n"
                          "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                          "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
                          "  </policy>\n</busconfig>\n");
    const pid_t pid = spawn({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config}, name);
    if (name == "bus") {
        bus_ = pid;
    }
    const std::string address = "unix:path=" + runtime_ + "/" + name;
    const auto deadline = std::chrono::steady_clock::now() + startTimeout;
    for (;;) {
        // A fresh connection is made for each try, because one that failed to start cannot be
        // started again. Starting fails as long as nobody listens on the socket.
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) >= 0) {
            sd_bus_set_address(bus, address.c_str());
            sd_bus_set_bus_client(bus, 1);
            const bool up = sd_bus_start(bus) >= 0;
            sd_bus_flush_close_unref(bus);
            if (up) {
                return address;
            }
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error(std::string("the ") + type + " bus did not start: " + logTail(name));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Blocks until the name has an owner on the session bus. The owner must be a direct child of this
// process, as waitpid is used to notice its early end and so avoid sitting out the whole timeout.
void HeadlessMutter::waitForName(const char* name, pid_t owner) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) {
        throw std::runtime_error("sd_bus_new failed");
    }
    sd_bus_set_address(bus, busAddress_.c_str());
    sd_bus_set_bus_client(bus, 1);
    if (sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        throw std::runtime_error("cannot reach the session bus");
    }
    const auto deadline = std::chrono::steady_clock::now() + startTimeout;
    for (;;) {
        sd_bus_message* reply = nullptr;
        // Stays 0 when the call fails, so a failed call counts as "not yet" and is repeated until
        // the deadline.
        int owned = 0;
        if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "NameHasOwner", nullptr, &reply, "s", name) >= 0) {
            sd_bus_message_read(reply, "b", &owned);
        }
        sd_bus_message_unref(reply);
        if (owned) {
            break;
        }
        int status = 0;
        // This call collects the dead child, so its PID has to leave started_ here; otherwise a
        // later end() would signal a number that may belong to another process by then.
        if (waitpid(owner, &status, WNOHANG) == owner) {
            started_.erase(std::remove(started_.begin(), started_.end(), owner), started_.end());
            sd_bus_flush_close_unref(bus);
            throw std::runtime_error(std::string("the program ended before it offered ") + name + ":\n" +
                                     logTail(owner == mutter_ ? "mutter" : "gnome-session") +
                                     logTail("screensaver-proxy"));
        }
        if (std::chrono::steady_clock::now() > deadline) {
            sd_bus_flush_close_unref(bus);
            throw std::runtime_error(std::string("nothing offered ") + name + ":\n" +
                                     logTail(owner == mutter_ ? "mutter" : "gnome-session"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    sd_bus_flush_close_unref(bus);
}

// The condition is looked at before the clock, so it runs at least once even with a limit of zero.
// The limit is checked only between looks: a slow condition or a slow `between` can carry the wait
// past it, and a condition that comes true in that last round still counts.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                const std::function<void()>& between) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        if (between) {
            between();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return true;
}

} // namespace orvane::sender::mutter::testing
