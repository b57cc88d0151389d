#pragma once

#include <QString>
#include <optional>

// The settings file, in Windows INI form (CR LF lines, [Section], Key=Value). The object
// keeps nothing but the path: every read reads the file, and every write rewrites the
// whole file through QSaveFile before it returns, keeping every other line, section and
// comment as it was. A refused write throws SettingsWriteError("Unable to write to <path>")
// and leaves the old file whole.
//
// Reading: UTF-8 (invalid bytes read as U+FFFD); LF-only lines and a leading byte order
// mark are accepted. Section and key names compare without regard to letter case. Blanks
// around names and values are dropped, and one pair of matching quotes ("..." or '...')
// around a value is stripped. Lines starting with ';' or '#' are comments. Where a key
// appears more than once in a section, the first one counts.
//
// Writing: a replaced key keeps its place; a new key goes after the last key of its
// section, and a new section at the end of the file. Written lines end in CR LF; all
// other lines keep their bytes. A value cannot hold a line break: each CR and LF in it is
// written as a space. A value that would not read back as written (blanks at either end,
// or a pair of matching quotes around it) is written in double quotes, so it does.
// A file that exists but cannot be read is never rewritten (the write is refused).
//
// Only a regular file of at most 1 MiB is read: anything else that exists at the path (a
// folder, a device, a named pipe, a larger file) reads as a missing file would, and every
// write to it is refused: "Unable to write to <path>: <why>." (see refusal()), for a folder
// the platform's own "Unable to write to <path>".
class TIniFile
{
public:
    // `path` is used as given; the program passes an absolute path resolved once at start.
    explicit TIniFile(QString path);

    const QString& path() const { return m_path; }

    // "Unable to read <path>: <why>." when something that is no regular file of at most
    // 1 MiB is at the path; nullopt for such a file and for a missing one.
    std::optional<QString> refusal() const;

    // The value, or `defaultValue` when the file, section or key is missing; at most
    // 2047 characters. An empty value reads as empty, not as the default.
    QString ReadString(
        const QString& section, const QString& key, const QString& defaultValue) const;
    // The value converted by toWholeNumber, or `defaultValue` when it does not convert.
    qint32 ReadInteger(const QString& section, const QString& key, qint32 defaultValue) const;
    // A number read with default 1 or 0; true when not 0.
    bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;

    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, qint32 value);
    void WriteBool(const QString& section, const QString& key, bool value);
    // Removes every copy of the key in the section. Removing a key that is not there does
    // nothing (and writes nothing).
    void DeleteKey(const QString& section, const QString& key);

private:
    QString m_path;
};
