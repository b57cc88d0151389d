#!/usr/bin/env python3
"""Prints the benchmark table from one run of scripts/bench: every figure is the median over
the run's repetitions, every ratio is taken between figures of that same run.

    table.py RESULTS_DIR
    table.py --check-names BENCH_PROGRAM_DIR

RESULTS_DIR holds exchange.json, jpeg.json, screen.json, screen-2x.json (bench_screen at
QT_SCALE_FACTOR=2), cli.json, startup.json, startup-bus.json, python.json, overnight.json and
server.json (Google Benchmark's JSON output), page.json (bench_page, a Python program writing
the same form),
memory-ours.txt and memory-curl.txt (the output of /usr/bin/time -v), machine.txt (one line)
and command.txt (one line). Exits with 1 when a bar does not hold.

With --check-names it runs bench_exchange, bench_jpeg, bench_screen, bench_cli, bench_startup,
bench_python, bench_overnight, bench_server, bench_record and bench_page from BENCH_PROGRAM_DIR
with --benchmark_list_tests and exits with 1 when the table reads a benchmark that a program
does not list, so a renamed benchmark cannot leave a row unmeasured unnoticed."""

import json
import re
import subprocess
import sys
from pathlib import Path

UNIT_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
MB = 1 << 20
# Which program writes which results file.
PROGRAMS = {"exchange.json": "bench_exchange", "jpeg.json": "bench_jpeg", "screen.json": "bench_screen",
            "screen-2x.json": "bench_screen",
            "cli.json": "bench_cli", "startup.json": "bench_startup",
            "startup-bus.json": "bench_startup", "python.json": "bench_python",
            "overnight.json": "bench_overnight", "server.json": "bench_server",
            "record.json": "bench_record", "page.json": "bench_page"}
TIME_TYPES = {"real_time", "process_time", "manual_time"}
RUN_SETTINGS = re.compile(r"^(iterations|repeats|min_time|min_warmup_time|threads):")


def base_name(run_name):
    """A benchmark's name without how it is run (iterations, repetitions, which clock), so the
    table finds a benchmark however it is measured: "HalfDecode/process_time" is "HalfDecode",
    "OurExchange/200/iterations:400/real_time" is "OurExchange/200"."""
    return "/".join(part for part in run_name.split("/")
                    if part not in TIME_TYPES and not RUN_SETTINGS.match(part))


def measured_ms(entry):
    """The time a benchmark measures: the process's CPU time when it asks for that and takes
    no wall-clock time instead, otherwise the wall-clock time."""
    kinds = set(entry["run_name"].split("/")) & TIME_TYPES
    field = "cpu_time" if kinds == {"process_time"} else "real_time"
    return entry[field] * UNIT_MS[entry["time_unit"]]


class Results:
    def __init__(self, path):
        try:
            self.entries = json.loads(Path(path).read_text())["benchmarks"]
            self.error = None
        except (OSError, ValueError, KeyError) as e:
            self.entries, self.error = [], f"{Path(path).name}: {e}"

    def _entry(self, base, aggregate="median"):
        """An aggregate of a benchmark's repetitions (the median unless told), or its one run
        when it ran once."""
        if self.error:
            raise KeyError(self.error)
        runs = [e for e in self.entries if base_name(e["run_name"]) == base]
        if not runs:
            raise KeyError(f"no figures for {base}")
        for e in runs:
            if e.get("error_occurred"):
                raise KeyError(f"{base}: {e.get('error_message', 'failed')}")
        chosen = [e for e in runs if e.get("aggregate_name") == aggregate]
        if chosen:
            return chosen[0]
        if any(e.get("aggregate_name") for e in runs):
            raise KeyError(f"no {aggregate} for {base}")
        return runs[0]

    def ms(self, base):
        return measured_ms(self._entry(base))

    def counter(self, base, name, aggregate="median"):
        return float(self._entry(base, aggregate)[name])


