// The screens' tests: a QApplication on Qt's offscreen platform (no display server needed),
// unless QT_QPA_PLATFORM names another one (xcb on a private Xvfb, to compare the fonts).
#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    QApplication::setApplicationName("Orvane");
    return RUN_ALL_TESTS();
}
