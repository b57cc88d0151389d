// Any bytes as a recording: reading them back ends (an error or the end), never crashes,
// and gives no picture or event beyond the reader's bounds.
#include "record/RecordingReader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        RecordingReader reader(
            QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
        for (int items = 0; items < 100000; ++items) {
            const std::optional<RecordedItem> item = reader.next();
            if (!item)
                break;
            if (const auto* picture = std::get_if<RecordedPicture>(&*item);
                picture && picture->jpeg.size() > RecordingReader::MostPictureBytes)
                std::abort();
        }
    } catch (const RecordError&) { }
    return 0;
}
