#pragma once

#include "receiver/gl/EglDisplay.h"
#include "receiver/gl/GlApi.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace orvane::receiver::gl {

// One OpenGL 3.3+ core context. It is current on at most one thread at a time, and only for the
// span of a Binding, so that no thread ever keeps it when it stops drawing.
class GlContext {
public:
    // Throws RendererError noDevice when the context cannot be created. A context made with
    // shareWith shares its buffers, textures, programs, samplers and syncs.
    GlContext(std::shared_ptr<EglDisplay> display, const GlContext* shareWith);
    ~GlContext();
    GlContext(const GlContext&) = delete;
    GlContext& operator=(const GlContext&) = delete;

    // Makes the context current on the calling thread (drawing to surface, or to no surface)
    // for its lifetime; other threads that bind wait. ok() is false when EGL refused.
    class Binding {
    public:
        Binding(Binding&& other) noexcept;
        ~Binding();
        Binding(const Binding&) = delete;
        Binding& operator=(const Binding&) = delete;
        Binding& operator=(Binding&&) = delete;
        bool ok() const { return ok_; }

    private:
        friend class GlContext;
        Binding(GlContext* context, EGLSurface surface);
        GlContext* context_;
        std::unique_lock<std::mutex> guard_;
        bool ok_ = false;
    };
    Binding bind(EGLSurface surface = EGL_NO_SURFACE);

    // Runs deletion with the context current, at its next binding (or at its end). Objects
    // shared with other threads are released through this so that no GL call happens elsewhere.
    void destroyLater(std::function<void()> deletion);

    const std::shared_ptr<EglDisplay>& display() const { return display_; }
    EGLContext handle() const { return context_; }

private:
    void runDeletions();

    std::shared_ptr<EglDisplay> display_;
    EGLContext context_ = EGL_NO_CONTEXT;
    std::mutex bindingMutex_;
    std::mutex deletionMutex_;
    std::vector<std::function<void()>> deletions_;
};

} // namespace orvane::receiver::gl
