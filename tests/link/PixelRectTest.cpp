/*
 * Checks that a rectangle's description and its stream output give the same exact text.
 */
#include "link/PixelRect.h"

#include <gtest/gtest.h>
#include <sstream>

namespace orvane::link {
namespace {

TEST(PixelRectTest, DescriptionUsesCommaSpaceAndMultiplicationSign) {
    struct Case {
        // The last row has a negative origin and a zero width, which must be printed as they are.
        PixelRect rect;
        const char* text;
    };
    const Case cases[] = {
        {{0, 0, 1920, 1080}, "(0,0 1920\u00d71080)"},
        {{1888, 1056, 32, 24}, "(1888,1056 32\u00d724)"},
        {{-5, 7, 0, 1}, "(-5,7 0\u00d71)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.rect.description(), c.text);
        std::ostringstream out;
        out << c.rect;
        EXPECT_EQ(out.str(), c.text);
    }
}

} // namespace
} // namespace orvane::link
