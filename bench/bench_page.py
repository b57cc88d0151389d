#!/usr/bin/env python3
"""The browser page's benchmarks: headless Chromium (selenium, a temporary profile) against
ostreld in front of ostrel-sim at busy time 0, both on 127.0.0.1, started as the browser tests
start them (tests/browser/conftest.py).

  PageLoad/first_picture  a fresh tab each repetition: from the navigation's start to the first
                          picture drawn on the page's canvas (its 'first-picture' mark)
  Pictures/one_tab        pictures drawn a second in one tab, and the simulator's screen cycles
  Pictures/ten_tabs       the same with ten tabs of the one instrument open in one browser

Takes Google Benchmark's flags as far as scripts/bench gives them (--benchmark_out,
--benchmark_repetitions, --benchmark_filter, --benchmark_list_tests) and writes its JSON form,
so bench/table.py reads it like the other programs' results. The picture benchmarks run once
whatever the repetitions. OSTRELD, OSTREL_SIM and CHROMEDRIVER name the programs."""

import argparse
import json
import os
import re
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "browser"))

BENCHMARKS = ("PageLoad/first_picture", "Pictures/one_tab", "Pictures/ten_tabs")
INSTRUMENT = "/i/sim"
WARM_UP_S = 1.5
MEASURED_S = 5.0
SCREEN_LINE = " /screen.jpg "

# Each draw's time (epoch ms, the clock Python's time.time() reads too), kept by the tab from
# the moment this runs: the counts are read after the measured seconds, so that reading one
# tab (which brings it to the front) cannot change what another one drew meanwhile.
RECORD_DRAWS = """
window.benchDraws = [];
const mirror = document.getElementById('mirror');
new MutationObserver(() => window.benchDraws.push(performance.timeOrigin + performance.now()))
    .observe(mirror, { attributes: true, attributeFilter: ['data-drawn'] });
"""

FIRST_PICTURE = """
const mark = performance.getEntriesByName('first-picture')[0];
return mark ? mark.startTime : null;
"""


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--benchmark_list_tests", nargs="?", const="true", default="false")
    parser.add_argument("--benchmark_out")
    parser.add_argument("--benchmark_repetitions", type=int, default=7)
    parser.add_argument("--benchmark_filter", default="")
    args, _ = parser.parse_known_args(argv)  # the other flags mean nothing here
    return args


def browser_stopped(driver):
    """Ends the browser and its driver, by the driver's pid if it outlives quit()."""
    try:
        driver.quit()
    finally:
        process = driver.service.process
        if process and process.poll() is None:
            process.kill()
            process.wait()
        shutil.rmtree(driver._ostrel_profile, ignore_errors=True)


def screens_served(served):
    return sum(SCREEN_LINE in line for line in served.sim_lines())


def page_load(served, browser, conftest, loads):
    """The first-picture times of `loads` fresh tabs, each opened, measured and closed in turn
    beside a blank one (so no tab of the instrument is open when the next one loads)."""
    conftest.log_in(browser, served, "alice")
    browser.get("about:blank")
    blank = browser.current_window_handle
    times = []
    for _ in range(loads):
        browser.switch_to.new_window("tab")
        browser.get(served.url + INSTRUMENT)
        if not conftest.until(lambda: browser.execute_script(FIRST_PICTURE) is not None, 10):
            raise RuntimeError("no picture drawn within 10 s of the page's load")
        times.append(float(browser.execute_script(FIRST_PICTURE)))
        browser.close()
        browser.switch_to.window(blank)
        time.sleep(0.3)  # the shared worker goes with its last tab
    return times


