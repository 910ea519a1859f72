#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::platform::x11 {
class X11Connection;
}

namespace orvane::sender::x11 {

// One output of the X server that nothing is plugged into, driven by a CRTC that had nothing to
// do: a mode of the display's size is added to the output and the CRTC scans it out at the
// display's place. The server keeps the pointer within the areas CRTCs scan out, so this is what
// lets the pointer (and with it windows) enter the display. hide() turns the CRTC off and
// removes the mode again.
//
// The object holds no connection: its owner passes its own, under its own lock.
class OutputScanout {
public:
    // What the search for a free output needs to know of the server's outputs and CRTCs.
    struct OutputState {
        unsigned long id = 0;
        std::string name;
        bool connected = false;
        // The CRTC that drives it now, or 0.
        unsigned long crtc = 0;
        // The CRTCs that can drive it.
        std::vector<unsigned long> crtcs;
    };
    struct CrtcState {
        unsigned long id = 0;
        // Scans out a mode or has outputs.
        bool busy = false;
        // Scans out a mode of ours that an earlier run left behind: ours to take again.
        bool ours = false;
    };
    struct Candidate {
        unsigned long output = 0;
        unsigned long crtc = 0;
        std::string name;
        bool operator==(const Candidate&) const = default;
    };

    // The mode lines of a mode of this size and rate (CVT reduced blanking). A rate outside 1 to
    // 240 Hz is taken as 60.
    struct Timings {
        int width = 0;
        int height = 0;
        int hSyncStart = 0;
        int hSyncEnd = 0;
        int hTotal = 0;
        int vSyncStart = 0;
        int vSyncEnd = 0;
        int vTotal = 0;
        std::uint64_t dotClock = 0; // Hz
        double refreshRate() const;
    };
    static Timings timings(int width, int height, double refreshRate);
    // The name of such a mode: "Orvane_" followed by the size and the rate, "Orvane_3456x2234_120".
    static std::string modeName(int width, int height, double refreshRate);

    // The outputs a display can be scanned out on, best first, each with a CRTC of its own: an
    // output that no CRTC drives (or only one left by an earlier run of ours) and that is not
    // connected, with a CRTC among its possible ones that is idle. A connected output that is off
    // is a screen the user switched off and stays alone, except that the Intel driver's VIRTUAL
    // outputs and the dummy driver's DUMMY outputs never have a screen behind them. VIRTUAL
    // outputs come first (they exist for this), then DUMMY outputs, then unused connectors.
    static std::vector<Candidate> candidates(const std::vector<OutputState>& outputs,
                                             const std::vector<CrtcState>& crtcs);
    // The same for a live server.
    static std::vector<Candidate> candidates(platform::x11::X11Connection& connection);
    // Turns off the CRTCs that show a mode of ours left by an earlier run, and removes those modes.
    static void removeLeftovers(platform::x11::X11Connection& connection);

    explicit OutputScanout(Candidate candidate);
    const Candidate& candidate() const { return candidate_; }

    // Scans a width × height mode at the rate out at (x, y); the screen must hold that area.
    // Replaces the mode shown before. 0, or the X error code (the state before is kept).
    int show(platform::x11::X11Connection& connection, int x, int y, int width, int height,
             double refreshRate);
    // Turns the CRTC off, if it still shows our mode, and removes the mode: 0, or the X error code.
    int hide(platform::x11::X11Connection& connection);
    // True while the CRTC scans our mode out on our output.
    bool showing(platform::x11::X11Connection& connection) const;

private:
    Candidate candidate_;
    unsigned long mode_ = 0;
};

} // namespace orvane::sender::x11
