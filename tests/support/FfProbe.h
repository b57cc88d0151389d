#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// Recordings read back by FFmpeg's own tools, which nobody here wrote.

// True when ffprobe and ffmpeg are installed (scripts/deps test puts them in).
bool haveFfmpegTools();

// Runs a tool to its end (at most 30 s) and gives its standard output; a status other than
// 0 fails the test unless `exitCode` takes it.
QByteArray runTool(const QString& program, const QStringList& arguments, int* exitCode = nullptr);

// A recording as ffprobe sees it: its format and its packets by track.
struct Probed
{
    QJsonObject format;
    QList<QJsonObject> video, subtitles; // packets
};
Probed probe(const QString& path);

// A packet's moment in milliseconds (Matroska's time base).
qint64 msOf(const QJsonObject& packet);

// The pictures of a recording as ffmpeg copies them out into `folder`, untouched.
QList<QByteArray> ffmpegFrames(const QString& path, const QString& folder);

// The subtitle track as ffmpeg writes it out in ASS form.
QByteArray ffmpegSubtitles(const QString& path);
