#!/usr/bin/env python3
"""Sweep a setting and average the channels at each step, then log readings with retry.

    python3 sweep_and_log.py 192.168.0.10 --start 1 --stop 2 --steps 5 --average 10 \
        --count 600 --interval 1 -o run

Each step sends the value to the setting the panel has selected (as the value box does),
waits --settle seconds and averages --average calls of channels(). Every readout is in its SI
base unit, so a readout that moves between 998.3uV and 1.0033mV averages right. The sweep
goes into run-sweep.csv, one row per step.

Then --count readings, one every --interval seconds, with retry: where the instrument
restarts or the link drops, the tries are made again and the failed ones make a gap (a row of
empty cells at its start) instead of ending the run. They go into run-log.csv through a pandas
DataFrame (Debian: python3-pandas), indexed by the local time.

The password comes from the keyring entry that "ostrel login" or OstrelRemote's login window
saved for this address and user; --password-stdin reads it from standard input instead.
"""

import argparse
import statistics
import sys
import time

import pandas

import ostrel


def sweep_values(start, stop, steps):
    """steps values from start to stop, both included, rounded as a person would type them."""
    if steps == 1:
        return [start]
    return [round(start + (stop - start) * i / (steps - 1), 6) for i in range(steps)]


def averaged_channels(inst, calls):
    """The mean of each readout over calls calls of channels(), with its unit: a readout
    that reads no number (overload) in a call is left out of that call's mean."""
    seen = {}
    for _ in range(calls):
        for readout in inst.channels():
            values, _ = seen.setdefault(readout.name, ([], readout.unit))
            if readout.value is not None:
                values.append(readout.value)
    return {name: (statistics.fmean(values) if values else None, unit)
            for name, (values, unit) in seen.items()}


def sweep(inst, values, settle, calls):
    rows = []
    for value in values:
        inst.value(value)
        time.sleep(settle)
        means = averaged_channels(inst, calls)
        row = {"value": value}
        for name, (mean, unit) in means.items():
            row[f"{name} ({unit})" if unit else name] = mean
        rows.append(row)
        print(f"{value}: " + ", ".join(f"{n} {m:.6g} {u}" for n, (m, u) in means.items()
                                       if m is not None), file=sys.stderr)
    return pandas.DataFrame(rows)


def log(inst, count, interval, retry):
    """The readings and gaps of a run as a DataFrame, and how many readings came; each gap is
    also told as it comes."""
    items = []
    readings = 0
    for item in inst.readings(interval=interval, count=count, retry=retry):
        if isinstance(item, ostrel.Gap):
            print(f"gap: points {item.first_point}-{item.last_point}, {item.length:.1f} s: "
                  f"{item.failure}", file=sys.stderr)
        else:
            readings += 1
        items.append(item)
    return ostrel.to_dataframe(items), readings


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("address")
    parser.add_argument("--user", default="User")
    parser.add_argument("--port", type=int, default=80)
    parser.add_argument("--password-stdin", action="store_true")
    parser.add_argument("--start", type=float, default=1.0)
    parser.add_argument("--stop", type=float, default=2.0)
    parser.add_argument("--steps", type=int, default=5)
    parser.add_argument("--settle", type=float, default=0.5, help="seconds after each value")
    parser.add_argument("--average", type=int, default=10, help="channels() calls per step")
    parser.add_argument("--count", type=int, default=60, help="readings to log")
    parser.add_argument("--interval", type=float, default=1.0)
    parser.add_argument("--give-up", type=float, default=None,
                        help="end the log once tries have failed this many seconds in a row")
    parser.add_argument("-o", "--output", default="run", help="prefix of the two CSV files")
    args = parser.parse_args()

    password = sys.stdin.readline().rstrip("\r\n") if args.password_stdin else None
    try:
        with ostrel.Instrument(args.address, user=args.user, password=password,
                               port=args.port) as inst:
            swept = sweep(inst, sweep_values(args.start, args.stop, args.steps), args.settle,
                          args.average)
            swept.to_csv(args.output + "-sweep.csv", index=False)
            logged, readings = log(inst, args.count, args.interval, args.give_up or True)
            logged.to_csv(args.output + "-log.csv")
    except ostrel.Error as e:
        sys.exit(f"{args.address}: {e}")
    print(f"{len(swept)} steps in {args.output}-sweep.csv, {readings} readings in "
          f"{args.output}-log.csv", file=sys.stderr)


if __name__ == "__main__":
    main()
