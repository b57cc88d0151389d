#include "core/IniFile.h"

#include "core/Errors.h"
#include "core/WholeNumber.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>
#include <QScopeGuard>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype maxValueLength = 2047;
constexpr qsizetype maxFileSize = 1024 * 1024;
constexpr QByteArrayView utf8Bom("\xEF\xBB\xBF");

enum class LineKind { Other, Section, Key };

// One line of the file, as byte offsets into the file's content, so that lines nobody
// touches are written back byte for byte.
struct Line
{
    qsizetype begin = 0; // first byte of the line
    qsizetype next = 0; // first byte after the line's terminator
    bool terminated = false; // ends with LF
    bool blank = true; // nothing but blanks
    LineKind kind = LineKind::Other;
    QString name; // section or key name
    QString value; // key lines only, trimmed and unquoted
};

struct Document
{
    bool exists = false;
    bool readable = false;
    QString refusal; // why an existing file is not used at all
    bool folder = false; // a folder: the platform refuses every write to it by itself
    QByteArray bytes;
    QList<Line> lines;
};

bool isQuote(QChar c) { return c == u'"' || c == u'\''; }

bool sameName(QStringView a, QStringView b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

Line parseLine(const QByteArray& bytes, qsizetype begin, qsizetype end, qsizetype next)
{
    Line line;
    line.begin = begin;
    line.next = next;
    line.terminated = next > end;
    if (end > begin && bytes[end - 1] == '\r')
        --end;
    // Invalid UTF-8 becomes U+FFFD; it never matches a name the program asks for.
    const QString text = QString::fromUtf8(QByteArrayView(bytes.constData() + begin, end - begin));
    const QStringView t = QStringView(text).trimmed();
    line.blank = t.isEmpty();
    if (t.startsWith(u'[')) {
        const qsizetype close = t.indexOf(u']');
        line.kind = LineKind::Section;
        line.name = (close < 0 ? t.mid(1) : t.mid(1, close - 1)).trimmed().toString();
        return line;
    }
    if (t.startsWith(u';') || t.startsWith(u'#'))
        return line;
    const qsizetype equals = t.indexOf(u'=');
    if (equals < 0)
        return line;
    line.kind = LineKind::Key;
    line.name = t.left(equals).trimmed().toString();
    QStringView value = t.mid(equals + 1).trimmed();
    if (value.size() >= 2 && isQuote(value.front()) && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    line.value = value.toString();
    return line;
}

// The file's bytes, when it is a regular file of at most maxFileSize bytes. Anything else
// (a device that never ends, a named pipe that would wait for a writer, a folder, a file
// too large to read at every access) is refused without reading more than that.
Document readFile(const QString& path)
{
    Document doc;
    const QByteArray name = QFile::encodeName(path);
    struct stat info
    {
    };
    if (::stat(name.constData(), &info) != 0) {
        doc.exists = errno != ENOENT && errno != ENOTDIR;
        return doc;
    }
    doc.exists = true;
    const QString notRegular = QStringLiteral("it is not a regular file");
    const QString tooLarge = QStringLiteral("it is larger than 1 MiB");
    if (S_ISDIR(info.st_mode)) {
        doc.refusal = QStringLiteral("it is a folder");
        doc.folder = true;
        return doc;
    }
    if (!S_ISREG(info.st_mode)) {
        doc.refusal = notRegular;
        return doc;
    }
    if (info.st_size > maxFileSize) {
        doc.refusal = tooLarge;
        return doc;
    }
    // Non-blocking: should a named pipe have taken the file's place meanwhile, the open
    // does not wait for a writer.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return doc;
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        doc.refusal = notRegular;
        return doc;
    }
    // Room for one byte more than the file holds: a full buffer tells a file that grew
    // since it was looked at, and it may then grow up to one byte over the bound.
    QByteArray bytes(static_cast<qsizetype>(info.st_size) + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got <= maxFileSize) {
        if (got == bytes.size())
            bytes.resize(maxFileSize + 1);
        const ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return doc;
        if (n == 0)
            break;
        got += n;
    }
    if (got > maxFileSize) {
        doc.refusal = tooLarge;
        return doc;
    }
    bytes.truncate(got);
    doc.bytes = std::move(bytes);
    doc.readable = true;
    return doc;
}

Document load(const QString& path)
{
    Document doc = readFile(path);
    if (!doc.readable)
        return doc;

    qsizetype at = doc.bytes.startsWith(utf8Bom) ? utf8Bom.size() : 0;
    while (at < doc.bytes.size()) {
        const qsizetype lf = doc.bytes.indexOf('\n', at);
        const qsizetype end = lf < 0 ? doc.bytes.size() : lf;
        const qsizetype next = lf < 0 ? doc.bytes.size() : lf + 1;
        doc.lines.append(parseLine(doc.bytes, at, end, next));
        at = next;
    }
    return doc;
}

// Where a key is, or where it would go.
struct Place
{
    qsizetype key = -1; // the key's line (first match)
    qsizetype section = -1; // the section's first header
    qsizetype insertAfter = -1; // last key line of that first section, or its header
};

Place locate(const Document& doc, QStringView section, QStringView key)
{
    Place place;
    bool inSection = false;
    bool inFirstSection = false;
    for (qsizetype i = 0; i < doc.lines.size(); ++i) {
        const Line& line = doc.lines[i];
        if (line.kind == LineKind::Section) {
            inSection = sameName(line.name, section);
            inFirstSection = inSection && place.section < 0;
            if (inFirstSection) {
                place.section = i;
                place.insertAfter = i;
            }
            continue;
        }
        if (!inSection || line.kind != LineKind::Key)
            continue;
        if (inFirstSection)
            place.insertAfter = i;
        if (place.key < 0 && sameName(line.name, key))
            place.key = i;
    }
    return place;
}

// The text that reads back as `value`: blanks at either end, or one pair of matching
// quotes around it, would be lost on read, so such values are written in double quotes.
QString encodedValue(QString value)
{
    value.replace(u'\r', u' ');
    value.replace(u'\n', u' ');
    if (value.isEmpty())
        return value;
    const QChar first = value.front();
    const QChar last = value.back();
    const bool needsQuotes = first.isSpace() || last.isSpace()
        || (value.size() >= 2 && isQuote(first) && last == first);
    return needsQuotes ? u'"' + value + u'"' : value;
}

SettingsWriteError writeRefused(const QString& path, const QString& refusal = {})
{
    QString text = QStringLiteral("Unable to write to ") + QDir::toNativeSeparators(path);
    if (!refusal.isEmpty())
        text += QStringLiteral(": ") + refusal + u'.';
    return SettingsWriteError(text);
}

// Replaces the whole file at once: a refused or failed write leaves the old file whole.
void save(const QString& path, const QByteArray& bytes)
{
    // A read-only file stays as it is; QSaveFile alone would replace it by renaming.
    const QFileInfo info(path);
    if (info.exists() && !info.isWritable())
        throw writeRefused(path);
    QSaveFile file(path);
    // Unbuffered: QSaveFile does not notice a failure of the final buffer flush and would
    // commit a cut-off file (seen on a full disk or over the file size limit).
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)
        || file.write(bytes) != bytes.size() || !file.flush() || !file.commit())
        throw writeRefused(path);
}

