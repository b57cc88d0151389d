// Any bytes as a settings file: reads never crash, and a value written into that file
// reads back unchanged without disturbing another section's value.
#include "core/IniFile.h"

#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const QString gui = QStringLiteral("GUI");
const QString ostrel = QStringLiteral("Ostrel");

// A value the program could write: no line breaks, at most what a read returns.
QString valueFrom(const uint8_t* data, size_t size)
{
    QString value
        = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    value.replace(u'\r', u' ');
    value.replace(u'\n', u' ');
    if (value.size() > 2047)
        value.truncate(value[2046].isHighSurrogate() ? 2046 : 2047);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Ostrel.ini"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }

    TIniFile ini(path);
    (void)ini.ReadString(gui, QStringLiteral("AutoRefresh"), QStringLiteral("Off"));
    (void)ini.ReadInteger(gui, QStringLiteral("RefreshRate"), 750);
    (void)ini.ReadBool(gui, QStringLiteral("AutoLogin"), false);
    const QString user = ini.ReadString(ostrel, QStringLiteral("User"), QStringLiteral("User"));

    const QString value = valueFrom(data, size);
    ini.WriteString(gui, QStringLiteral("RefreshRate"), value);
    if (ini.ReadString(gui, QStringLiteral("RefreshRate"), QStringLiteral("<none>")) != value)
        std::abort();
    if (ini.ReadString(ostrel, QStringLiteral("User"), QStringLiteral("User")) != user)
        std::abort();

    // Numbers and flags the program writes read back as written, whatever else the file holds.
    qint32 number = 0;
    if (size >= sizeof number)
        std::memcpy(&number, data, sizeof number);
    ini.WriteInteger(QStringLiteral("MainForm"), QStringLiteral("FormTop"), number);
    if (ini.ReadInteger(QStringLiteral("MainForm"), QStringLiteral("FormTop"), 20) != number)
        std::abort();
    const bool flag = size % 2 == 1;
    ini.WriteBool(gui, QStringLiteral("AutoLogin"), flag);
    if (ini.ReadBool(gui, QStringLiteral("AutoLogin"), !flag) != flag)
        std::abort();
    if (ini.ReadString(gui, QStringLiteral("RefreshRate"), QStringLiteral("<none>")) != value)
        std::abort();

    ini.DeleteKey(gui, QStringLiteral("RefreshRate"));
    if (ini.ReadString(gui, QStringLiteral("RefreshRate"), QStringLiteral("<none>"))
        != QStringLiteral("<none>"))
        std::abort();
    return 0;
}