class NameRecorder:
    """Stands in for Results to learn which benchmarks the table reads."""

    def __init__(self, path, wanted):
        self.program = PROGRAMS[Path(path).name]
        self.wanted = wanted

    def ms(self, base):
        self.wanted.add((self.program, base))
        return 1.0

    def counter(self, base, name, aggregate="median"):
        return self.ms(base)


def peak_rss_kb(path):
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", Path(path).read_text())
    if not m:
        raise KeyError(f"no peak memory in {path}")
    return int(m.group(1))


def duration(ms):
    """Three significant digits, in the unit that suits."""
    for scale, unit in ((1000, "s"), (1, "ms"), (1e-3, "us")):
        if ms >= scale or unit == "us":
            value = ms / scale
            digits = 0 if value >= 100 else 1 if value >= 10 else 2
            return f"{value:.{digits}f} {unit}"


class Table:
    def __init__(self):
        self.rows = []
        self.failed = []

    def section(self, title):
        self.rows.append((title, None, None, None))

    def info(self, what, figure):
        self.rows.append(("  " + what, figure, "", ""))

    def bar(self, what, figure, limit, holds):
        self.rows.append(("  " + what, figure, limit, "PASS" if holds else "FAIL"))
        if not holds:
            self.failed.append(what)

    def missing(self, what, why):
        self.rows.append(("  " + what, f"not measured ({why})", "", "FAIL"))
        self.failed.append(what)

    def print(self):
        width = [52, 44, 12]
        print(f"{'What':<{width[0]}} {'Measured (median)':<{width[1]}} {'Bar':<{width[2]}} Result")
        print("-" * (sum(width) + 10))
        for what, figure, limit, result in self.rows:
            if figure is None:
                print(what)
            else:
                print(f"{what:<{width[0]}} {figure:<{width[1]}} {limit:<{width[2]}} {result}")


