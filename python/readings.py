"""The readings' Python side: a reading's fields by name, the gap a run with retry yields,
and the tables (numpy, pandas) a run's items make. Compiled into the ostrel module and run
once at import, in a namespace of its own that holds _field, the module's reading of one
data field: (name or None, the number in its SI base unit or None, that unit or None)."""

import datetime
import math
from typing import NamedTuple

_TIME_COLUMNS = ("time", "elapsed")


def _field_names(fields):
    """Each field's name, "Field 2" for the second where it shows none or repeats one
    before it, so that every name is a key of its reading and a column of its table."""
    names = []
    for i, text in enumerate(fields):
        name = _field(text)[0]  # noqa: F821 (given by the module)
        if name is None or name in names:
            name = f"Field {i + 1}"
        names.append(name)
    return names


class Reading(NamedTuple):
    """One lock-in reading: time (an aware local datetime), elapsed (seconds since the run's
    first try), fields (each data field as the instrument wrote it, "X 1.2345E-3") and
    values (each field's number in its SI base unit, None where the field is no number).
    reading["X"] is the value of the field named X; names and units give every field's."""

    time: datetime.datetime
    elapsed: float
    fields: list
    values: list

    @property
    def names(self):
        """Each field's name as the data shows it ("X"); "Field 2" for the second field
        where it shows none (as the CSV heads its columns)."""
        return _field_names(self.fields)

    @property
    def units(self):
        """Each field's SI base unit where it shows a unit after its number ("1.2mV": "V";
        a unit that takes no prefix, such as "deg", as shown); None where it shows none, as
        the instrument's lock-in data file does."""
        return [_field(text)[2] for text in self.fields]  # noqa: F821

    def unit(self, name):
        """The unit of the field named name (see units)."""
        return self.units[self._index(name)]

    def __getitem__(self, key):
        if isinstance(key, str):
            return self.values[self._index(key)]
        return tuple.__getitem__(self, key)

    def _index(self, name):
        names = self.names
        if name in names:
            return names.index(name)
        raise KeyError(f"{name!r}: this reading's fields are {', '.join(map(repr, names))}")


class Gap(NamedTuple):
    """Tries in a row that gave no reading, in a run with retry: the run's point numbers
    they used up (every try counts, from 1, as ostrel log numbers its lines), when the first
    failed (time, an aware local datetime, and elapsed, seconds since the run's first try),
    its length in seconds (to the reading that ended it, or to the end of the run) and what
    failed first."""

    first_point: int
    last_point: int
    time: datetime.datetime
    elapsed: float
    length: float
    failure: str


def _column(name):
    # A field named like a time column keeps its data in a column of its own.
    return name + " (field)" if name in _TIME_COLUMNS else name


def _utc(time):
    return time.astimezone(datetime.timezone.utc).replace(tzinfo=None)


def to_numpy(items):
    """The readings (and gaps) of a run as a numpy structured array, one row per item in
    order: "time" (datetime64[us] in UTC), "elapsed" (seconds) and one float column per
    field name in the order they first appear, each value in its SI base unit. A field a
    reading lacks, one that is no number, and every field of a gap's row (at its start) is
    NaN. items is any iterable of Reading and Gap: a list, or readings() with a count."""
    import numpy

    rows = list(items)
    columns = []
    for item in rows:
        if isinstance(item, Reading):
            columns.extend(n for n in item.names if n not in columns)

    out = numpy.empty(
        len(rows),
        dtype=[("time", "datetime64[us]"), ("elapsed", "f8")]
        + [(_column(n), "f8") for n in columns],
    )
    out["time"] = [numpy.datetime64(_utc(item.time), "us") for item in rows]
    out["elapsed"] = [item.elapsed for item in rows]
    for name in columns:
        out[_column(name)] = math.nan
    for row, item in enumerate(rows):
        if isinstance(item, Reading):
            for name, value in zip(item.names, item.values):
                if value is not None:
                    out[_column(name)][row] = value
    return out


def to_dataframe(items):
    """The same table as a pandas DataFrame with the times as its index (in the local time
    zone, as the readings' times are), the columns "elapsed" and one per field name. Its
    attrs["units"] maps each field's column to its unit (None where the instrument shows
    none). Needs pandas; the module itself does not."""
    import pandas

    rows = list(items)
    table = to_numpy(rows)
    index = pandas.DatetimeIndex(table["time"], name="time").tz_localize("UTC")
    try:
        from dateutil.tz import tzlocal

        index = index.tz_convert(tzlocal())
    except ImportError:  # pragma: no cover (pandas brings dateutil)
        pass
    names = [n for n in table.dtype.names if n != "time"]
    frame = pandas.DataFrame({n: table[n] for n in names}, index=index)
    units = {}
    for item in rows:
        if isinstance(item, Reading):
            for name, unit in zip(item.names, item.units):
                units.setdefault(_column(name), unit)
    frame.attrs["units"] = units
    return frame
