/*
 * Keeps a texture and its framebuffer at the wanted size: prepare makes both anew when the size
 * changes and forgets the present they held, age turns the remembered present into a buffer age,
 * and destroyLater hands the deletion to the context.
 */
#include "receiver/gl/RenderTexture.h"

#include <algorithm>

namespace orvane::receiver::gl {

void RenderTexture::prepare(int newWidth, int newHeight) {
    if (framebuffer == 0 || width != newWidth || height != newHeight) {
        if (framebuffer != 0) {
            glDeleteFramebuffers(1, &framebuffer);
            glDeleteTextures(1, &texture);
        }
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, newWidth, newHeight, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                     nullptr);
        // The texture has level 0 alone; with the default maximum level a mipmapping filter would
        // find it incomplete.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        width = newWidth;
        height = newHeight;
        presentedAs = 0;
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
}

int RenderTexture::age(std::uint64_t presents, int drawableWidth, int drawableHeight) const {
    // Shown by present 5, with 7 presents so far, gives age 3; the latest picture has age 1, and 0
    // means unknown contents.
    if (presentedAs == 0 || presentedAs > presents || width != drawableWidth || height != drawableHeight) {
        return 0;
    }
    // The next present is presents + 1; ages beyond any history count as unknown anyway.
    return static_cast<int>(std::min<std::uint64_t>(presents + 1 - presentedAs, 1'000'000));
}

void RenderTexture::destroyLater(GlContext& context) const {
    if (framebuffer != 0) {
        // Copies the names, so the deletion does not depend on this struct living on.
        context.destroyLater([texture = texture, framebuffer = framebuffer] {
            glDeleteFramebuffers(1, &framebuffer);
            glDeleteTextures(1, &texture);
        });
    }
}

} // namespace orvane::receiver::gl
