#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

// The command line of ostrel-sim. The password itself is never an option: process lists
// show command lines to every user.
struct SimOptions
{
    QByteArray address = "127.0.0.1";
    std::uint16_t port = 80;
    int busyMs = 150;
    QByteArray user = "User";
    QString passwordFile;
    bool passwordStdin = false;
    bool quiet = false;
    bool help = false;
    QString fault; // NAME or NAME:ARG, empty for none
    std::uint64_t seed = 1; // the "drop" fault's
    int restartEverySeconds = 0; // 0: no restart schedule
    int restartDownSeconds = 0;

    // Parses the arguments (args[0] is the program). On a mistake returns nothing and sets
    // error to a message for the user.
    static std::optional<SimOptions> parse(const QStringList& args, QString* error);
    static QString usage();
};

// The first line of the device without its line end (LF, CR LF or CR). Empty when the
// device holds nothing readable.
std::optional<QByteArray> readPasswordLine(QIODevice& device);
