#pragma once

#include "measurement/ReceiverStats.h"
#include "session/ReceiverPipeline.h"

#include <functional>
#include <memory>

namespace orvane::program {

// The renderer a receiver session makes for each connection (ReceiverSession::Platforms::makePipeline).
using MakeReceiverPipeline = std::function<std::unique_ptr<session::ReceiverPipeline>(
    std::shared_ptr<measurement::ReceiverStats> stats)>;

// The GPU renderer drawing into Qt windows: full screen on the built-in screen (the primary one
// where none is built in), or the loopback window, as the session asks. Needs a QGuiApplication on
// xcb or Wayland; the windows' EGL display is made at the first connection and kept. On another
// platform, or in a build without the renderer, making a pipeline throws platform::Error
// ("No OpenGL device"), which the session shows as failed.
MakeReceiverPipeline windowPipelines();
// The GPU renderer drawing into offscreen framebuffers of the sender's size (nothing on screen).
MakeReceiverPipeline offscreenPipelines();
// No GPU and no window: frames land in host memory and count as presented when they arrive.
MakeReceiverPipeline hostMemoryPipelines();

} // namespace orvane::program
