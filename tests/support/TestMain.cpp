// Entry point of every test program: a real application object on the offscreen
// platform, so widgets, timers and modal boxes behave as in the program.
#include "gui/Application.h"

#include <QtGlobal>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    OstrelApplication app(argc, argv);
    OstrelApplication::setApplicationName(QStringLiteral("OstrelRemote"));
    return RUN_ALL_TESTS();
}
