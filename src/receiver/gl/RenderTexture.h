#pragma once

#include "receiver/gl/GlApi.h"
#include "receiver/gl/GlContext.h"

#include <cstdint>

namespace orvane::receiver::gl {

// The picture of a drawable that is not a window surface: a texture of one size and the
// framebuffer that draws into it, in the drawing context. It remembers which present of its
// source showed what it holds, which gives the age of the next drawable on it.
struct RenderTexture {
    int width = 0;
    int height = 0;
    GLuint texture = 0;
    GLuint framebuffer = 0;
    // The present (counted from 1) that showed what the texture holds; 0 for none.
    std::uint64_t presentedAs = 0;

    // With the drawing context current: binds the framebuffer for drawing, after making both
    // anew (contents undefined) when they are not of this size.
    void prepare(int newWidth, int newHeight);
    // The age of a drawable of width × height on it after presents presents of its source.
    int age(std::uint64_t presents, int drawableWidth, int drawableHeight) const;
    // Deletes both, with the context current at its next binding.
    void destroyLater(GlContext& context) const;
};

} // namespace orvane::receiver::gl
