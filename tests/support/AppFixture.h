#pragma once

#include "gui/SaveDialog.h"
#include "support/FakeInstrument.h"
#include "support/HttpAnswers.h"
#include "support/TestClock.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <vector>

// The whole program in a fresh working folder, pointed at a fake instrument on loopback.
class AppTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the five windows as the main sequence does, pointed at instrumentPort, their
    // save dialogs answered by saveDialogs.
    void startProgram();
    // Destroys them again, newest first, as at program end.
    void endProgram();

    QString iniPath() const;
    QByteArray iniText() const;
    void writeIni(const QByteArray& text);

    // Answers every request by target: `answers` maps a target (exact match first, then
    // prefix) to the whole response;
    // anything else gets "HTTP/1.0 200 OK" and an empty body.
    void answerByTarget(std::vector<std::pair<QByteArray, QByteArray>> answers);

    FakeInstrument fake;
    TestClock clock;
    QTemporaryDir dir;
    // The port the program's link starts on: the fake instrument's, unless a test changes it
    // before startProgram.
    quint16 instrumentPort = 0;
    // Set to answer the save dialogs in place of their windows.
    SaveDialogAnswerer saveDialogs;

private:
    QString m_oldDir;
};
