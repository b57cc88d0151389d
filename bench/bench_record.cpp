// The recorder's cost per picture: what recording adds to each screen refresh, the file's size
// beside the JPEG bytes it holds, and a still display's new frames (none).
#include "record/Recorder.h"

#include <QByteArray>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// A display picture's bytes as the recorder sees them (it never decodes): a JPEG's start and
// frame header, then 60 KB; `n` changes its last bytes, so comparing it with the last one
// reads it all.
QByteArray picture(int n)
{
    QByteArray jpeg = QByteArray::fromHex("ffd8ffc000110801d4028003012200021101031101");
    jpeg += QByteArray(60 * 1024, '\x5a');
    jpeg += QByteArray::number(n) + "\xff\xd9";
    return jpeg;
}

const QByteArray Reading = "X 1.0387E-3\tY 1.1147E-3\tR 1.5237E-3\tPhi 47.02";

// One changed picture and a reading per refresh, as ostrel record and the window give them.
void RecordPicture(benchmark::State& state)
{
    QTemporaryDir folder;
    Recorder recorder(folder.filePath(QStringLiteral("run.mkv")), RecordingInfo {});
    const QByteArray pictures[2] = { picture(1), picture(2) };
    qint64 ms = 0, n = 0;
    for (auto _ : state) {
        recorder.picture(pictures[n++ % 2], ms);
        recorder.reading(Reading, ms);
        ms += 100;
    }
    recorder.close();
    const double size = double(QFileInfo(recorder.path()).size());
    state.counters["size_over_jpeg"] = size / double(recorder.pictureBytesStored());
    state.counters["pictures"] = double(recorder.picturesStored());
}
BENCHMARK(RecordPicture)->MeasureProcessCPUTime()->Iterations(2000);
BENCHMARK(RecordPicture)->Iterations(2000)->Name("RecordPictureWall");

// The same picture again and again: compared, never stored.
void StillDisplay(benchmark::State& state)
{
    QTemporaryDir folder;
    Recorder recorder(folder.filePath(QStringLiteral("run.mkv")), RecordingInfo {});
    const QByteArray still = picture(1);
    recorder.picture(still, 0);
    qint64 ms = 0;
    for (auto _ : state)
        recorder.picture(QByteArray(still.constData(), still.size()), ms += 100);
    state.counters["new_frames"] = double(recorder.picturesStored() - 1);
    recorder.close();
}
BENCHMARK(StillDisplay)->MeasureProcessCPUTime()->Iterations(2000);

} // namespace

BENCHMARK_MAIN();
