/*
 * Hooks an X server, an optional window manager and the Qt application into GoogleTest's global
 * set-up and tear-down. A static initialiser registers the hook, whose two methods call start()
 * and end() on the one object that current() returns. start() works from the outside in: server,
 * environment variables, window manager, application; end() goes the other way. screenshot() needs
 * the server, so it belongs between the two.
 */
#include "platform/qt/XcbEnvironment.h"

#include <QImage>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

namespace orvane::testing {

namespace {

class Registration : public ::testing::Environment {
public:
    void SetUp() override { XcbEnvironment::current().start(); }
    void TearDown() override { XcbEnvironment::current().end(); }
};

// GoogleTest takes ownership of the pointer and deletes it; nothing here may do so.
[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new Registration);

// QGuiApplication keeps references to these, so they must outlive it and cannot be locals of
// start().
int argc = 1;
char name[] = "orvane-xcb-tests";
char* argv[] = {name, nullptr};

} // namespace

XcbEnvironment& XcbEnvironment::current() {
    // Built on first use, so a static initialiser in another source file can call
    // withWindowManager() whatever the initialisation order.
    static XcbEnvironment environment;
    return environment;
}

bool XcbEnvironment::withWindowManager(const std::string& program) {
    current().windowManagerProgram_ = program;
    return true;
}

void XcbEnvironment::start() {
    desktop_ = std::make_unique<support::TestDesktop>(1280, 720);
    // The variables must be set before the application exists: its constructor picks the platform
    // plugin and connects.
    setenv("DISPLAY", desktop_->displayName().c_str(), 1);
    setenv("XAUTHORITY", desktop_->authorityFile().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (!windowManagerProgram_.empty()) {
        startWindowManager(windowManagerProgram_);
    }
    application_ = std::make_unique<QGuiApplication>(argc, argv);
    // Otherwise a test that closes its last window would quit the application the later tests
    // share.
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

void XcbEnvironment::startWindowManager(const std::string& program) {
    windowManager_ = std::make_unique<support::TestWindowManager>(program, desktop_->displayName(),
                                                                  desktop_->authorityFile());
}

void XcbEnvironment::end() {
    application_.reset();
    windowManager_.reset();
    desktop_.reset();
}

void XcbEnvironment::screenshot(const std::string& file) {
    const char* folder = std::getenv("ORVANE_TEST_SCREENSHOTS");
    if (folder == nullptr || *folder == '\0') {
        return;
    }
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(desktop_->displayName().c_str(), &screenNumber);
    if (xcb_connection_has_error(connection) == 0) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        int width = 0;
        int height = 0;
        desktop_->screenSize(width, height);
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0,
                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), 0xFFFFFFFF),
            nullptr);
        // 24-bit TrueColor: 4 bytes a pixel, B, G, R, unused.
        if (image != nullptr && xcb_get_image_data_length(image) >= width * height * 4) {
            // The QImage borrows the reply's memory, so it is saved before the free below. A row
            // is width * 4 bytes: 5120 for 1280 pixels.
            const QImage picture(xcb_get_image_data(image), width, height, width * 4, QImage::Format_RGB32);
            picture.save(QString::fromStdString(std::string(folder) + "/" + file + ".png"));
        }
        std::free(image);
    }
    // xcb_connect returns an object even on failure, and that too must be released here.
    xcb_disconnect(connection);
}

} // namespace orvane::testing
