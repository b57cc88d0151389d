// Any bytes as the web port's Authorization header: read without a fault, and a user and
// password encoded as a client does come out exactly as they went in. And any bytes as the
// instrument's channel names, readouts and reading: the metrics text stays lines of printable
// ASCII, with at most the bounded number of reading fields.
#include "server/Metrics.h"
#include "server/WebFront.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const auto login = basicCredential(bytes))
        if (login->user.size() + login->password.size() > size)
            std::abort();

    if (size > 0) {
        const std::size_t cut = data[0] % size;
        const std::string_view rest = bytes.substr(1);
        std::string user(rest.substr(0, std::min(cut, rest.size())));
        std::erase(user, ':');
        const std::string_view password = rest.substr(std::min(cut, rest.size()));
        const QByteArray credential = QByteArray::fromStdString(user + ':' + std::string(password));
        const auto login = basicCredential("Basic " + credential.toBase64().toStdString());
        if (!login || std::string_view(login->user.data(), login->user.size()) != user
            || std::string_view(login->password.data(), login->password.size()) != password)
            std::abort();
    }

    MetricsSnapshot snapshot;
    InstrumentMetrics instrument;
    instrument.name = "lab";
    auto channels = std::make_shared<OwnerAnswer>();
    const QByteArray all = QByteArray::fromRawData(bytes.data(), qsizetype(size));
    for (std::size_t i = 0; i < 4; ++i) {
        channels->channels[i].name = all.mid(qsizetype(i) * 8, 8);
        channels->channels[i].value = all.mid(qsizetype(i) * 8 + 4);
    }
    instrument.channels = channels;
    auto reading = std::make_shared<OwnerAnswer>();
    reading->bytes = all;
    instrument.reading = reading;
    snapshot.instruments.push_back(instrument);
    const std::string text = metricsText(snapshot);
    std::size_t fields = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            std::abort(); // every line ends
        const std::string_view line(text.data() + start, end - start);
        for (const char c : line)
            if (c < 0x20 || c > 0x7E)
                std::abort();
        fields += line.starts_with("ostreld_reading_value{");
        start = end + 1;
    }
    if (fields > ReadingFields)
        std::abort();
    return 0;
}