def fill(table, results, Results=Results, peak_rss_kb=peak_rss_kb):
    """Puts every row into the table, reading the figures from the results folder."""

    def guarded(what, body):
        try:
            body()
        except (KeyError, OSError, ValueError, ZeroDivisionError) as e:
            table.missing(what, str(e))

    ex = Results(results / "exchange.json")
    table.section("1. Exchange latency, 127.0.0.1, fresh connection each (ours vs libcurl HTTP/1.0)")
    for size, label in ((200, "200-byte answer"), (60 * 1024, "60 KB picture answer")):
        def latency(size=size, label=label):
            ours, curl = ex.ms(f"OurExchange/{size}"), ex.ms(f"LibcurlFetch/{size}")
            table.bar(label, f"{duration(ours)} vs {duration(curl)} = {ours / curl:.2f}x",
                      "<= 1.10x", ours <= 1.10 * curl)
        guarded(label, latency)

    table.section("2. Large bodies (ours vs libcurl)")
    for size in (1, 16, 128):
        def large(size=size):
            ours, curl = ex.ms(f"OurExchange/{size * MB}"), ex.ms(f"LibcurlFetch/{size * MB}")
            table.info(f"{size} MB body", f"{duration(ours)} vs {duration(curl)} = {ours / curl:.2f}x")
        guarded(f"{size} MB body", large)

    def throughput():
        ours, curl = ex.ms(f"OurExchange/{128 * MB}"), ex.ms(f"LibcurlFetch/{128 * MB}")
        held = ex.ms(f"LibcurlFetch4096Reads/{128 * MB}")
        ours_rate, curl_rate, held_rate = 128 * 1000 / ours, 128 * 1000 / curl, 128 * 1000 / held
        # The bar compares read loops at the one read size the exchange may use; libcurl's own
        # larger reads are shown beside it.
        table.bar("throughput on 128 MB, ours / libcurl (4096-byte reads)",
                  f"{ours_rate:.0f} vs {held_rate:.0f} MB/s = {ours_rate / held_rate:.2f}x",
                  ">= 0.80x", ours_rate >= 0.8 * held_rate)
        table.info("throughput on 128 MB, ours / libcurl (its own reads)",
                   f"{ours_rate:.0f} vs {curl_rate:.0f} MB/s = {ours_rate / curl_rate:.2f}x")
    guarded("throughput on 128 MB", throughput)

    def growth():
        t16, t128 = ex.ms(f"OurExchange/{16 * MB}"), ex.ms(f"OurExchange/{128 * MB}")
        table.bar("time of 128 MB / time of 16 MB (ours)",
                  f"{duration(t128)} / {duration(t16)} = {t128 / t16:.2f}x", "<= 9x",
                  t128 <= 9 * t16)
    guarded("linear growth", growth)

    def memory():
        ours, curl = peak_rss_kb(results / "memory-ours.txt"), peak_rss_kb(results / "memory-curl.txt")
        body_kb = 128 * 1024
        table.bar("peak RSS of one 128 MB download / body",
                  f"{ours / 1024:.0f} MB = {ours / body_kb:.2f}x (libcurl {curl / 1024:.0f} MB = "
                  f"{curl / body_kb:.2f}x)", "<= 3x", ours <= 3 * body_kb)
    guarded("peak memory", memory)

    table.section("3. Picture path (ostrel-sim on 127.0.0.1, busy time 0, 640 x 468 picture)")

    def decode():
        jp = Results(results / "jpeg.json")
        half, full = jp.ms("HalfDecodeByLibjpegScaling"), jp.ms("FullDecodeThenSmoothShrink")
        table.info("half-scale decode vs full decode + smooth shrink",
                   f"{duration(half)} vs {duration(full)} = {half / full:.2f}x")
    guarded("half-scale decode", decode)

    sc = Results(results / "screen.json")

    def refresh():
        whole = sc.ms("ScreenRefresh/whole")
        table.bar("whole screen refresh, beyond its 100 ms pause",
                  f"{whole:.1f} ms - 100 ms = {whole - 100:.1f} ms", "<= 10 ms", whole - 100 <= 10)
        parts = [("key exchange", "key_exchange"), ("poll with its 100 ms pause", "poll_with_pause"),
                 ("download", "download"), ("decode (half scale)", "decode"), ("draw", "draw")]
        total = 0.0
        for label, name in parts:
            ms = sc.ms(f"ScreenRefresh/{name}")
            total += ms
            table.info("  " + label, duration(ms))
        table.info("  sum of the parts", duration(total))
    guarded("whole screen refresh", refresh)

    sc2 = Results(results / "screen-2x.json")

    def refresh_at_ratio_2():
        whole = sc2.ms("ScreenRefresh/whole")
        table.bar("whole screen refresh at ratio 2, beyond the pause",
                  f"{whole:.1f} ms - 100 ms = {whole - 100:.1f} ms", "<= 10 ms", whole - 100 <= 10)
        table.info("  decode (full scale)", duration(sc2.ms("ScreenRefresh/decode")))
        table.info("  draw (one for one)", duration(sc2.ms("ScreenRefresh/draw")))
    guarded("whole screen refresh at a pixel ratio of 2", refresh_at_ratio_2)

    def full_size():
        # The refreshes with and without the window take turns within each repetition; the
        # extra is the median over the repetitions of each one's difference.
        name = "ScreenRefresh/whole_with_full_size_window"
        full, without = sc.ms(name), sc.counter(name, "without_window_ms")
        extra = sc.counter(name, "extra_ms")
        table.bar("screen refresh with the full-size window open, extra",
                  f"{extra:.1f} ms ({full:.1f} ms with it, {without:.1f} ms without)", "<= 3 ms",
                  extra <= 3)
        table.info("  its full decode, smooth scale and paint",
                   duration(sc.ms("ScreenRefresh/full_size_window_picture")))
    guarded("screen refresh with the full-size window", full_size)

    table.section("4. Auto refresh at 1 ms for 10 s, offscreen, against ostrel-sim")

    def loops():
        pictures = sc.counter("AutoRefresh1ms/screen", "per_second")
        table.bar("screen mode: pictures drawn per second", f"{pictures:.2f}/s", ">= 9/s", pictures >= 9)
        channels = sc.counter("AutoRefresh1ms/channels", "per_second")
        table.bar("channel mode: refreshes per second", f"{channels:.0f}/s", ">= 300/s", channels >= 300)
        table.info("  one channel refresh", duration(sc.ms("ChannelRefresh/whole")))
        table.info("    its exchange", duration(sc.ms("ChannelRefresh/exchange")))
        table.info("    its whole-window repaint", duration(sc.ms("ChannelRefresh/repaint")))
    guarded("auto refresh", loops)

    def loop_at_ratio_2():
        pictures = sc2.counter("AutoRefresh1ms/screen", "per_second")
        table.bar("screen mode at ratio 2: pictures drawn per second", f"{pictures:.2f}/s",
                  ">= 9/s", pictures >= 9)
    guarded("auto refresh at a pixel ratio of 2", loop_at_ratio_2)

    table.section("5. Speed test, 30 pictures, same simulator")

    def speed():
        ours = sc.counter("SpeedTest/window", "kB_per_s")
        curl = sc.counter("SpeedTest/curl_one_process", "kB_per_s")
        table.info("speed test window (with the screen request)", f"{ours:.0f} kB/s")
        table.info("one curl process fetching /screen.jpg 30 times", f"{curl:.0f} kB/s")
        table.info("  ratio, window / curl", f"{ours / curl:.2f}x")
    guarded("speed test", speed)

    cli = Results(results / "cli.json")
    table.section("6. ostrel from a script, whole processes (ostrel-sim on 127.0.0.1)")

    def download():
        ours, curl = cli.ms("Download/ostrel"), cli.ms("Download/curl")
        ratio = ours / curl
        table.bar("ostrel download spectra -o FILE vs curl -0 -o FILE",
                  f"{duration(ours)} vs {duration(curl)} = {ratio:.2f}x", "<= 1.50x", ratio <= 1.5)
    guarded("ostrel download vs curl", download)

    def log_rate():
        rate = cli.counter("Log/5000_readings", "readings_per_s")
        table.bar("ostrel log --interval 0 --count 5000", f"{rate:.0f} readings/s", ">= 3000/s",
                  rate >= 3000)
    guarded("ostrel log rate", log_rate)

    table.section("7. Start-up to the first window mapped (Xvfb, fresh working folder each), "
                  "OstrelRemote vs a Qt window with a menu bar and a label")
    for name, label in (("startup-bus.json", "with a session bus and a keyring"),
                        ("startup.json", "without a session bus")):
        def first_window(name=name, label=label):
            st = Results(results / name)
            ours = st.ms("FirstWindow")
            # The yardstick lays out text (a menu bar and a label), so, like ours, it reads the
            # font configuration before it is shown; the bare window never does and shows only
            # what Qt itself takes. Each ratio is the median of the repetitions' own, whose
            # programs took turns.
            text, ratio = st.counter("FirstWindow", "minimal_text_ms"), st.counter(
                "FirstWindow", "text_ratio")
            table.bar(label, f"{duration(ours)} vs {duration(text)} = {ratio:.2f}x", "<= 1.25x",
                      ratio <= 1.25)
            bare = st.counter("FirstWindow", "minimal_ms")
            table.info("  vs a bare Qt window",
                       f"{duration(ours)} vs {duration(bare)} = "
                       f"{st.counter('FirstWindow', 'bare_ratio'):.2f}x")
        guarded(f"start-up, {label}", first_window)

    fill_python(table, results, Results, guarded)
    fill_overnight(table, results, Results, guarded)
    fill_server(table, results, Results, guarded)
    fill_record(table, results, Results, guarded)
    fill_page(table, results, Results, guarded)


