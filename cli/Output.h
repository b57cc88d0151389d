#pragma once

#include <QByteArray>
#include <QString>

// Standard output carries data only; standard error carries messages and progress.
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

} // namespace Output

// A file that grows line by line (a log run): each line reaches the file before the next
// reading, so a run killed at any moment keeps every line written. The file is created (or
// emptied) only when the first line is ready, so a run that fails before any reading leaves
// an earlier file as it was.
class LineFile
{
public:
    // Checks at once that the file's folder exists and may be written (ExitCode::File).
    explicit LineFile(QString path);
    ~LineFile();
    LineFile(const LineFile&) = delete;
    LineFile& operator=(const LineFile&) = delete;

    // Throws CliError (ExitCode::File) when the file cannot be opened or written.
    void write(const QByteArray& bytes);
    // Closes the file, reporting a failed close (ExitCode::File).
    void close();

private:
    QString m_path;
    int m_fd = -1;
};

// Writes `bytes` to standard output ("-") or through a safe save to `path`: a failed save
// leaves no partial file and any earlier file whole (ExitCode::File).
void writeWhole(const QString& path, const QByteArray& bytes, const QString& what);

// Throws ExitCode::File at once when a file could not be made at `path` (its folder is
// missing or not writable, or it names a folder), before anything is asked of the instrument.
void checkWritable(const QString& path);
