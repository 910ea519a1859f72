/*
 * Holds the table that describes the tool: its commands, the sinks that received frames can go to
 * and the sources that sent frames can come from, each with its help texts and the function that
 * runs or creates it. The table is built on the first call of catalog() and shared from then on as
 * constant data. Commands that take a sink or a source do not list those options themselves; a
 * function in their entry gathers them from the finished table when asked. That delay matters,
 * because the table cannot be read while it is being built.
 */
#include "Catalog.h"

#include "Commands.h"
#include "SyntheticSource.h"
#include "UsageError.h"
#include "receiver/HostMemoryPipeline.h"

namespace orvane::tools {

namespace {

// Takes its own list by value and appends the others to that copy, so the order is the command's
// options first and then each further list in turn. Nothing is sorted and duplicates are kept: an
// option named both by a command and by a sink would appear twice.
std::vector<OptionInfo> joined(std::vector<OptionInfo> own,
                               const std::vector<std::vector<OptionInfo>>& more) {
    for (const auto& list : more) {
        own.insert(own.end(), list.begin(), list.end());
    }
    return own;
}

// Reads catalog(), so it must not run while makeCatalog() is still at work. It would enter
// catalog() again during the initialisation of its static table, which is undefined behaviour. The
// commands therefore call it from inside a lambda.
std::vector<OptionInfo> sinkOptions() {
    return options(catalog().sinks, Catalog::sinkChoice);
}

// The same as sinkOptions() for the sources, with the same condition: call it once the table
// exists.
std::vector<OptionInfo> sourceOptions() {
    return options(catalog().sources, Catalog::sourceChoice);
}

// Turns the command line into a source, or throws UsageError if it does not fit. Everything is
// checked before the source is built, so a mistake in the options costs no set-up. The frame rate
// is passed on as it stands in the context.
std::unique_ptr<CaptureSource> makeSyntheticSource(const SourceContext& context) {
    // The size is optional in the context because not every command demands it up front; this
    // check is what allows the dereferences of context.size further down.
    if (!context.size) {
        throw UsageError("The synthetic source needs --size WxH");
    }
    // A missing --pattern means scroll, the default that the option's help text in the table below
    // also names; the two have to be changed together.
    const std::string name = context.options.valueOr("--pattern", "scroll");
    const auto kind = SyntheticPattern::parse(name);
    // parse() gives nothing for a name it does not know. The message repeats the user's word and
    // lists the four accepted ones, so a new pattern has to be added here, in the option's value
    // text and in the synopses as well.
    if (!kind) {
        throw UsageError("Option --pattern needs full, scroll, typing or still, not \"" + name + "\"");
    }
    return std::make_unique<SyntheticSource>(*kind, context.size->width, context.size->height,
                                             context.framesPerSecond);
}

// Builds the whole table by value. The entries use designated initialisers, which C++ accepts only
// in the order in which the members are declared, so a field added to an entry has to go in its
// declared place. The calls made directly in here, outside the lambdas, must not use catalog().
Catalog makeCatalog() {
    Catalog table;
    table.commands = {
        {
            .name = "receive",
            .synopsis =
                "receive [--listen HOST:PORT] [--seconds S] [--json] [--sink NAME] [--snapshot FILE.png] "
                "[--encodings auto|raw]",
            .description =
                "A headless receiver. Accepts senders one at a time (a new one replaces the old), receives\n"
                "their frames into the sink, sends display and pace reports every second while a sender is\n"
                "connected and prints one line a second with the receiver's statistics, then a summary.\n"
                "The first line tells the address it listens on.",
            .options =
                [] {
                    // --sink stands in the synopsis but not in this list: it is left to
                    // sinkOptions(). Adding it here as well could show it twice, as joined() does
                    // not drop duplicates. The same goes for options that belong to one sink, such
                    // as the --window of gl.
                    return joined(
                        {
                            {"--listen", "HOST:PORT",
                             "where to listen (default 127.0.0.1:47520; port 0 picks a free one)"},
                            {"--encodings", "auto|raw",
                             "offer (send) or accept (receive) compressed rows, or raw rows only (default: "
                             "the "
                             "\"wireEncodings\" user default, else auto)"},

                            {"--seconds", "S", "stop after S seconds (default: at SIGINT or SIGTERM)"},
                            {"--json", "", "print one JSON object per line"},
                            {"--snapshot", "FILE.png",
                             "write the last received picture to FILE.png at the end and on SIGUSR1"},
                        },
                        {sinkOptions()});
                },
            .run = receive,
        },
        {
            .name = "send",
            .synopsis = "send --connect HOST:PORT --size WxH [--pattern full|scroll|typing|still] [--fps N] "
                        "[--seconds S] [--json] [--virtual-display auto|mutter|output|randr|headless] "
                        "[--encodings auto|raw]",
            .description =
                "A sender. Connects (3 s time-out), exchanges hellos (3 s time-out), sends frames of the "
                "capture\n"
                "source as a frame sender does, prints one line a second with the sender's statistics and a\n"
                "summary at the end. Shared settings come from the application's user defaults. Exits 1 "
                "with\n"
                "the error's text on stderr when connecting or the hello fails or the connection ends early.",
            .options =
                [] {
                    // --pattern and --virtual-display appear in the synopsis but are declared by
                    // the sources further down, and reach this command through sourceOptions().
                    // --size is listed here because more than one source needs it;
                    // makeSyntheticSource() refuses to go on without it.
                    return joined(
                        {
                            {"--connect", "HOST:PORT", "the receiver (required)"},
                            {"--size", "WxH",
                             "the display size (required by the synthetic and virtual-display sources)"},
                            {"--fps", "N", "frames a second the source captures (default 120)"},
                            {"--encodings", "auto|raw",
                             "offer (send) or accept (receive) compressed rows, or raw rows only (default: "
                             "the "
                             "\"wireEncodings\" user default, else auto)"},
                            {"--seconds", "S",
                             "stop after S seconds of streaming (default: at SIGINT or SIGTERM)"},
                            {"--json", "", "print one JSON object per line"},
                        },
                        {sourceOptions()});
                },
            .run = send,
        },
        {
            .name = "loopback",
            .synopsis = "loopback [--seconds S] [--size WxH] [--pattern P] [--json] [--encodings auto|raw]",
            .description =
                "A receiver and a sender in this one process, over 127.0.0.1 on a free port. Prints the\n"
                "sender's and the receiver's statistics every second and a summary of both at the end.",
            .options =
                [] {
                    // Both ends run in this process, so the options of the sources and of the
                    // sinks are appended, in that order. There is no --connect or --listen, as the
                    // port is picked by the command itself. Unlike in send, --size has a default
                    // here.
                    return joined(
                        {
                            {"--seconds", "S",
                             "stop after S seconds of streaming (default: at SIGINT or SIGTERM)"},
                            {"--size", "WxH", "the display size (default 1920x1080)"},
                            {"--encodings", "auto|raw",
                             "compressed rows, or raw rows only, on both sides (default: the "
                             "\"wireEncodings\" "
                             "user default, else auto)"},
                            {"--fps", "N", "frames a second the source captures (default 120)"},
                            {"--json", "", "print one JSON object per line"},
                        },
                        {sourceOptions(), sinkOptions()});
                },
            .run = loopback,
        },
        {
            .name = "discover",
            .synopsis = "discover [--interface NAME] [--seconds S] [--json]",
            .description =
                "Watches the link as the application does and prints its state whenever it changes;\n"
                "while the link is up, browses for receivers on it, prints the names found, and\n"
                "resolves each new one into its addresses and the panel geometry it advertises.",
            .options =
                [] {
                    // The vector type is written out because a lambda cannot deduce its return
                    // type from a bare braced list. No sink or source is involved, so nothing is
                    // joined and the list is complete as it stands.
                    return std::vector<OptionInfo>{
                        {"--interface", "NAME",
                         "watch this interface (default: as the application finds the link)"},
                        {"--seconds", "S", "stop after S seconds (default: at SIGINT or SIGTERM)"},
                        {"--json", "", "print one JSON object per line"},
                    };
                },
            .run = discover,
        },
        {
            .name = "receiver-session",
            .synopsis =
                "receiver-session [--interface IF | --loopback] [--window | --memory] [--seconds S] [--json]",
            .description =
                "Runs the display machine's session as the application does: follows the link, listens and\n"
                "advertises this machine's panel on it while it is up, takes one sender at a time, draws "
                "its\n"
                "frames with the GPU (offscreen, or in the application's windows with --window) and reports\n"
                "back to it.\n"
                "Prints a line at each status change and the statistics every second; at the end nothing is\n"
                "left listening or advertised.",
            .options =
                [] {
                    // This command chooses how to draw by its own --window and --memory and does
                    // not take the sinks' options. Its --window is therefore separate from that of
                    // the gl sink, and the two help texts describe different behaviour.
                    return std::vector<OptionInfo>{
                        {"--interface", "IF",
                         "use this interface as the link (default: as the application finds it)"},
                        {"--loopback", "",
                         "listen on the loopback addresses on port 47520 instead, advertising nothing"},
                        {"--window", "",
                         "show the picture on the display Qt uses: full screen, pausing while another "
                         "application is active and showing it again when this command's small window "
                         "is activated, Escape ending the run (with --loopback: the loopback window)"},
                        {"--memory", "", "keep frames in host memory instead of drawing them"},
                        {"--seconds", "S", "stop after S seconds (default: at SIGINT or SIGTERM)"},
                        {"--json", "", "print one JSON object per line"},
                    };
                },
            .run = receiverSession,
        },
        {
            .name = "sender-session",
            .synopsis = "sender-session [--interface IF] [--seconds S] [--json]",
            .description =
                "Runs the sending machine's session as the application does: follows the link, makes the\n"
                "virtual display for the receiver found on it (the backend from the "
                "\"virtualDisplayBackend\"\n"
                "user default), connects and reconnects by itself, and removes the display after 10 s\n"
                "without a connection. Prints a line at each status change and the statistics every\n"
                "second; at the end the session is stopped and its display removed.",
            .options =
                [] {
                    // There is no --size or --virtual-display here: as the description says, the
                    // display is made for the receiver that is found, with the backend taken from
                    // the user default.
                    return std::vector<OptionInfo>{
                        {"--interface", "IF",
                         "use this interface as the link (default: as the application finds it)"},
                        {"--seconds", "S", "stop after S seconds (default: at SIGINT or SIGTERM)"},
                        {"--json", "", "print one JSON object per line"},
                    };
                },
            .run = senderSession,
        },
        {
            .name = "advertise",
            .synopsis = "advertise --interface NAME [--name TEXT]",
            .description =
                "Advertises this machine as a receiver on one interface, as the receiver does: the\n"
                "service \"_orvane._tcp\" on port 47520 with the geometry of this machine's built-in\n"
                "panel in its TXT record. Runs until SIGINT or SIGTERM.",
            .options =
                [] {
                    // The one command in the table without --seconds or --json; it runs until a
                    // signal ends it.
                    return std::vector<OptionInfo>{
                        {"--interface", "NAME", "the interface to advertise on (required)"},
                        {"--name", "TEXT", "the service name (default: this computer's name)"},
                    };
                },
            .run = advertise,
        },
    };
    // An empty selectedBy means that no option picks the entry by itself, while gl names --window
    // for this. The gl entry exists just when ORVANE_HAVE_RENDER is defined and not zero. Without
    // it the sink and its --window option are both absent from the table, so code that looks up a
    // sink has to cope with gl not being there.
    table.sinks = {
        {
            .name = "memory",
            .help = "keeps frames in host memory; each counts as presented when it has arrived",
            .options = {},
            .selectedBy = "",
            .needsGuiApplication = false,
            .create = [](const SinkContext& context) -> std::unique_ptr<receiver::ReceivePipeline> {
                // The return type is spelled out so that the lambda yields a pointer to the base
                // class; left to deduction it would be a unique_ptr to HostMemoryPipeline. The
                // pipeline is given the statistics from the context to work with.
                return std::make_unique<receiver::HostMemoryPipeline>(context.stats);
            },
        },
#if ORVANE_HAVE_RENDER
        {
            .name = "gl",
            .help = "draws with OpenGL: headless into offscreen framebuffers, or with --window on $DISPLAY; "
                    "each frame counts as presented when it reaches the glass",
            .options = {{"--window", "",
                         "gl sink: show the frames in a window on $DISPLAY (Escape closes it)"}},
            .selectedBy = "--window",
            .needsGuiApplication = false,
            .create = makeGlPipeline,
        },
#endif
    };
    // Laid out like the sinks, with the default first and no option that selects it.
    // virtualDisplayKinds() is called right here while the table is being built, not later through
    // a lambda, so it must not depend on catalog().
    table.sources = {
        {
            .name = "synthetic",
            .help = "draws a pattern at --fps with exactly the rectangles that changed",
            .options =
                {{"--pattern", "full|scroll|typing|still",
                  "what changes: everything, a scrolling band, a few typed cells, nothing (default scroll)"}},
            .selectedBy = "",
            .needsGuiApplication = false,
            .create = makeSyntheticSource,
        },
        {
            .name = "virtual-display",
            .help =
                "captures a virtual display of --size pixels: mutter's on GNOME Wayland, an output with a "
                "free CRTC or a RandR monitor beside $DISPLAY, or a private X server",
            .options = {{"--virtual-display", virtualDisplayKinds(),
                         "send a virtual display made this way (auto, also with --source alone: the "
                         "\"virtualDisplayBackend\" user default, else the first that can be had here)"}},
            .selectedBy = "--virtual-display",
            .needsGuiApplication = false,
            .create = makeVirtualDisplaySource,
        },
    };
    return table;
}

} // namespace

// Ties the sinks to the option that names one, with the word, the heading and the help text used
// for them. The default named in the text is written by hand; it has to agree with the sink whose
// selectedBy is empty, which is memory.
const KindChoice Catalog::sinkChoice{
    "--sink", "sink", "sinks (receive --sink NAME):", "where received frames go (default memory; see sinks)"};
// The counterpart for the sources. Its default, synthetic, has to agree in the same way with the
// entry in the table that no option selects.
const KindChoice Catalog::sourceChoice{"--source", "source", "sources (send --source NAME):",
                                       "where frames come from (default synthetic; see sources)"};

// Gives out one shared table. References and pointers into it, such as the result of command(),
// stay valid until the static objects are destroyed at exit, so callers may keep them without
// copying.
const Catalog& catalog() {
    // Built at the first call, and C++ guarantees that this happens once even if several threads
    // arrive together. A local static also spares the table from the undefined order in which
    // globals of different source files are initialised.
    static const Catalog table = makeCatalog();
    return table;
}

// Compares whole names and respects case, so "send" does not match "sender-session" and "Send"
// finds nothing. With two entries of the same name the first would win. The pointer leads into
// this Catalog's own list: taken from a copy, it would die with that copy.
const Command* Catalog::command(std::string_view name) const {
    for (const Command& c : commands) {
        if (c.name == name) {
            return &c;
        }
    }
    // An unknown or empty name is not an error at this level; the caller has to check for null and
    // decide what to tell the user.
    return nullptr;
}

} // namespace orvane::tools
