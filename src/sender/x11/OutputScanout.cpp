/*
 * Finds an output and an idle CRTC for the virtual display and scans a mode of its own out on
 * them. The mode's name carries the knowledge between runs: a shared prefix marks modes as ours,
 * so removeLeftovers and candidates can recognise what an earlier run left on the server. For an
 * object, show() creates or reuses a mode, attaches it to the output and sets the CRTC, and hide()
 * undoes this in reverse. `mode_` is the one piece of state that changes: 0 while nothing is
 * shown, else the mode last set successfully. X errors arrive late, so the steps call sync()
 * before they judge a request.
 */
#include "sender/x11/OutputScanout.h"

#include "platform/x11/X11Connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

namespace orvane::sender::x11 {

namespace {

// Changing this would leave modes made under the old prefix unrecognised and so never cleaned up.
constexpr const char* modePrefix = "Orvane_";

// Xrandr allocates these structs and each kind has its own free function; the owners below call it
// on every return path, and not for null.
struct ResourcesDeleter {
    void operator()(XRRScreenResources* r) const { XRRFreeScreenResources(r); }
};
struct CrtcDeleter {
    void operator()(XRRCrtcInfo* c) const { XRRFreeCrtcInfo(c); }
};
struct OutputDeleter {
    void operator()(XRROutputInfo* o) const { XRRFreeOutputInfo(o); }
};
using Resources = std::unique_ptr<XRRScreenResources, ResourcesDeleter>;
using CrtcInfo = std::unique_ptr<XRRCrtcInfo, CrtcDeleter>;
using OutputInfo = std::unique_ptr<XRROutputInfo, OutputDeleter>;

// Asks for the server's current knowledge without making it probe the hardware again. Null when
// the request fails, so callers test it.
Resources resources(platform::x11::X11Connection& connection) {
    return Resources(XRRGetScreenResourcesCurrent(connection.display(), connection.root()));
}

// The name is read by its length, not up to a terminator, and the length is tested first so that a
// shorter name is never read past its end.
bool ourModeName(const XRRModeInfo& mode) {
    const std::string prefix = modePrefix;
    return mode.nameLength >= prefix.size() && std::string(mode.name, prefix.size()) == prefix;
}

const XRRModeInfo* findMode(const XRRScreenResources& r, RRMode id) {
    for (int i = 0; i < r.nmode; ++i) {
        if (r.modes[i].id == id) {
            return &r.modes[i];
        }
    }
    return nullptr;
}

const XRRModeInfo* findMode(const XRRScreenResources& r, const std::string& name) {
    for (int i = 0; i < r.nmode; ++i) {
        if (std::string(r.modes[i].name, r.modes[i].nameLength) == name) {
            return &r.modes[i];
        }
    }
    return nullptr;
}

// Lower ranks are tried first. The match is on the start and on case: VIRTUAL1 gives 0, HDMI-1
// gives 2. Rank 2 also means that a connected output has a real screen.
int rank(const std::string& name) {
    if (name.rfind("VIRTUAL", 0) == 0) {
        return 0;
    }
    if (name.rfind("DUMMY", 0) == 0) {
        return 1;
    }
    return 2;
}

// An X error, else a refused configuration as BadMatch, else 0.
int outcome(platform::x11::X11Connection& connection, Status status) {
    if (const int error = connection.sync(); error != 0) {
        return error;
    }
    // On a dead connection the status proves nothing, so it must not pass as success.
    if (connection.broken()) {
        return BadImplementation;
    }
    // The server can turn a configuration down in its reply without raising an X error, which is
    // why the status is checked too.
    return status == RRSetConfigSuccess ? 0 : BadMatch;
}

} // namespace

// Gives the rate back from the totals: 138652800 / (2080 × 1111) is 60. Unset totals give 0
// instead of a division by zero.
double OutputScanout::Timings::refreshRate() const {
    return hTotal > 0 && vTotal > 0 ? static_cast<double>(dotClock) / (static_cast<double>(hTotal) * vTotal)
                                    : 0;
}

OutputScanout::Timings OutputScanout::timings(int width, int height, double refreshRate) {
    // NaN fails both comparisons and becomes 60 too. The upper bound also keeps the divisor in the
    // blanking formula below well above zero.
    const double rate = refreshRate >= 1 && refreshRate <= 240 ? refreshRate : 60;
    Timings t;
    t.width = width;
    t.height = height;
    // Reduced blanking: 160 pixels of horizontal blanking, and at least 460 µs of vertical
    // blanking (3 lines of front porch, 6 of sync, 6 or more of back porch).
    t.hSyncStart = width + 48;
    t.hSyncEnd = width + 80;
    t.hTotal = width + 160;
    const double minimumBlank = 460e-6;
    // Blanking is part of the frame it is measured against, hence the division: 1080 lines at 60
    // Hz give 29.808 / 0.9724, rounded up to 31. With a width of 1920 the totals are 2080 × 1111
    // and the clock 138652800 Hz. Low modes get the floor of 15 lines, the sum of the three
    // minimum parts.
    const int blankLines =
        std::max(15, static_cast<int>(std::ceil(minimumBlank * rate * height / (1 - minimumBlank * rate))));
    t.vSyncStart = height + 3;
    t.vSyncEnd = height + 9;
    t.vTotal = height + blankLines;
    t.dotClock = static_cast<std::uint64_t>(std::llround(static_cast<double>(t.hTotal) * t.vTotal * rate));
    return t;
}

std::string OutputScanout::modeName(int width, int height, double refreshRate) {
    // The same rule as in timings(), so that name and mode agree. The rate is rounded: 59.94 and
    // 60 both end in _60, and show() treats equal names as the same mode.
    const double rate = refreshRate >= 1 && refreshRate <= 240 ? refreshRate : 60;
    char name[64];
    std::snprintf(name, sizeof name, "%s%dx%d_%ld", modePrefix, width, height, std::lround(rate));
    return name;
}

// Gives each accepted output one CRTC that no earlier output in the order has taken. Example:
// HDMI-1 and VIRTUAL1 are both free and can use CRTCs 63 and 64, of which 63 is busy. VIRTUAL1
// ranks first and gets 64; HDMI-1 finds nothing left and is dropped.
std::vector<OutputScanout::Candidate> OutputScanout::candidates(const std::vector<OutputState>& outputs,
                                                                const std::vector<CrtcState>& crtcs) {
    auto crtcState = [&](unsigned long id) -> const CrtcState* {
        for (const auto& c : crtcs) {
            if (c.id == id) {
                return &c;
            }
        }
        return nullptr;
    };
    std::vector<const OutputState*> order;
    for (const auto& o : outputs) {
        order.push_back(&o);
    }
    // Stable, so outputs of equal rank keep the server's order.
    std::stable_sort(order.begin(), order.end(), [](const OutputState* a, const OutputState* b) {
        return rank(a->name) < rank(b->name);
    });
    std::vector<Candidate> result;
    std::vector<unsigned long> taken;
    for (const OutputState* o : order) {
        // A CRTC id missing from the list gives null, which is not a leftover, so the output
        // counts as in use.
        const CrtcState* current = o->crtc ? crtcState(o->crtc) : nullptr;
        const bool leftOver = current && current->ours;
        // VIRTUAL and DUMMY outputs have no screen behind them, whatever their drivers report
        // (the dummy driver calls an output connected once it has shown a mode).
        const bool plugged = o->connected && rank(o->name) == 2;
        if (!leftOver && (o->crtc != 0 || plugged)) {
            continue; // in use, or a screen that is plugged in
        }
        std::vector<unsigned long> possible = o->crtcs;
        // This may list the CRTC twice, which does no harm as the loop stops at its first match.
        if (leftOver) { // the CRTC it has is the one to take again
            possible.insert(possible.begin(), o->crtc);
        }
        for (const unsigned long id : possible) {
            const CrtcState* c = crtcState(id);
            if (c && (!c->busy || c->ours) && std::find(taken.begin(), taken.end(), id) == taken.end()) {
                taken.push_back(id);
                result.push_back(Candidate{o->id, id, o->name});
                break;
            }
        }
    }
    return result;
}

std::vector<OutputScanout::Candidate> OutputScanout::candidates(platform::x11::X11Connection& connection) {
    Display* display = connection.display();
    const Resources r = resources(connection);
    if (!r) {
        return {};
    }
    std::vector<CrtcState> crtcs;
    for (int i = 0; i < r->ncrtc; ++i) {
        const CrtcInfo c(XRRGetCrtcInfo(display, r.get(), r->crtcs[i]));
        if (!c) {
            continue;
        }
        // A CRTC that is off has mode 0 and cannot be ours.
        const XRRModeInfo* mode = c->mode ? findMode(*r, c->mode) : nullptr;
        crtcs.push_back(CrtcState{r->crtcs[i], c->mode != 0 || c->noutput > 0, mode && ourModeName(*mode)});
    }
    std::vector<OutputState> outputs;
    for (int i = 0; i < r->noutput; ++i) {
        const OutputInfo o(XRRGetOutputInfo(display, r.get(), r->outputs[i]));
        if (!o) {
            continue;
        }
        // A connection state the server reports as unknown counts as connected, so a possible real
        // screen is left alone.
        outputs.push_back(OutputState{r->outputs[i],
                                      std::string(o->name, static_cast<std::size_t>(o->nameLen)),
                                      o->connection != RR_Disconnected, o->crtc,
                                      std::vector<unsigned long>(o->crtcs, o->crtcs + o->ncrtc)});
    }
    // A connection lost midway may have left the lists incomplete, so nothing is offered.
    return connection.broken() ? std::vector<Candidate>{} : candidates(outputs, crtcs);
}

void OutputScanout::removeLeftovers(platform::x11::X11Connection& connection) {
    Display* display = connection.display();
    const Resources r = resources(connection);
    if (!r) {
        return;
    }
    std::vector<RRMode> ours;
    for (int i = 0; i < r->nmode; ++i) {
        if (ourModeName(r->modes[i])) {
            ours.push_back(r->modes[i].id);
        }
    }
    if (ours.empty()) {
        return;
    }
    auto isOurs = [&](RRMode id) { return std::find(ours.begin(), ours.end(), id) != ours.end(); };
    // The order matters: the server does not destroy a mode that is still in use, so CRTCs are
    // turned off first, then the mode is taken off the outputs, then destroyed.
    for (int i = 0; i < r->ncrtc; ++i) {
        const CrtcInfo c(XRRGetCrtcInfo(display, r.get(), r->crtcs[i]));
        if (c && isOurs(c->mode)) {
            XRRSetCrtcConfig(display, r.get(), r->crtcs[i], CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
        }
    }
    for (int i = 0; i < r->noutput; ++i) {
        const OutputInfo o(XRRGetOutputInfo(display, r.get(), r->outputs[i]));
        for (int m = 0; o && m < o->nmode; ++m) {
            if (isOurs(o->modes[m])) {
                XRRDeleteOutputMode(display, r->outputs[i], o->modes[m]);
            }
        }
    }
    for (const RRMode id : ours) {
        XRRDestroyMode(display, id);
    }
    connection.sync(); // what cannot be removed (a mode in someone else's use) stays
}

OutputScanout::OutputScanout(Candidate candidate)
    : candidate_(std::move(candidate)) {}

int OutputScanout::show(platform::x11::X11Connection& connection, int x, int y, int width, int height,
                        double refreshRate) {
    Display* display = connection.display();
    // Clears an error pending from before, so that it is not blamed on the requests below.
    connection.takeError();
    const Timings t = timings(width, height, refreshRate);
    // Tested before any request is sent. For example, 7680 × 4320 at 120 Hz needs totals of 7840 ×
    // 4573 and a clock of 4302278400 Hz, just above the 32-bit limit of 4294967295.
    if (width < 1 || height < 1 || t.hTotal > 65535 || t.vTotal > 65535 ||
        t.dotClock > std::numeric_limits<std::uint32_t>::max()) {
        return BadValue; // the protocol's mode fields cannot hold it
    }
    const std::string name = modeName(width, height, refreshRate);
    Resources r = resources(connection);
    if (!r) {
        return BadImplementation;
    }
    RRMode mode = 0;
    bool created = false;
    if (const XRRModeInfo* existing = findMode(*r, name)) {
        mode = existing->id; // ours already, shown or left over
    } else {
        XRRModeInfo info{};
        info.width = static_cast<unsigned>(t.width);
        info.height = static_cast<unsigned>(t.height);
        info.dotClock = static_cast<unsigned long>(t.dotClock);
        info.hSyncStart = static_cast<unsigned>(t.hSyncStart);
        info.hSyncEnd = static_cast<unsigned>(t.hSyncEnd);
        info.hTotal = static_cast<unsigned>(t.hTotal);
        info.vSyncStart = static_cast<unsigned>(t.vSyncStart);
        info.vSyncEnd = static_cast<unsigned>(t.vSyncEnd);
        info.vTotal = static_cast<unsigned>(t.vTotal);
        info.name = const_cast<char*>(name.c_str());
        info.nameLength = static_cast<unsigned>(name.size());
        info.modeFlags = RR_HSyncPositive | RR_VSyncNegative;
        mode = XRRCreateMode(display, connection.root(), &info);
        // The new id is used in the next requests, so a refusal must be known here.
        if (const int error = connection.sync(); error != 0 || mode == 0) {
            return error != 0 ? error : BadImplementation;
        }
        created = true;
    }
    RROutput output = candidate_.output;
    XRRAddOutputMode(display, output, mode);
    int result = connection.sync();
    if (result == 0) {
        r = resources(connection); // a fresh configuration time stamp
        const Status status = r ? XRRSetCrtcConfig(display, r.get(), candidate_.crtc, CurrentTime, x, y, mode,
                                                   RR_Rotate_0, &output, 1)
                                : RRSetConfigFailed;
        result = outcome(connection, status);
    }
    if (result != 0) {
        // Undoes this call's work but never touches the mode shown before, which may be this very
        // one when the size is unchanged. A mode that was found, not created, is only detached
        // from the output. `mode_` stays as it was.
        if (mode != mode_) {
            XRRDeleteOutputMode(display, output, mode);
            if (created) {
                XRRDestroyMode(display, mode);
            }
            connection.sync();
        }
        return result;
    }
    // The old mode can go only now that the CRTC has switched to the new one; before that it was
    // in use.
    if (mode_ != 0 && mode_ != mode) {
        XRRDeleteOutputMode(display, output, mode_);
        XRRDestroyMode(display, mode_);
        connection.sync(); // the old mode lingering is no failure of the new one
    }
    mode_ = mode;
    return 0;
}

int OutputScanout::hide(platform::x11::X11Connection& connection) {
    // Makes a second call, or one without a successful show(), a no-op that reports success.
    if (mode_ == 0) {
        return 0;
    }
    Display* display = connection.display();
    connection.takeError();
    int result = 0;
    // If somebody has since given the CRTC another mode or output, it is theirs and is not turned
    // off.
    if (showing(connection)) {
        const Resources r = resources(connection);
        const Status status = r ? XRRSetCrtcConfig(display, r.get(), candidate_.crtc, CurrentTime, 0, 0, None,
                                                   RR_Rotate_0, nullptr, 0)
                                : RRSetConfigFailed;
        result = outcome(connection, status);
    }
    XRRDeleteOutputMode(display, candidate_.output, mode_);
    XRRDestroyMode(display, mode_);
    // The sync runs in either case, but an earlier failure to turn the CRTC off is the error that
    // gets reported.
    if (const int error = connection.sync(); result == 0) {
        result = error;
    }
    // Cleared even after an error, so a later hide() does not try again.
    mode_ = 0;
    return result;
}

// Asks the server on each call instead of trusting `mode_`, since other clients can change the
// CRTC. A failed query counts as not showing.
bool OutputScanout::showing(platform::x11::X11Connection& connection) const {
    if (mode_ == 0) {
        return false;
    }
    const Resources r = resources(connection);
    if (!r) {
        return false;
    }
    const CrtcInfo c(XRRGetCrtcInfo(connection.display(), r.get(), candidate_.crtc));
    return c && c->mode == mode_ &&
           std::find(c->outputs, c->outputs + c->noutput, candidate_.output) != c->outputs + c->noutput;
}

} // namespace orvane::sender::x11