def fill_python(table, results, Results, guarded):
    py = Results(results / "python.json")
    table.section("8. The Python module beside the C++ it wraps (one process, ostrel-sim)")

    # Each pair of figures comes from blocks of calls that took turns; the ratio is the median
    # of the repetitions' own ratios.
    def turns(base):
        return (py.counter(base, "cpp_us") / 1000, py.counter(base, "python_us") / 1000,
                py.counter(base, "ratio"))

    def channels():
        cpp, python, ratio = turns("Channels/turns")
        table.bar("inst.channels() / C++ channel page + check + parse, calls/s",
                  f"{1000 / python:.0f}/s vs {1000 / cpp:.0f}/s = {ratio:.2f}x", ">= 0.90x",
                  ratio >= 0.9)
    guarded("Python channels", channels)

    def readings():
        rate = py.counter("Readings/python", "readings_per_s")
        table.bar("inst.readings(interval=0)", f"{rate:.0f} readings/s", ">= 3000/s",
                  rate >= 3000)
    guarded("Python readings", readings)

    def screenshot():
        cpp, python, ratio = turns("Screenshot/turns")
        table.bar("inst.screenshot(new=False) / C++ client screenshot (fetch + whole-picture "
                  "check), per s",
                  f"{duration(python)} vs {duration(cpp)} = {ratio:.2f}x", ">= 0.90x",
                  ratio >= 0.9)
        fetch = py.ms("Screenshot/fetch")
        table.info("  C++ fetchScreen alone (no check of the picture)",
                   f"{duration(fetch)}: the check is {duration(cpp - fetch)}")
    guarded("Python screenshot", screenshot)

    def start():
        bare, module = py.ms("Import/bare"), py.ms("Import/ostrel")
        table.bar("import ostrel + first call, beyond python3 -c pass",
                  f"{duration(module - bare)}", "< 50 ms", module - bare < 50)
    guarded("Python start", start)

    def download_memory():
        peak = py.counter("Download/memory", "peak_over_body")
        table.bar("inst.download() of 250 MiB: peak RSS growth / body", f"{peak:.2f}x",
                  "<= 1.5x", peak <= 1.5)
        held = py.counter("Download/memory", "held_beyond_body_mb")
        table.bar("  after it returns, beyond the bytes returned", f"{held:.1f} MB", "<= 16 MB",
                  held <= 16)
        dropped = py.counter("Download/memory", "dropped_mb")
        table.bar("  once the bytes are dropped, beyond the start", f"{dropped:.1f} MB",
                  "<= 16 MB", dropped <= 16)
    guarded("Python download memory", download_memory)


