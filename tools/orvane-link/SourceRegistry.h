#pragma once

#include "CaptureSource.h"
#include "DisplaySize.h"
#include "Options.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::tools {

struct SourceContext {
    const Options& options;
    std::optional<DisplaySize> size; // --size, when given
    int framesPerSecond = 120;       // --fps
};

// A named kind of capture source for the sending commands. Register one from its own file
// with a static SourceRegistrar (see SinkRegistration for the pattern):
//
//     const SourceRegistrar registrar{{.name = "virtual-display", .help = "...",
//                                      .options = {{"--virtual-display", "randr|headless", "..."}},
//                                      .selectedBy = "--virtual-display", .create = ...}};
struct SourceRegistration {
    std::string name;
    std::string help;
    std::vector<OptionInfo> options;
    // When set, giving this option (without --source) selects the source.
    std::string selectedBy;
    bool needsGuiApplication = false;
    // Main thread. Throws UsageError for options that do not fit, platform::Error otherwise.
    std::function<std::unique_ptr<CaptureSource>(const SourceContext& context)> create;
};

class SourceRegistry {
public:
    static constexpr std::string_view defaultSource = "synthetic";

    static void add(SourceRegistration registration);
    static std::vector<const SourceRegistration*> all();
    static const SourceRegistration* find(std::string_view name);
    // --source NAME, else the first source whose selecting option is given, else "synthetic".
    static const SourceRegistration& select(const Options& options);
    // --source and every registered source's options.
    static std::vector<OptionInfo> options();
    static std::string describe();
};

class SourceRegistrar {
public:
    explicit SourceRegistrar(SourceRegistration registration) {
        SourceRegistry::add(std::move(registration));
    }
};

} // namespace orvane::tools
