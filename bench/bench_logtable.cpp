// One reading through everything the logging window and `ostrel log --csv` do with it: the
// folding, the list line, the split into entries and fields, the CSV columns and row, and the
// plot's series. N is the reading's size in bytes, up to the 1 MiB a reading may have, made of
// the shortest readings there are ("1.5" and a TAB), so it has a field for every four bytes.
// The fitted complexity shows whether the time grows in proportion to the size.
#include "commands/LogLine.h"
#include "commands/LogTable.h"

#include <benchmark/benchmark.h>

namespace {

void LogReading(benchmark::State& state)
{
    QByteArray body;
    while (body.size() < state.range(0))
        body += "1.5\t";
    for (auto _ : state) {
        const QByteArray folded = foldLineBreaks(body);
        const QStringList list = QString::fromLatin1(logLine(1, 500, folded, u'.')).split(u'\n');
        const QList<LogEntry> entries = logEntries(list);
        const LogCsvColumns columns = logCsvColumns(entries);
        QByteArray csv = logCsvHeader(columns);
        for (const LogEntry& e : entries)
            csv += logCsvRow(e, columns, u'.');
        LogPlotData plot;
        plot.add(0.5, entries.first().fields);
        benchmark::DoNotOptimize(csv);
        benchmark::DoNotOptimize(plot.series().size());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(LogReading)
    ->RangeMultiplier(4)
    ->Range(16 << 10, 1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
