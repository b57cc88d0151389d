// Entry point of the tests of ostrel and the simulator: a GUI application on the offscreen
// platform, for the fonts the simulated display is drawn with, but no widgets, so a test that
// needed a window could not even link.
#include <QGuiApplication>
#include <QtGlobal>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("OstrelRemote"));
    return RUN_ALL_TESTS();
}
