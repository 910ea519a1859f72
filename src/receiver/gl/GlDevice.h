#pragma once

#include "receiver/gl/EglDisplay.h"
#include "receiver/gl/GlCompletionQueue.h"
#include "receiver/gl/GlContext.h"

#include <memory>
#include <string>

namespace orvane::receiver::gl {

// The GPU as the renderer and the drawable sources use it: one EGL display, a drawing context
// that only the render thread binds, an allocation context in the same share group for the
// receive thread's surface allocations, and the completion queue.
class GlDevice {
public:
    struct Options {
        // Persistently mapped slot buffers where the driver has GL_ARB_buffer_storage; turned off
        // only to exercise the fallback.
        bool useBufferStorage = true;
    };

    // Throws RendererError noDevice when no OpenGL 3.3 core context can be made.
    static std::shared_ptr<GlDevice> create(std::shared_ptr<EglDisplay> display, Options options);
    static std::shared_ptr<GlDevice> create(std::shared_ptr<EglDisplay> display) {
        return create(std::move(display), Options{});
    }
    // On the system's default display (see EglDisplay::systemDefault).
    static std::shared_ptr<GlDevice> systemDefault();

    const std::shared_ptr<EglDisplay>& display() const { return display_; }
    GlContext& drawingContext() { return *drawing_; }
    GlContext& allocationContext() { return *allocation_; }
    GlCompletionQueue& completion() { return *completion_; }

    // Slot buffers stay mapped for their whole life (GL_ARB_buffer_storage).
    bool persistentBuffers() const { return persistentBuffers_; }
    int maxTextureSize() const { return maxTextureSize_; }
    // "4.5 (Core Profile) Mesa 22.3.6", "llvmpipe (...)", for logs and reports.
    const std::string& glVersion() const { return version_; }
    const std::string& glRenderer() const { return renderer_; }

private:
    GlDevice() = default;

    std::shared_ptr<EglDisplay> display_;
    // Declared so that the queue stops before the contexts go.
    std::unique_ptr<GlContext> drawing_;
    std::unique_ptr<GlContext> allocation_;
    std::unique_ptr<GlCompletionQueue> completion_;
    bool persistentBuffers_ = false;
    int maxTextureSize_ = 0;
    std::string version_;
    std::string renderer_;
};

} // namespace orvane::receiver::gl
