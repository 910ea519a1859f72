#pragma once

// What the window tests share: the Qt window factory and a renderer on its device, drawing a
// picture of four quadrants into a window through a presentation driver, as the session does.

#include "receiver/gl/FrameRenderer.h"
#include "receiver/gl/GlTestSupport.h"
#include "receiver/gl/PresentationDriver.h"
#include "receiver/qt/QtDisplayWindows.h"
#include "receiver/qt/SurfaceWindow.h"

#include <gtest/gtest.h>
#include <memory>

namespace orvane::receiver::qt::windowtest {

constexpr std::uint32_t red = 0xFF0000;
constexpr std::uint32_t green = 0x00FF00;
constexpr std::uint32_t blue = 0x0000FF;
constexpr std::uint32_t white = 0xFFFFFF;

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        windows = std::make_unique<QtDisplayWindows>(refreshTicks());
        device = gl::GlDevice::create(windows->eglDisplay());
        renderer = gl::FrameRenderer::create(stats, device);
    }

    void TearDown() override {
        if (driver) {
            driver->stop();
        }
        driver.reset();
        window.reset();
        renderer->shutdown();
    }

    virtual X11RefreshTicks refreshTicks() { return {}; }

    // Draws the picture into the window from now on.
    void startDriver() {
        driver = gl::PresentationDriver::create(window->view(), renderer);
        window->setOnDrawableResize([weak = std::weak_ptr<gl::FrameRenderer>(renderer)] {
            if (auto r = weak.lock()) {
                r->requestRedraw();
            }
        });
        driver->start();
    }

    // A picture of four quadrants: red, green above blue, white.
    void submitQuadrants(int width, int height) {
        renderer->configure(width, height);
        FrameSlotRef slot = renderer->acquireSlot();
        ASSERT_TRUE(slot);
        renderer->submit(gl::gltest::paintFrame(
            *renderer, slot, ++frameID, {{0, 0, width, height, 0, [width, height](int x, int y) {
                                              const bool right = x >= width / 2;
                                              const bool bottom = y >= height / 2;
                                              return bottom ? (right ? white : blue) : (right ? green : red);
                                          }}}));
    }

    SurfaceWindow& surfaceWindow() const { return dynamic_cast<SurfaceWindow&>(*window); }

    std::unique_ptr<QtDisplayWindows> windows;
    std::shared_ptr<gl::GlDevice> device;
    std::shared_ptr<measurement::ReceiverStats> stats = std::make_shared<measurement::ReceiverStats>();
    std::shared_ptr<gl::FrameRenderer> renderer;
    std::shared_ptr<gl::PresentationDriver> driver;
    std::unique_ptr<gl::DisplayWindow> window;
    std::uint64_t frameID = 0;
};

} // namespace orvane::receiver::qt::windowtest
