#!/usr/bin/env python3
"""Log lock-in readings into a CSV file, then plot them.

    python3 log_readings.py 192.168.0.10 --user User --count 600 --interval 0.5 -o run.csv

The password comes from the keyring entry that "ostrel login" or OstrelRemote's login window
saved for this address and user; --password-stdin reads it from the first line of standard
input instead. Ctrl+C ends the run early; every reading taken so far is in the file. The plot
(run.png beside the CSV) needs matplotlib (Debian: python3-matplotlib); without it the CSV
is all you get.

Below the logging is LockIn, a thin driver in the style lab frameworks use: parameters with
get and set, each one call on the instrument. Copy it into your own experiment code.
"""

import argparse
import csv
import sys

import ostrel


class LockIn:
    """The instrument as a set of parameters, each with get() and, where it can be set, set().

        lockin = LockIn(ostrel.Instrument("192.168.0.10", user="User"))
        lockin.X.get()            # the channel readout, as a float (None while it reads none)
        lockin.setting.set(1.5)   # the value box: the setting the panel has selected
        lockin.key("lia")
    """

    class Parameter:
        def __init__(self, name, unit, get, set=None):
            self.name, self.unit = name, unit
            self._get, self._set = get, set

        def get(self):
            return self._get()

        def set(self, value):
            if self._set is None:
                raise TypeError(f"{self.name} can only be read")
            self._set(value)

        def __call__(self, *value):
            # As most frameworks do: p() reads, p(v) sets.
            return self.set(*value) if value else self.get()

    def __init__(self, instrument):
        self.instrument = instrument
        for index, name in enumerate(["X", "Y", "R", "Phi"]):
            setattr(self, name, self.Parameter(name, None, self._channel(index)))
        self.setting = self.Parameter("setting", None, self._unreadable,
                                      lambda v: instrument.value(float(v)))

    def _channel(self, index):
        return lambda: self.instrument.channels()[index].value

    @staticmethod
    def _unreadable():
        raise TypeError("the instrument does not say what its value box holds")

    def key(self, name):
        self.instrument.key(name)

    def snapshot(self):
        """Every channel at once (one exchange): {name: (value, unit)}."""
        return {c.name: (c.value, c.unit) for c in self.instrument.channels()}


def log(instrument, path, interval, count):
    """Writes one CSV row per reading, flushed as it comes; returns (seconds, columns)."""
    elapsed, columns = [], []
    with open(path, "w", newline="") as out:
        writer = csv.writer(out)
        try:
            for reading in instrument.readings(interval=interval, count=count):
                if not columns:
                    # Named after the first reading's fields: "X 1.2E-3" gives "X".
                    names = reading.names
                    writer.writerow(["time", "elapsed_s"] + names)
                    columns = [(name, []) for name in names]
                writer.writerow([reading.time.isoformat(), f"{reading.elapsed:.3f}"]
                                + ["" if v is None else repr(v) for v in reading.values])
                out.flush()
                elapsed.append(reading.elapsed)
                for (_, values), value in zip(columns, reading.values):
                    values.append(value)
        except KeyboardInterrupt:
            print(f"stopped after {len(elapsed)} readings", file=sys.stderr)
    return elapsed, columns


def plot(path, elapsed, columns):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("no matplotlib: no plot (the CSV has every reading)", file=sys.stderr)
        return None
    figure, axes = plt.subplots(len(columns), 1, sharex=True, squeeze=False,
                                figsize=(8, 2 * len(columns)))
    for (name, values), (ax,) in zip(columns, axes):
        points = [(t, v) for t, v in zip(elapsed, values) if v is not None]
        ax.plot([t for t, _ in points], [v for _, v in points], ".-")
        ax.set_ylabel(name)
    axes[-1][0].set_xlabel("seconds")
    picture = path.rsplit(".", 1)[0] + ".png"
    figure.savefig(picture, dpi=100)
    return picture


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("address")
    parser.add_argument("--user", default="User")
    parser.add_argument("--port", type=int, default=80)
    parser.add_argument("--password-stdin", action="store_true")
    parser.add_argument("--interval", type=float, default=1.0)
    parser.add_argument("--count", type=int, default=60)
    parser.add_argument("-o", "--output", default="readings.csv")
    args = parser.parse_args()

    password = sys.stdin.readline().rstrip("\r\n") if args.password_stdin else None
    try:
        with ostrel.Instrument(args.address, user=args.user, password=password,
                               port=args.port) as inst:
            lockin = LockIn(inst)
            print("now:", lockin.snapshot(), file=sys.stderr)
            elapsed, columns = log(inst, args.output, args.interval, args.count)
    except ostrel.Error as e:
        sys.exit(f"{args.address}: {e}")
    print(f"{len(elapsed)} readings in {args.output}", file=sys.stderr)
    if elapsed:
        picture = plot(args.output, elapsed, columns)
        if picture:
            print(f"plot in {picture}", file=sys.stderr)


if __name__ == "__main__":
    main()
