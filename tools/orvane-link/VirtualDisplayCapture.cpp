// The "virtual-display" capture source: a real virtual display of --size pixels, captured.

#include "SourceRegistry.h"

#if ORVANE_HAVE_X11

#include "ToolOutput.h"
#include "UsageError.h"
#include "VirtualDisplaySource.h"

namespace orvane::tools {

namespace {

const SourceRegistrar registrar{{
    .name = "virtual-display",
    .help =
        "captures a virtual display of --size pixels: a RandR monitor beside $DISPLAY or a private X server",
    .options = {{"--virtual-display", "randr|headless",
                 "send a virtual display of this kind (randr where $DISPLAY allows, with --source alone)"}},
    .selectedBy = "--virtual-display",
    .needsGuiApplication = false,
    .create = [](const SourceContext& context) -> std::unique_ptr<CaptureSource> {
        if (!context.size) {
            throw UsageError("The virtual-display source needs --size WxH");
        }
        for (const char* option : {"--pattern", "--fps"}) {
            if (context.options.has(option)) {
                throw UsageError(std::string(option) +
                                 " belongs to the synthetic source; a virtual display is captured when it "
                                 "changes, at most 120 times a second");
            }
        }
        VirtualDisplaySource::Backend backend = sender::x11::X11DisplayBackend::choose(std::nullopt);
        if (const auto name = context.options.value("--virtual-display")) {
            const auto chosen = sender::x11::X11DisplayBackend::fromName(*name);
            if (!chosen) {
                throw UsageError("Option --virtual-display needs randr or headless, not \"" + *name + "\"");
            }
            backend = *chosen;
        }
        auto source =
            std::make_unique<VirtualDisplaySource>(backend, context.size->width, context.size->height);
        ToolOutput::note(source->description());
        return source;
    },
}};

} // namespace

} // namespace orvane::tools

#endif
