// The report's tests run under a QApplication on the offscreen platform, with a dark palette: the page
// must stay black on white whatever the desktop's colour scheme.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QPalette>
#include <QStandardPaths>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QStandardPaths::setTestModeEnabled(true);
    const QApplication app(argc, argv);
    QPalette dark;
    dark.setColor(QPalette::Window, Qt::black);
    dark.setColor(QPalette::Base, Qt::black);
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Text, Qt::white);
    QApplication::setPalette(dark);
    return RUN_ALL_TESTS();
}