def fill_record(table, results, Results, guarded):
    rec = Results(results / "record.json")
    table.section("11. Recording (ostrel record's recorder, 60 KB pictures, a reading each)")

    def cost():
        cpu, wall = rec.ms("RecordPicture"), rec.ms("RecordPictureWall")
        table.bar("CPU time per recorded picture and reading", duration(cpu), "<= 0.2 ms",
                  cpu <= 0.2)
        table.bar("  added to a screen refresh (wall time)", duration(wall), "<= 0.5 ms",
                  wall <= 0.5)
    guarded("recording cost", cost)

    def size():
        ratio = rec.counter("RecordPicture", "size_over_jpeg")
        table.bar("file size / JPEG bytes stored", f"{ratio:.4f}x", "<= 1.02x", ratio <= 1.02)
    guarded("recording size", size)

    def still():
        frames = rec.counter("StillDisplay", "new_frames")
        table.bar("still display: new frames stored", f"{frames:.0f}", "0", frames == 0)
    guarded("still display", still)


def fill_overnight(table, results, Results, guarded):
    ov = Results(results / "overnight.json")
    table.section("9. Overnight: the logging window keeping going, and ostrel log --retry (simulator in-process, 127.0.0.1)")
    # The bar holds for every repetition: the worst one's excess over its step.
    runs = (("Reconnect", "back after {s:.1f} s down: to the first reading",
             "reconnect after {s:.1f} s down"),
            ("ReconnectOstrel", "ostrel log --retry, back after {s:.1f} s",
             "ostrel reconnect after {s:.1f} s down"))
    for benchmark, label, what in runs:
        for down in (700, 1700, 3500):
            def reconnect(name=f"{benchmark}/{down}", label=label.format(s=down / 1000)):
                latency, step = ov.ms(name), ov.counter(name, "due_step_ms")
                worst = ov.counter(name, "latency_minus_step_ms", "max")
                table.bar(label,
                          f"{latency:.0f} ms, step due {step:.0f} ms; worst {worst:+.0f} ms",
                          "<= step+150", worst <= 150)
            guarded(what.format(s=down / 1000), reconnect)

    def drop_run():
        seconds = ov.counter("DropRun", "seconds")
        answered, logged = ov.counter("DropRun", "readings_answered"), ov.counter(
            "DropRun", "readings_logged")
        gaps, gap_points = ov.counter("DropRun", "gaps"), ov.counter("DropRun", "gap_points")
        span = f"{seconds / 60:.0f} min" if seconds % 60 == 0 else f"{seconds:.0f} s"
        table.bar(f"{span} at 50 ms, 5 % dropped: answered readings lost",
                  f"{answered - logged:.0f} of {answered:.0f} ({gaps:.0f} gaps, {gap_points:.0f} "
                  f"points)", "0", answered == logged)
        stray = sum(ov.counter("DropRun", name) for name in (
            "points_not_accounted", "lines_out_of_order", "lines_neither"))
        same = ov.counter("DropRun", "file_same_as_list") == 1
        table.bar("  points outside readings and gaps, out of order",
                  f"{stray:.0f}; file {'same as' if same else 'differs from'} the list", "0",
                  stray == 0 and same)
        growth = ov.counter("DropRun", "rss_growth_kB")
        # The window's list and plot keep every line of a run until the next Start, as they
        # always have: its growth is shown, and the bar is the run's own, ostrel's below.
        table.info("  window's resident memory, minute 1 to the end",
                   f"{growth:+.0f} kB ({ov.counter('DropRun', 'rss_kB_at_end') / 1024:.1f} MB "
                   f"at the end)")
        lines = ov.counter("DropRun", "lines_added_after_1min")
        held = ov.counter("DropRun", "rss_kB_held_by_list_and_plot")
        table.info("    lines added meanwhile; growth a line",
                   f"{lines:.0f}, {growth * 1024 / max(lines, 1):.0f} bytes")
        table.info("    held by the list and plot (every line)",
                   f"{held:.0f} kB (emptying them gives it back)")
    guarded("overnight drop run", drop_run)

    def ostrel_drop_run():
        seconds = ov.counter("DropRun", "seconds")
        answered = ov.counter("DropRun", "ostrel_readings_answered")
        logged = ov.counter("DropRun", "ostrel_readings_logged")
        gaps = ov.counter("DropRun", "ostrel_gaps")
        span = f"{seconds / 60:.0f} min" if seconds % 60 == 0 else f"{seconds:.0f} s"
        table.bar(f"ostrel log --retry, {span}: readings lost",
                  f"{answered - logged:.0f} of {answered:.0f} ({gaps:.0f} gaps)", "0",
                  answered == logged and answered > 0)
        stray = ov.counter("DropRun", "ostrel_lines_out_of_order") + ov.counter(
            "DropRun", "ostrel_lines_neither")
        ended = ov.counter("DropRun", "ostrel_ended_well") == 1
        table.bar("  stray lines; --duration ends it with 0",
                  f"{stray:.0f}; {'ended with 0' if ended else 'did not end well'}", "0",
                  stray == 0 and ended)
        growth = ov.counter("DropRun", "ostrel_rss_growth_kB")
        table.bar("  ostrel's resident memory, minute 1 to the end",
                  f"{growth:+.0f} kB ({ov.counter('DropRun', 'ostrel_rss_kB_after_1min') / 1024:.1f}"
                  f" MB after minute 1)", "< 1024 kB", growth < 1024)
    guarded("ostrel overnight drop run", ostrel_drop_run)


