/*
 * Runs the installed ffprobe and ffmpeg as child processes and turns their output into Qt values
 * for tests to compare. Every call goes through runTool(), whose checks are non-fatal, so after a
 * failure the callers still return whatever was read.
 */
#include "support/FfProbe.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

bool haveFfmpegTools()
{
    return !QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
}

QByteArray runTool(const QString& program, const QStringList& arguments, int* exitCode)
{
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(30000)) << program.toStdString();
    if (exitCode)
        *exitCode = process.exitCode();
    else
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    return process.readAllStandardOutput();
}

Probed probe(const QString& path)
{
    const QByteArray json = runTool(QStringLiteral("ffprobe"),
        { "-v", "error", "-show_packets", "-show_streams", "-show_format", "-of", "json", path });
    // Output that is not JSON gives an empty object here, and so a Probed with no packets instead
    // of an error.
    const QJsonObject all = QJsonDocument::fromJson(json).object();
    Probed p;
    p.format = all[QStringLiteral("format")].toObject();
    // Packets that are not video land in `subtitles`, whatever their codec type.
    for (const QJsonValue packet : all[QStringLiteral("packets")].toArray()) {
        const QJsonObject o = packet.toObject();
        (o[QStringLiteral("codec_type")] == QStringLiteral("video") ? p.video : p.subtitles) << o;
    }
    return p;
}

qint64 msOf(const QJsonObject& packet) { return packet[QStringLiteral("pts")].toInteger(); }

QList<QByteArray> ffmpegFrames(const QString& path, const QString& folder)
{
    QDir().mkpath(folder);
    // Stream copy writes the stored pictures without encoding them again, so their bytes can be
    // compared.
    runTool(QStringLiteral("ffmpeg"),
        { "-v", "error", "-i", path, "-map", "0:v", "-c", "copy", "-f", "image2",
            folder + QStringLiteral("/%06d.jpg") });
    QList<QByteArray> frames;
    // The zero-padded numbers make name order the frame order; files already in `folder` would be
    // returned too.
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
        QFile f(QDir(folder).filePath(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        frames << f.readAll();
    }
    return frames;
}

QByteArray ffmpegSubtitles(const QString& path)
{
    return runTool(QStringLiteral("ffmpeg"),
        { "-v", "error", "-i", path, "-map", "0:s", "-c", "copy", "-f", "ass", "-" });
}
