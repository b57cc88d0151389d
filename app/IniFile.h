#pragma once

#include <QString>

// The settings file, in Windows INI form (CR LF lines, [Section], Key=Value). The object
// keeps nothing but the path: every read reads the file, and every write rewrites the
// whole file through QSaveFile before it returns, keeping every other line, section and
// comment as it was. A refused write throws SettingsWriteError("Unable to write to <path>").
class IniFile
{
public:
    // `path` is used as given; the program passes an absolute path resolved once at start.
    explicit IniFile(QString path);

    const QString& path() const { return m_path; }

    // The value, or `defaultValue` when the file, section or key is missing; at most
    // 2047 characters. An empty value reads as empty, not as the default.
    QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
    // The value converted by toWholeNumber, or `defaultValue` when it does not convert.
    qint32 ReadInteger(const QString& section, const QString& key, qint32 defaultValue) const;
    // A number read with default 1 or 0; true when not 0.
    bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;

    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, qint32 value);
    void WriteBool(const QString& section, const QString& key, bool value);
    // Removing a key that is not there does nothing (and writes nothing).
    void DeleteKey(const QString& section, const QString& key);

private:
    QString m_path;
};
