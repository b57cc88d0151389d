#pragma once

#include <QString>
#include <exception>

// An error whose text is shown to the user by the action's guard (runAction).
class AppError : public std::exception
{
public:
    explicit AppError(QString text)
        : m_text(std::move(text))
        , m_utf8(m_text.toUtf8())
    { }
    const QString& text() const noexcept { return m_text; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_text;
    QByteArray m_utf8;
};

// The settings file refused a write: "Unable to write to <path>".
class SettingsWriteError : public AppError
{
public:
    using AppError::AppError;
};

// A text did not convert to a number ("'abc' is not a valid integer value").
class ConversionError : public AppError
{
public:
    using AppError::AppError;
};

// A file could not be written (saved picture or data file).
class FileError : public AppError
{
public:
    using AppError::AppError;
};