def fill_server(table, results, Results, guarded):
    sv = Results(results / "server.json")
    table.section("10. ostreld in front of one ostrel-sim (127.0.0.1), each client a thread with its "
                  "own link, through the server vs straight")

    def at_most_per(count, seconds, per_second):
        # A window of T seconds holds at most T * rate events of a steady rate, and one more
        # at its edge.
        return count <= seconds * per_second + 1

    for busy in (0, 150):
        for clients in (1, 10, 100):
            def fan_out(busy=busy, clients=clients):
                through = f"FanOut/through/busy_ms:{busy}/clients:{clients}"
                straight = f"FanOut/straight/busy_ms:{busy}/clients:{clients}"
                low, mid = (sv.counter(through, "pictures_per_client_s_min"),
                            sv.counter(through, "pictures_per_client_s_median"))
                s_low, s_mid = (sv.counter(straight, "pictures_per_client_s_min"),
                                sv.counter(straight, "pictures_per_client_s_median"))
                figure = f"{low:.2f}/s (median {mid:.2f}) vs {s_low:.2f}/s ({s_mid:.2f})"
                label = f"busy {busy} ms, {clients} clients: pictures/s, least client"
                if busy == 0 and clients == 100:
                    table.bar(label, figure, ">= 9/s", low >= 9)
                else:
                    table.info(label, figure)
                screens, seconds = sv.counter(through, "sim_screens"), sv.counter(through, "measured_s")
                table.bar("  screen cycles the simulator served per 100 ms",
                          f"{screens / seconds / 10:.2f} (straight "
                          f"{sv.counter(straight, 'sim_cycles_per_100ms'):.2f})", "<= 1",
                          at_most_per(screens, seconds, 10))
                median, p99 = sv.counter(through, "latency_median_ms"), sv.counter(through, "latency_p99_ms")
                figure = f"{median:.2f} ms, 99th percentile {p99:.2f} ms"
                if busy == 0 and clients == 100:
                    table.bar("  picture from the server's arrival to the client, median",
                              f"{median:.2f} ms", "<= 2 ms", median <= 2)
                    table.bar("    99th percentile", f"{p99:.2f} ms", "<= 10 ms", p99 <= 10)
                else:
                    table.info("  picture from the server's arrival to the client", figure)
            guarded(f"fan-out, busy {busy} ms, {clients} clients", fan_out)

    def cost():
        name = "FanOut/through/busy_ms:0/clients:100"
        rss, hwm = sv.counter(name, "server_rss_kB"), sv.counter(name, "server_hwm_kB")
        limit_kb = 30 * 1024 + 100 * 100
        table.bar("ostreld at 100 viewers: resident memory",
                  f"{rss / 1024:.1f} MB (peak {hwm / 1024:.1f} MB)", "<= 39.8 MB", rss <= limit_kb)
        cpu = sv.counter(name, "server_cpu_percent")
        table.bar("  CPU, of one core", f"{cpu:.1f} %", "<= 15 %", cpu <= 15)
    guarded("ostreld's cost at 100 viewers", cost)

    def keys():
        straight = sv.counter("Keys/straight", "round_trip_median_ms")
        through = sv.counter("Keys/through_with_100_viewers", "round_trip_median_ms")
        table.bar("key round trip, through with 100 viewers vs straight",
                  f"{through:.1f} ms vs {straight:.1f} ms", "<= 1.1x+1ms",
                  through <= 1.1 * straight + 1)
    guarded("key round trip", keys)

    def channels():
        name = "Channels/through"
        exchanges, seconds = sv.counter(name, "sim_channel_exchanges"), sv.counter(name, "measured_s")
        table.bar("100 clients at 10 channel pages/s: the simulator's channel exchanges",
                  f"{exchanges / seconds:.2f}/s (straight "
                  f"{sv.counter('Channels/straight', 'sim_channel_exchanges_per_s'):.0f}/s)",
                  "<= 10/s", at_most_per(exchanges, seconds, 10))
    guarded("channel exchanges", channels)