def pictures(served, browser, conftest, tabs):
    """Each tab's pictures drawn a second over MEASURED_S, and the screen cycles the simulator
    served a second meanwhile, with `tabs` tabs of the instrument open."""
    conftest.log_in(browser, served, "alice")
    handles = []
    for index in range(tabs):
        if index:
            browser.switch_to.new_window("tab")
        browser.get(served.url + INSTRUMENT)
        handles.append(browser.current_window_handle)
        if not conftest.until(lambda: browser.execute_script(FIRST_PICTURE) is not None, 10):
            raise RuntimeError(f"tab {index + 1} drew no picture within 10 s")
        browser.execute_script(RECORD_DRAWS)
    time.sleep(WARM_UP_S)
    start_ms, screens_before = time.time() * 1000, screens_served(served)
    time.sleep(MEASURED_S)
    end_ms, screens_after = time.time() * 1000, screens_served(served)
    rates, hidden, shared = [], 0, 0
    for handle in handles:
        browser.switch_to.window(handle)
        draws, visibility, feed = browser.execute_script(
            "return [window.benchDraws, document.visibilityState, document.body.dataset.feed];")
        rates.append(sum(start_ms <= t < end_ms for t in draws) * 1000 / (end_ms - start_ms))
        hidden += visibility == "hidden"
        shared += feed == "shared"
    seconds = (end_ms - start_ms) / 1000
    return {"pictures_per_tab_s_min": min(rates),
            "pictures_per_tab_s_median": statistics.median(rates),
            "pictures_per_tab_s_max": max(rates),
            "tabs": tabs, "tabs_hidden": hidden, "tabs_on_shared_feed": shared,
            "sim_screens": screens_after - screens_before, "measured_s": seconds,
            "sim_cycles_per_100ms": (screens_after - screens_before) / seconds / 10}


def entry(name, real_ms, counters, aggregate=None, error=None):
    e = {"name": name if not aggregate else f"{name}_{aggregate}", "run_name": name,
         "run_type": "aggregate" if aggregate else "iteration", "repetitions": 1,
         "iterations": 1, "real_time": real_ms, "cpu_time": real_ms, "time_unit": "ms",
         **counters}
    if aggregate:
        e["aggregate_name"] = aggregate
    if error:
        e.update(error_occurred=True, error_message=error)
    return e


def run(args):
    import conftest  # noqa: PLC0415  (after the programs' paths are in the environment)
    wanted = re.compile(args.benchmark_filter or ".")
    results = []
    folder = Path(tempfile.mkdtemp(prefix="ostrel-bench-page-"))
    try:
        served = conftest.Served(folder)
        try:
            if wanted.search("PageLoad/first_picture"):
                results += measure_load(served, conftest, max(args.benchmark_repetitions, 1))
            for name, tabs in (("Pictures/one_tab", 1), ("Pictures/ten_tabs", 10)):
                if wanted.search(name):
                    results.append(measure_pictures(served, conftest, name, tabs))
        finally:
            served.stop()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return results


def measure_load(served, conftest, loads):
    name = "PageLoad/first_picture"
    browser = conftest.make_browser()
    try:
        times = page_load(served, browser, conftest, loads)
    except Exception as e:  # noqa: BLE001  (reported as the benchmark's error)
        return [entry(name, 0.0, {}, error=str(e))]
    finally:
        browser_stopped(browser)
    print(f"{name}: " + ", ".join(f"{t:.0f}" for t in times) + " ms")
    counters = {"first_load_ms": times[0], "loads": len(times)}
    rows = [entry(name, statistics.median(times), counters, "median"),
            entry(name, statistics.mean(times), counters, "mean"),
            entry(name, min(times), counters, "min"),
            entry(name, max(times), counters, "max")]
    if len(times) > 1:
        rows.append(entry(name, statistics.stdev(times), counters, "stddev"))
    return rows


def measure_pictures(served, conftest, name, tabs):
    browser = conftest.make_browser()
    try:
        counters = pictures(served, browser, conftest, tabs)
    except Exception as e:  # noqa: BLE001  (reported as the benchmark's error)
        return entry(name, 0.0, {}, error=str(e))
    finally:
        browser_stopped(browser)
    print(f"{name}: least tab {counters['pictures_per_tab_s_min']:.2f}/s, median "
          f"{counters['pictures_per_tab_s_median']:.2f}/s; the simulator "
          f"{counters['sim_cycles_per_100ms']:.2f} screen cycles per 100 ms")
    return entry(name, counters["measured_s"] * 1000, counters)


def main(argv):
    args = parse_args(argv)
    if args.benchmark_list_tests.lower() in ("true", "1", "yes"):
        print("\n".join(BENCHMARKS))
        return 0
    results = run(args)
    report = {"context": {"date": time.strftime("%Y-%m-%dT%H:%M:%S%z"),
                          "executable": sys.argv[0],
                          "load_avg": [float(x) for x in os.getloadavg()]},
              "benchmarks": results}
    if args.benchmark_out:
        Path(args.benchmark_out).write_text(json.dumps(report, indent=2) + "\n")
    return 1 if any(e.get("error_occurred") for e in results) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
