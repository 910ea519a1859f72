/*
 * Builds the device in order of dependency: the drawing context, the allocation context that
 * shares its objects, then the completion queue. In between, the drawing context is bound once to
 * check the version and read the limits, because GL queries need a current context. A missing
 * fence extension, context, binding or version throws noDevice.
 */
#include "receiver/gl/GlDevice.h"

#include "receiver/gl/RendererError.h"

#include <cstring>

namespace orvane::receiver::gl {

namespace {

bool hasGlExtension(const char* name) {
    // A core profile lists its extensions one by one; glGetString(GL_EXTENSIONS) is an error
    // there.
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        const auto* extension =
            reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (extension != nullptr && std::strcmp(extension, name) == 0) {
            return true;
        }
    }
    return false;
}

std::string glString(GLenum name) {
    const auto* text = reinterpret_cast<const char*>(glGetString(name));
    // A std::string cannot be built from null, which glGetString returns on error.
    return text != nullptr ? text : "";
}

} // namespace

std::shared_ptr<GlDevice> GlDevice::create(std::shared_ptr<EglDisplay> display, Options options) {
    // Checked before anything is made, because the completion queue waits on EGL fences.
    if (!display || !display->hasExtension("EGL_KHR_fence_sync")) {
        throw RendererError(RendererError::Code::noDevice);
    }
    std::shared_ptr<GlDevice> device(new GlDevice());
    device->display_ = display;
    device->drawing_ = std::make_unique<GlContext>(display, nullptr);
    device->allocation_ = std::make_unique<GlContext>(display, device->drawing_.get());
    {
        auto binding = device->drawing_->bind();
        if (!binding.ok()) {
            throw RendererError(RendererError::Code::noDevice);
        }
        GLint major = 0;
        GLint minor = 0;
        glGetIntegerv(GL_MAJOR_VERSION, &major);
        glGetIntegerv(GL_MINOR_VERSION, &minor);
        if (major < 3 || (major == 3 && minor < 3)) {
            throw RendererError(RendererError::Code::noDevice);
        }
        device->version_ = glString(GL_VERSION);
        device->renderer_ = glString(GL_RENDERER);
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &device->maxTextureSize_);
        // Buffer storage is core from 4.4 on: 4.5 qualifies by its version, while 3.3 needs the
        // extension. The option can only turn it off.
        const bool bufferStorage =
            major > 4 || (major == 4 && minor >= 4) || hasGlExtension("GL_ARB_buffer_storage");
        device->persistentBuffers_ = options.useBufferStorage && bufferStorage;
    }
    device->completion_ = std::make_unique<GlCompletionQueue>(display);
    return device;
}

std::shared_ptr<GlDevice> GlDevice::systemDefault() {
    return create(EglDisplay::systemDefault());
}

} // namespace orvane::receiver::gl
