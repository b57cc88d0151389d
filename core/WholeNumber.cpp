/*
 * Converts text to a signed 32-bit number, or to nothing when it does not fit the accepted forms.
 * toWholeNumber skips leading blanks and chooses the base by the prefix, and StrToInt turns an
 * empty result into an exception.
 */
#include "core/WholeNumber.h"

#include "core/Errors.h"

namespace {

bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

bool isDecimalDigit(QChar c)
{
    // Only ASCII digits: other scripts' digits are not numbers in the settings file.
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

std::optional<qint32> hexadecimal(QStringView digits)
{
    if (digits.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    for (QChar c : digits) {
        const int d = hexDigit(c);
        if (d < 0)
            return std::nullopt;
        value = value * 16 + static_cast<quint64>(d);
        // Checked after each digit, so value stays below 2^36 and cannot wrap however long the
        // text is; leading zeros do no harm.
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    // The 32 bits are taken as a signed number: "$FFFFFFFF" is -1.
    return static_cast<qint32>(static_cast<quint32>(value));
}

std::optional<qint32> decimal(QStringView text)
{
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    // The negative side reaches one further: "-2147483648" converts, "2147483648" does not.
    const qint64 limit = negative ? qint64(2147483648) : qint64(2147483647);
    qint64 value = 0;
    for (QChar c : text) {
        if (!isDecimalDigit(c))
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        if (value > limit)
            return std::nullopt;
    }
    // The negation happens in 64 bits, since 2147483648 itself does not fit a qint32.
    return static_cast<qint32>(negative ? -value : value);
}

} // namespace

std::optional<qint32> toWholeNumber(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    text = text.mid(i);
    if (text.isEmpty())
        return std::nullopt;

    const QChar first = text.front();
    if (first == u'$' || first == u'x' || first == u'X')
        return hexadecimal(text.mid(1));
    // A "0" without an x goes on to decimal, so "010" is 10, not octal.
    if (first == u'0' && text.size() >= 2 && (text[1] == u'x' || text[1] == u'X'))
        return hexadecimal(text.mid(2));
    // A signed prefix such as "-$10" also ends up here and fails at the "$".
    return decimal(text);
}

qint32 StrToInt(const QString& text)
{
    if (const auto value = toWholeNumber(text))
        return *value;
    throw ConversionError(u'\'' + text + QStringLiteral("' is not a valid integer value"));
}
