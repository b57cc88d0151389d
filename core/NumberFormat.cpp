#include "core/NumberFormat.h"

#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace {

// A double carries at most 17 significant decimal digits.
constexpr int maxPrecision = 17;
// Enough digits to write any double exactly.
constexpr int exactDigits = 770;

} // namespace

QString formatGeneral(double value, int precision, QChar decimalSeparator)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    if (value == 0)
        return QStringLiteral("0"); // also for -0

    precision = std::clamp(precision, 1, maxPrecision);

    // The exact decimal expansion of the binary value (a double has at most 767
    // significant decimal digits), independent of the C locale. Rounding it by hand
    // gives half away from zero on the true value, with no floating-point steps.
    char buffer[800];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
        std::chars_format::scientific, exactDigits);
    const std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
    const size_t ePos = text.find('e');
    std::string digits;
    for (char c : text.substr(0, ePos)) {
        if (c >= '0' && c <= '9')
            digits += c;
    }
    int exponent10 = 0;
    const char* exponentText = text.data() + ePos + 1;
    if (*exponentText == '+')
        ++exponentText;
    std::from_chars(exponentText, text.data() + text.size(), exponent10);

    const bool roundUp = digits[static_cast<size_t>(precision)] >= '5';
    digits.resize(static_cast<size_t>(precision));
    if (roundUp) {
        size_t i = digits.size();
        while (i > 0 && digits[i - 1] == '9')
            digits[--i] = '0';
        if (i > 0) {
            ++digits[i - 1];
        } else {
            // 9.99... rounded up to 10.0...: one more place before the point.
            digits.insert(digits.begin(), '1');
            digits.pop_back();
            ++exponent10;
        }
    }
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    // E of the value written as 0.d1d2... x 10^E.
    const int e = exponent10 + 1;
    const int digitCount = static_cast<int>(digits.size());

    QString out;
    if (value < 0)
        out += u'-';

    if (e >= -3 && e <= precision) {
        if (e <= 0) {
            out += u'0';
            out += decimalSeparator;
            out += QString(-e, u'0');
            out += QString::fromLatin1(digits.data(), digitCount);
        } else {
            const int integerDigits = std::min(e, digitCount);
            out += QString::fromLatin1(digits.data(), integerDigits);
            out += QString(e - integerDigits, u'0');
            if (digitCount > e) {
                out += decimalSeparator;
                out += QString::fromLatin1(digits.data() + e, digitCount - e);
            }
        }
    } else {
        out += QLatin1Char(digits[0]);
        if (digitCount > 1) {
            out += decimalSeparator;
            out += QString::fromLatin1(digits.data() + 1, digitCount - 1);
        }
        out += u'E';
        out += QString::number(e - 1);
    }
    return out;
}

QChar userDecimalSeparator()
{
    // The default locale is the system's unless the program (or a test) set another.
    const QString point = QLocale().decimalPoint();
    return point.isEmpty() ? QChar(u'.') : point.front();
}

std::optional<double> parseDecimal(QStringView text, QChar decimalSeparator)
{
    text = text.trimmed();

    // Rebuild the number in the C form that from_chars reads, accepting only
    // ASCII digits and the given separator.
    std::string plain;
    qsizetype i = 0;
    auto isDigit = [&](qsizetype at) {
        return at < text.size() && text[at].unicode() >= u'0' && text[at].unicode() <= u'9';
    };
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        if (text[i] == u'-')
            plain += '-';
        ++i;
    }
    int mantissaDigits = 0;
    std::string integerPart;
    while (isDigit(i)) {
        integerPart += static_cast<char>(text[i++].unicode());
        ++mantissaDigits;
    }
    plain += integerPart.empty() ? std::string("0") : integerPart;
    if (i < text.size() && text[i] == decimalSeparator) {
        ++i;
        plain += '.';
        while (isDigit(i)) {
            plain += static_cast<char>(text[i++].unicode());
            ++mantissaDigits;
        }
    }
    if (mantissaDigits == 0)
        return std::nullopt;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        plain += 'e';
        if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
            if (text[i] == u'-')
                plain += '-';
            ++i;
        }
        if (!isDigit(i))
            return std::nullopt;
        while (isDigit(i))
            plain += static_cast<char>(text[i++].unicode());
    }
    if (i != text.size())
        return std::nullopt;

    double value = 0;
    const auto result = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    if (result.ec != std::errc() || result.ptr != plain.data() + plain.size())
        return std::nullopt;
    return value;
}
