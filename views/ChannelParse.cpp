#include "views/ChannelParse.h"

#include <QByteArrayView>

namespace {

constexpr qsizetype valueWidth = 9;

// Drops s up to and including the first character of the first match; keeps s whole
// when there is none.
void cutThrough(QByteArrayView& s, QByteArrayView marker)
{
    const qsizetype at = s.indexOf(marker);
    if (at >= 0)
        s = s.sliced(at + 1);
}

} // namespace

std::array<QByteArray, 4> parseChannelLabels(const QByteArray& response)
{
    // A view of the response, cut from the front; the response itself stays whole.
    QByteArrayView s(response);
    cutThrough(s, "<tbody>");

    std::array<QByteArray, 4> labels;
    QByteArray name;
    QByteArray value;
    for (int pass = 1; pass <= 8; ++pass) {
        cutThrough(s, "<h1");
        // The rest of the start tag, attributes included.
        cutThrough(s, ">");
        // The element text stays in s: the next search for "<h1" passes over it.
        const qsizetype textEnd = s.indexOf('<');
        const QByteArrayView text = textEnd >= 0 ? s.first(textEnd) : QByteArrayView();

        if (pass % 2 == 1) {
            name = text.toByteArray() + ": ";
        } else {
            value.append(text);
            if (value.size() < valueWidth)
                value.prepend(valueWidth - value.size(), ' ');
            labels[pass / 2 - 1] = name + value;
            name.clear();
            value.clear();
        }
    }
    return labels;
}
