#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

// A file that grows line by line (a log run): each line reaches the file before the next
// reading, so a run killed at any moment keeps every line written. The file is created (or
// emptied) only when the first line is ready, so a run that fails before any reading leaves
// an earlier file as it was. Failures come back as the reason, for the holder to report in
// its own way.
class LineWriter
{
public:
    // With `append`, lines go after what the file holds instead of replacing it.
    explicit LineWriter(QString path, bool append = false);
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    const QString& path() const { return m_path; }
    // The descriptor once the file is open, else -1.
    int fd() const { return m_fd; }
    // Opens the file if it is not open yet; the reason when that fails.
    std::optional<QString> open();
    // Whether the open file held nothing when it was opened (always for a file replaced, a
    // pipe or a device).
    bool openedEmpty() const { return m_openedEmpty; }
    // Writes every byte of one or more whole lines; the reason when the file cannot be opened
    // or written, or was deleted while the run goes on. A regular file that takes only part
    // of them (a full disk, a size limit, an I/O error) is cut back to its size before this
    // call, so it ends with a whole line and a later write continues there. A device or a
    // pipe cannot be cut back: what it took stays taken.
    std::optional<QString> write(QByteArrayView bytes);
    // Whether no later write can reach the file: it was deleted while open, or the program
    // that read the pipe has quit (the pipe stays broken for this descriptor).
    bool gone() const { return m_gone; }
    // Closes the file; the reason when the close failed. Idempotent.
    std::optional<QString> close();

private:
    QString m_path;
    bool m_append = false;
    bool m_openedEmpty = true;
    int m_fd = -1;
    bool m_gone = false;
};
