#pragma once

#include "core/LineWriter.h"

#include <QByteArray>
#include <QString>

// Standard output carries data only; standard error carries messages and progress. Where
// either is a terminal, what goes there is passed through escapeControls first, so bytes the
// instrument sent cannot drive the terminal; a file or a pipe gets every byte unchanged.
namespace Output {

// Writes every byte to standard output at once (a line flushed as it is made). A refused
// write throws CliError with ExitCode::File.
void data(const QByteArray& bytes);
// A message line on standard error.
void message(const QString& text);
// Whether progress lines are shown: only where standard error is a terminal.
bool showsProgress();
// Replaces the progress line on standard error (nothing unless showsProgress()).
void progress(const QString& text);
// Ends the progress line, if one is shown.
void endProgress();

// Whether the descriptor is a terminal (asked once per descriptor for 1 and 2).
bool isTerminal(int fd);
// The bytes as they go to a terminal (see escapeControls) when `fd` is one, else unchanged.
QByteArray forTerminal(int fd, QByteArray bytes);

} // namespace Output

// Control characters other than TAB and line ends (LF, and CR right before LF) written as
// \xHH: the C0 ones, DEL, and the C1 ones in UTF-8 (U+0080 to U+009F) or as lone bytes.
// Everything else, valid UTF-8 or not, is left as it is.
QByteArray escapeControls(QByteArrayView bytes);

// A file that grows line by line (a log run): each line reaches the file before the next
// reading, so a run killed at any moment keeps every line written. The file is created (or
// emptied) only when the first line is ready, so a run that fails before any reading leaves
// an earlier file as it was.
class LineFile
{
public:
    // Checks at once that the file's folder exists and may be written (ExitCode::File). With
    // `append`, the lines go after what an existing file holds.
    explicit LineFile(QString path, bool append = false);
    ~LineFile();
    LineFile(const LineFile&) = delete;
    LineFile& operator=(const LineFile&) = delete;

    // Throws CliError (ExitCode::File) when the file cannot be opened or written.
    void write(const QByteArray& bytes);
    // Opens the file (ExitCode::File) and tells whether it held nothing then.
    bool openedEmpty();
    // Closes the file, reporting a failed close (ExitCode::File).
    void close();

private:
    LineWriter m_writer;
};

// Writes `bytes` to standard output ("-") or through a safe save to `path`: a failed save
// leaves no partial file and any earlier file whole (ExitCode::File).
void writeWhole(const QString& path, const QByteArray& bytes, const QString& what);

// Throws ExitCode::File at once when a file could not be made at `path` (its folder is
// missing or not writable, or it names a folder), before anything is asked of the instrument.
void checkWritable(const QString& path);
