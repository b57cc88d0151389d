// Helper for the durability test: rewrites one settings value in a loop until it is killed.
// Usage: settings_writer PATH. Each value is "<n>|<filler>|<n>", n one more than the value
// found in the file, so a reader can tell a whole value from a cut-off one and old from new.
// Prints "writing" once the first write is in the file.
#include "core/IniFile.h"

#include <QString>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    TIniFile ini(QString::fromLocal8Bit(argv[1]));
    const QString current
        = ini.ReadString(QStringLiteral("GUI"), QStringLiteral("Counter"), QStringLiteral("0|"));
    qint64 n = current.section(QLatin1Char('|'), 0, 0).toLongLong();
    const QString filler(1500, QLatin1Char('x'));
    for (bool first = true;; first = false) {
        ++n;
        ini.WriteString(QStringLiteral("GUI"), QStringLiteral("Counter"),
            QString::number(n) + QLatin1Char('|') + filler + QLatin1Char('|') + QString::number(n));
        if (first) {
            std::puts("writing");
            std::fflush(stdout);
        }
    }
}
