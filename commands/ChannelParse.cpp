#include "commands/ChannelParse.h"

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

std::array<ChannelReading, 4> parseChannels(const QByteArray& response)
{
    // A view of the response, cut from the front; the response itself stays whole.
    QByteArrayView s(response);
    cutThrough(s, "<tbody>");

    std::array<ChannelReading, 4> channels;
    for (int pass = 1; pass <= 8; ++pass) {
        cutThrough(s, "<h1");
        // The rest of the start tag, attributes included.
        cutThrough(s, ">");
        // The element text stays in s: the next search for "<h1" passes over it.
        const qsizetype textEnd = s.indexOf('<');
        const QByteArrayView text = textEnd >= 0 ? s.first(textEnd) : QByteArrayView();
        ChannelReading& channel = channels[static_cast<std::size_t>((pass - 1) / 2)];
        (pass % 2 == 1 ? channel.name : channel.value) = text.toByteArray();
    }
    return channels;
}

std::array<QByteArray, 4> parseChannelLabels(const QByteArray& response)
{
    std::array<QByteArray, 4> labels;
    const std::array<ChannelReading, 4> channels = parseChannels(response);
    for (std::size_t i = 0; i < channels.size(); ++i) {
        QByteArray value = channels[i].value;
        if (value.size() < valueWidth)
            value.prepend(valueWidth - value.size(), ' ');
        labels[i] = channels[i].name + ": " + value;
    }
    return labels;
}
