// The "synthetic" capture source: patterns drawn in host memory with honest dirty rectangles.

#include "SourceRegistry.h"
#include "SyntheticSource.h"
#include "UsageError.h"

namespace orvane::tools {

namespace {

// Registers the source while static objects are initialised, and makes a SyntheticSource once the
// size and the pattern name have passed their checks. With no selecting option, it is chosen by
// name or as the default.
const SourceRegistrar registrar{{
    .name = "synthetic",
    .help = "draws a pattern at --fps with exactly the rectangles that changed",
    .options = {{"--pattern", "full|scroll|typing|still",
                 "what changes: everything, a scrolling band, a few typed cells, nothing (default scroll)"}},
    .selectedBy = "",
    .needsGuiApplication = false,
    .create = [](const SourceContext& context) -> std::unique_ptr<CaptureSource> {
        // The size has no default here, unlike the frame rate in the context, so its absence is a
        // usage error.
        if (!context.size) {
            throw UsageError("The synthetic source needs --size WxH");
        }
        const std::string name = context.options.valueOr("--pattern", "scroll");
        const auto kind = SyntheticPattern::parse(name);
        // The name must match exactly: "Scroll" or an empty value ends here.
        if (!kind) {
            throw UsageError("Option --pattern needs full, scroll, typing or still, not \"" + name + "\"");
        }
        return std::make_unique<SyntheticSource>(*kind, context.size->width, context.size->height,
                                                 context.framesPerSecond);
    },
}};

} // namespace

} // namespace orvane::tools
