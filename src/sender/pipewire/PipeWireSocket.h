#pragma once

#include <string>

namespace orvane::sender::pipewire {

// Whether PipeWire answers on its socket ($PIPEWIRE_REMOTE or pipewire-0, in $PIPEWIRE_RUNTIME_DIR
// or $XDG_RUNTIME_DIR): empty when it does, else why not. Connects once and hangs up.
std::string pipewireProblem();

} // namespace orvane::sender::pipewire