def fill_page(table, results, Results, guarded):
    pg = Results(results / "page.json")
    table.section("12. The browser page (headless Chromium, ostreld in front of ostrel-sim at busy "
                  "time 0, 127.0.0.1)")

    def load():
        name = "PageLoad/first_picture"
        median = pg.ms(name)
        table.bar("page load to the first picture drawn, a fresh tab each", duration(median),
                  "<= 300 ms", median <= 300)
        table.info("  fastest and slowest load; the first (nothing cached)",
                   f"{duration(pg.counter(name, 'real_time', 'min'))} to "
                   f"{duration(pg.counter(name, 'real_time', 'max'))}; "
                   f"{duration(pg.counter(name, 'first_load_ms'))}")
    guarded("page load to the first picture", load)

    def rates():
        one, ten = "Pictures/one_tab", "Pictures/ten_tabs"
        single = pg.counter(one, "pictures_per_tab_s_min")
        table.bar("one tab: pictures drawn per second", f"{single:.2f}/s", ">= 9/s", single >= 9)
        low, mid = (pg.counter(ten, "pictures_per_tab_s_min"),
                    pg.counter(ten, "pictures_per_tab_s_median"))
        table.bar("ten tabs: pictures drawn per second, least tab",
                  f"{low:.2f}/s (median {mid:.2f})", ">= 9/s", low >= 9)
        table.info("  of them on the one shared feed; in the background",
                   f"{pg.counter(ten, 'tabs_on_shared_feed'):.0f}; "
                   f"{pg.counter(ten, 'tabs_hidden'):.0f}")
        # A window of T seconds holds at most T * 10 cycles of one per 100 ms, and one more at
        # its edge.
        cycles = {}
        for name in (one, ten):
            screens, seconds = pg.counter(name, "sim_screens"), pg.counter(name, "measured_s")
            cycles[name] = (screens / seconds / 10, screens <= seconds * 10 + 1)
        table.bar("  screen cycles the simulator served per 100 ms, ten tabs vs one",
                  f"{cycles[ten][0]:.2f} vs {cycles[one][0]:.2f}", "<= 1",
                  cycles[ten][1] and cycles[one][1])
    guarded("pictures drawn per second in the page", rates)