QByteArray keyLine(const QString& key, const QString& value)
{
    return (key + u'=' + encodedValue(value)).toUtf8() + "\r\n";
}

} // namespace

TIniFile::TIniFile(QString path)
    : m_path(std::move(path))
{ }

std::optional<QString> TIniFile::refusal() const
{
    const Document doc = readFile(m_path);
    if (doc.refusal.isEmpty())
        return std::nullopt;
    return QStringLiteral("Unable to read ") + QDir::toNativeSeparators(m_path)
        + QStringLiteral(": ") + doc.refusal + u'.';
}

QString TIniFile::ReadString(
    const QString& section, const QString& key, const QString& defaultValue) const
{
    const Document doc = load(m_path);
    const Place place = locate(doc, section, key);
    if (place.key < 0)
        return defaultValue;
    QString value = doc.lines[place.key].value;
    if (value.size() > maxValueLength) {
        qsizetype length = maxValueLength;
        // Never cut a character in half.
        if (value[length - 1].isHighSurrogate())
            --length;
        value.truncate(length);
    }
    return value;
}

qint32 TIniFile::ReadInteger(const QString& section, const QString& key, qint32 defaultValue) const
{
    return toWholeNumber(ReadString(section, key, QString())).value_or(defaultValue);
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const
{
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    const Document doc = load(m_path);
    // Rewriting a file we could not read would throw its other settings away.
    if (doc.exists && !doc.readable)
        throw writeRefused(m_path, doc.folder ? QString() : doc.refusal);

    QByteArray bytes = doc.bytes;
    const QByteArray newLine = keyLine(key, value);
    const Place place = locate(doc, section, key);
    if (place.key >= 0) {
        const Line& line = doc.lines[place.key];
        bytes.replace(line.begin, line.next - line.begin, newLine);
    } else if (place.section >= 0) {
        const Line& after = doc.lines[place.insertAfter];
        bytes.insert(after.next, after.terminated ? newLine : "\r\n" + newLine);
    } else {
        QByteArray added;
        if (!doc.lines.isEmpty()) {
            if (!doc.lines.back().terminated)
                added += "\r\n";
            if (!doc.lines.back().blank)
                added += "\r\n";
        }
        added += (u'[' + section + u']').toUtf8() + "\r\n" + newLine;
        bytes += added;
    }
    save(m_path, bytes);
}

void TIniFile::WriteInteger(const QString& section, const QString& key, qint32 value)
{
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::DeleteKey(const QString& section, const QString& key)
{
    const Document doc = load(m_path);
    // Every copy goes, so that no older duplicate surfaces once the first is removed.
    QList<const Line*> doomed;
    bool inSection = false;
    for (const Line& line : doc.lines) {
        if (line.kind == LineKind::Section)
            inSection = sameName(line.name, section);
        else if (inSection && line.kind == LineKind::Key && sameName(line.name, key))
            doomed.append(&line);
    }
    if (doomed.isEmpty())
        return;
    QByteArray bytes = doc.bytes;
    for (auto it = doomed.crbegin(); it != doomed.crend(); ++it)
        bytes.remove((*it)->begin, (*it)->next - (*it)->begin);
    save(m_path, bytes);
}
