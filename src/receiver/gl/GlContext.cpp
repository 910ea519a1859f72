/*
 * Creates an EGL context for desktop OpenGL and lends it to one thread at a time. bind() locks
 * bindingMutex_, makes the context current and runs the queued deletions; the end of the Binding
 * releases the context first and the mutex after it. destroyLater() needs no binding, since it
 * only touches a list under a mutex of its own.
 */
#include "receiver/gl/GlContext.h"

#include "receiver/gl/RendererError.h"

namespace orvane::receiver::gl {

GlContext::GlContext(std::shared_ptr<EglDisplay> display, const GlContext* shareWith)
    : display_(std::move(display)) {
    eglBindAPI(EGL_OPENGL_API);
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                 3,
                                 EGL_CONTEXT_MINOR_VERSION,
                                 3,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_NONE};
    context_ = eglCreateContext(display_->handle(), display_->contextConfig(),
                                shareWith != nullptr ? shareWith->context_ : EGL_NO_CONTEXT, attributes);
    if (context_ == EGL_NO_CONTEXT) {
        throw RendererError(RendererError::Code::noDevice);
    }
}

GlContext::~GlContext() {
    {
        // bind() has already run the queue, so the second pass takes what was queued meanwhile.
        // The inner scope ends the binding before the context is destroyed.
        Binding binding = bind();
        if (binding.ok()) {
            runDeletions();
        }
    }
    eglDestroyContext(display_->handle(), context_);
}

GlContext::Binding GlContext::bind(EGLSurface surface) {
    return Binding(this, surface);
}

GlContext::Binding::Binding(GlContext* context, EGLSurface surface)
    : context_(context)
    , guard_(context->bindingMutex_) {
    // The bound API is per-thread EGL state that starts as OpenGL ES, so it is set on whichever
    // thread binds.
    eglBindAPI(EGL_OPENGL_API);
    ok_ = eglMakeCurrent(context_->display_->handle(), surface, surface, context_->context_) == EGL_TRUE;
    if (ok_) {
        context_->runDeletions();
    }
}

GlContext::Binding::Binding(Binding&& other) noexcept
    : context_(other.context_)
    , guard_(std::move(other.guard_))
    , ok_(other.ok_) {
    // A null context_ makes the destructor of the moved-from Binding do nothing, so the context is
    // released once.
    other.context_ = nullptr;
    other.ok_ = false;
}

GlContext::Binding::~Binding() {
    if (context_ == nullptr) {
        return;
    }
    if (ok_) {
        eglBindAPI(EGL_OPENGL_API);
        eglMakeCurrent(context_->display_->handle(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
}

void GlContext::destroyLater(std::function<void()> deletion) {
    std::lock_guard guard(deletionMutex_);
    deletions_.push_back(std::move(deletion));
}

void GlContext::runDeletions() {
    // Swapped out under the lock and run without it, so a deletion may itself call destroyLater;
    // that one waits for the next run.
    std::vector<std::function<void()>> deletions;
    {
        std::lock_guard guard(deletionMutex_);
        deletions.swap(deletions_);
    }
    for (auto& deletion : deletions) {
        deletion();
    }
}

} // namespace orvane::receiver::gl