def check_names(programs):
    """Exit status 1 when the table reads a benchmark that its program does not list."""
    wanted = set()
    fill(Table(), Path("."), lambda path: NameRecorder(path, wanted), lambda path: 1)
    listed = set()
    for program in sorted({program for program, _ in wanted}):
        path = Path(programs) / program
        if not path.is_file():
            print(f"{path} was not built (it needs libbenchmark-dev, libcurl4-openssl-dev and, "
                  f"for bench_startup, libxcb1-dev)")
            return 1
        out = subprocess.run([str(path), "--benchmark_list_tests=true"],
                             capture_output=True, text=True, timeout=120)
        if out.returncode != 0:
            print(f"{program} --benchmark_list_tests failed (status {out.returncode}):\n"
                  f"{out.stderr}")
            return 1
        listed |= {(program, base_name(line)) for line in out.stdout.split()}
    unknown = sorted(wanted - listed)
    for program, name in unknown:
        print(f"bench/table.py reads {name}, which {program} does not list")
    if unknown:
        return 1
    print(f"bench/table.py reads {len(wanted)} benchmarks; every one is listed by its program.")
    return 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--check-names":
        return check_names(sys.argv[2])
    results = Path(sys.argv[1])
    table = Table()
    print(f"Machine: {(results / 'machine.txt').read_text().strip()}")
    print(f"Command: {(results / 'command.txt').read_text().strip()}")
    print()
    fill(table, results)
    table.print()
    print()
    if table.failed:
        print(f"{len(table.failed)} row(s) fail or were not measured: " + "; ".join(table.failed))
        return 1
    print("Every bar holds.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
