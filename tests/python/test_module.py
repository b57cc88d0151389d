"""import ostrel as a lab script meets it: against a scripted instrument where the exact bytes
matter, against the simulator where a whole run does, beside the ostrel program."""

import ast
import csv
import datetime
import inspect
import os
import re
import select
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

import ostrel
from conftest import (OSC, PASSWORD, PICTURE, SPECTRA, FakeInstrument, Simulator, free_port, http,
                      run_ostrel, wait_until)

LOGIN = b"/cgi-bin/login.cgi?username=User&password=s3cret%20pass%26word"


def instrument(fake, **kwargs):
    kwargs.setdefault("password", PASSWORD)
    return ostrel.Instrument("127.0.0.1", port=fake.port, **kwargs)


# Each call beside the ostrel command that does the same, both starting logged out: the
# module must send exactly the requests ostrel sends, byte for byte and in the same order
# (the refusal, the login and the one retry included).
SAME_AS_OSTREL = [
    ("login", lambda i: i.login(), ["login"]),
    ("screenshot", lambda i: i.screenshot(), ["screenshot", "-"]),
    ("screenshot without key", lambda i: i.screenshot(new=False),
     ["screenshot", "-", "--no-key"]),
    ("channels", lambda i: i.channels(), ["channels"]),
    ("key by name", lambda i: i.key("lia"), ["key", "lia"]),
    ("knob key", lambda i: i.key("knob+"), ["key", "knob+"]),
    ("key by code", lambda i: i.key("C"), ["key", "C"]),
    ("value with a comma", lambda i: i.value("1,5"), ["value", "1,5"]),
    ("spectra", lambda i: i.download("spectra"), ["download", "spectra"]),
    ("stored oscilloscope data", lambda i: i.download("osc", store=True),
     ["download", "osc", "--store"]),
    ("readings", lambda i: list(i.readings(interval=0, count=3)),
     ["log", "--interval", "0", "--count", "3"]),
    ("speed test", lambda i: i.speedtest(3), ["speedtest", "-n", "3"]),
]


@pytest.mark.parametrize("call,ostrel_args", [(c, a) for _, c, a in SAME_AS_OSTREL],
                         ids=[name for name, _, _ in SAME_AS_OSTREL])
def test_each_call_sends_the_requests_ostrel_sends(tmp_path, call, ostrel_args):
    by_ostrel = FakeInstrument()
    by_module = FakeInstrument()
    by_ostrel.busy_polls = by_module.busy_polls = 2
    try:
        done = run_ostrel(by_ostrel.port, ostrel_args, tmp_path)
        assert done.returncode == 0, done.stderr.decode()
        with instrument(by_module) as inst:
            call(inst)
        assert by_module.requests == by_ostrel.requests
        assert LOGIN in by_module.targets()
    finally:
        by_ostrel.close()
        by_module.close()


def test_pictures_and_data_files_come_back_byte_for_byte(fake):
    with instrument(fake) as inst:
        assert inst.screenshot() == PICTURE
        assert inst.screenshot(new=False) == PICTURE
        assert inst.download("spectra") == SPECTRA
        assert inst.download("osc", store=True) == OSC
        # A file of many megabytes is handed over in slices: each must land in its place.
        large = bytes(range(251)) * (20 * 4096) + b"end"
        fake.answers[b"/data/spectra.dat"] = http(large, b"application/octet-stream")
        assert inst.download("spectra") == large


def test_channels_give_name_text_as_shown_and_the_number_in_its_si_base_unit(fake):
    with instrument(fake) as inst:
        assert inst.channels() == [
            ostrel.Readout("X", pytest.approx(1.2345e-3, rel=1e-12), "V", "1.2345mV"),
            ostrel.Readout("Y", pytest.approx(-0.5e-6, rel=1e-12), "V", "-0.5uV"),
            ostrel.Readout("R", None, "", "overload"),
            ostrel.Readout("Phi", 45.21, "deg", "45.21deg"),
        ]


def test_a_readout_moving_between_prefixes_averages_in_one_unit_as_ostrel_reads_it(
        tmp_path, fake):
    # The same readout shown as 998.30uV, then 1.0033mV: one scale for both, and the very
    # numbers ostrel's CSV gives.
    pages = [b"<tbody><h1>X</h1><h1>998.30uV</h1><h1>Y</h1><h1>2kOhm</h1><h1>R</h1>"
             b"<h1>3</h1><h1>Phi</h1><h1>4deg</h1></tbody>",
             b"<tbody><h1>X</h1><h1>1.0033mV</h1><h1>Y</h1><h1>2kOhm</h1><h1>R</h1>"
             b"<h1>3</h1><h1>Phi</h1><h1>4deg</h1></tbody>"]
    fake.logged_in = True
    for page in pages:
        fake.answers[b"/cgi-bin/refresh.cgi"] = http(page)
        with instrument(fake) as inst:
            readouts = inst.channels()
        done = run_ostrel(fake.port, ["channels", "--format", "csv"], tmp_path)
        assert done.returncode == 0, done.stderr.decode()
        rows = list(csv.DictReader(done.stdout.decode().splitlines()))
        assert [(r.name, r.value, r.unit) for r in readouts] == [
            (row["name"],
             pytest.approx(float(row["value"]), rel=1e-11) if row["value"] else None,
             row["unit"])
            for row in rows]
    assert [r.unit for r in readouts] == ["V", "Ohm", "", "deg"]
    assert readouts[0].value == pytest.approx(1.0033e-3, rel=1e-12)


def test_channels_follow_names_and_units_that_change_between_calls(fake):
    # The module keeps each readout's last name and unit: a changed one must not come back
    # stale, and a readout that drops its unit must show none.
    pages = [b"<tbody><h1>X</h1><h1>1mV</h1><h1>Y</h1><h1>2uV</h1><h1>R</h1><h1>3V</h1>"
             b"<h1>Phi</h1><h1>4deg</h1></tbody>",
             b"<tbody><h1>Xn</h1><h1>1nA</h1><h1>Y</h1><h1>2</h1><h1>Rx</h1><h1>3V</h1>"
             b"<h1>Theta</h1><h1>4rad</h1></tbody>"]
    with instrument(fake) as inst:
        inst.login()
        seen = []
        for page in pages + pages[:1]:
            fake.answers[b"/cgi-bin/refresh.cgi"] = http(page)
            seen.append([(r.name, r.unit) for r in inst.channels()])
    assert seen == [[("X", "V"), ("Y", "V"), ("R", "V"), ("Phi", "deg")],
                    [("Xn", "A"), ("Y", ""), ("Rx", "V"), ("Theta", "rad")],
                    [("X", "V"), ("Y", "V"), ("R", "V"), ("Phi", "deg")]]


def test_readings_give_fields_numbers_and_rising_seconds(fake):
    with instrument(fake) as inst:
        readings = list(inst.readings(interval=0.05, count=3))
    assert [r.fields for r in readings] == [["X 1.2345E-3", "Y -2.5E-4", "R 1.26E-3",
                                             "Phi 45.21"]] * 3
    assert readings[0].values == [1.2345e-3, -2.5e-4, 1.26e-3, 45.21]
    assert readings[0].elapsed < readings[1].elapsed < readings[2].elapsed
    assert readings[2].elapsed >= 0.1, "paced an interval apart"
    assert readings[0].time.tzinfo is not None
    assert fake.targets().count(b"/data/lia.dat") == 4, "the first met the refusal"


def test_readings_give_each_field_by_name_with_its_si_value_and_unit_where_it_shows_one(fake):
    fake.answers[b"/data/lia.dat"] = http(
        b"X 1.2mV\r\noverload\r\nPhi: 45.2 deg\r\nX 3\r\n", b"text/plain")
    with instrument(fake) as inst:
        [reading] = inst.readings(interval=0, count=1)
    assert reading.names == ["X", "Field 2", "Phi", "Field 4"]
    assert reading.units == ["V", None, "deg", None]
    assert reading.values == [pytest.approx(0.0012), None, 45.2, 3.0]
    assert [reading[n] for n in reading.names] == reading.values
    assert reading.unit("Phi") == "deg" and reading["X"] == pytest.approx(0.0012)
    with pytest.raises(KeyError, match="'Y': this reading's fields are 'X', 'Field 2', 'Phi'"):
        reading["Y"]
    # Still the tuple it was: by position, unpacked, compared.
    time_, elapsed, fields, values = reading
    assert reading[0] is time_ and reading[2] == fields == reading.fields
    assert reading[1:2] == (elapsed,)
    assert reading._replace(elapsed=5.0)["Phi"] == 45.2


def reading_at(hour, elapsed, **values):
    local = datetime.timezone(datetime.timedelta(hours=1))
    return ostrel.Reading(datetime.datetime(2026, 3, 1, hour, tzinfo=local), elapsed,
                          [f"{n} {v}" for n, v in values.items()], list(values.values()))


def test_readings_and_gaps_make_a_numpy_table_with_a_column_per_field_name():
    numpy = pytest.importorskip("numpy")
    local = datetime.timezone(datetime.timedelta(hours=1))
    gap = ostrel.Gap(2, 3, datetime.datetime(2026, 3, 1, 11, tzinfo=local), 1.0, 2.5, "no answer")
    items = [reading_at(10, 0.0, X=0.5, Phi=45.0), gap, reading_at(12, 3.5, X=0.25, Y=2.0)]
    table = ostrel.to_numpy(items)
    assert table.dtype.names == ("time", "elapsed", "X", "Phi", "Y")
    assert list(table["time"]) == [numpy.datetime64("2026-03-01T09:00", "us"),
                                   numpy.datetime64("2026-03-01T10:00", "us"),
                                   numpy.datetime64("2026-03-01T11:00", "us")], "in UTC"
    assert list(table["elapsed"]) == [0.0, 1.0, 3.5]
    assert table["X"][0] == 0.5 and numpy.isnan(table["X"][1]) and table["X"][2] == 0.25
    assert numpy.isnan(table["Phi"][2]) and numpy.isnan(table["Y"][0])
    assert ostrel.to_numpy([]).dtype.names == ("time", "elapsed")


def test_readings_make_a_dataframe_in_local_time_with_their_units(fake, tmp_path):
    pandas = pytest.importorskip("pandas")
    fake.answers[b"/data/lia.dat"] = http(b"X 1.5mV\r\nPhi 10 deg\r\n", b"text/plain")
    with instrument(fake) as inst:
        frame = inst.readings(interval=0, count=3).to_dataframe()
    assert list(frame.columns) == ["elapsed", "X", "Phi"] and len(frame) == 3
    assert frame["X"].mean() == pytest.approx(0.0015)
    assert frame.attrs["units"] == {"X": "V", "Phi": "deg"}
    assert frame.index.name == "time" and frame.index.tz is not None
    assert abs(frame.index[0] - pandas.Timestamp.now(tz="UTC")) < pandas.Timedelta(minutes=1)
    frame.to_csv(tmp_path / "run.csv")
    assert pandas.read_csv(tmp_path / "run.csv", index_col="time")["Phi"].tolist() == [10.0] * 3


def test_readings_with_retry_yield_a_gap_where_tries_failed_and_go_on(fake):
    tries = []

    def fail_the_third_and_fourth(target):
        if target == b"/data/lia.dat":
            tries.append(target)
            # The first try meets the refusal and is made again after the login.
            if len(tries) in (4, 5):
                fake.answers[target] = b"junk, no HTTP"
            else:
                fake.answers.pop(target, None)

    fake.before_answer = fail_the_third_and_fourth
    with instrument(fake) as inst:
        items = list(inst.readings(interval=0.05, count=6, retry=True))
    assert [type(i).__name__ for i in items] == ["Reading"] * 2 + ["Gap"] + ["Reading"] * 2
    gap = items[2]
    assert (gap.first_point, gap.last_point) == (3, 4)
    assert f"127.0.0.1:{fake.port}" in gap.failure
    assert items[1].elapsed < gap.elapsed < items[3].elapsed
    # The back-off: 0.5 s after the first failure, then 1 s.
    assert 1.5 <= gap.length < 5 and items[3].elapsed - gap.elapsed == pytest.approx(
        gap.length, abs=0.05)
    assert gap.time.tzinfo is not None


def test_readings_with_retry_outlast_a_restart_of_the_simulator_and_log_in_again(tmp_path):
    simulator = Simulator(tmp_path, "--restarts", "1:1")
    try:
        with ostrel.Instrument("127.0.0.1", port=simulator.port, password=PASSWORD) as inst:
            items = list(inst.readings(interval=0.2, count=20, retry=True))
    finally:
        simulator.stop()
    gaps = [i for i in items if isinstance(i, ostrel.Gap)]
    readings = [i for i in items if isinstance(i, ostrel.Reading)]
    assert gaps and readings[-1].elapsed > gaps[0].elapsed
    assert len(readings) + sum(g.last_point - g.first_point + 1 for g in gaps) == 20
    assert all(r["X"] is not None for r in readings)


@pytest.mark.parametrize("kwargs, last_point", [({"retry": 0.6}, 3),
                                                ({"retry": True, "count": 2}, 2)],
                         ids=["gives up after retry seconds", "no reading in its count"])
def test_readings_with_retry_that_fail_throughout_yield_the_gap_then_raise(kwargs, last_point):
    with ostrel.Instrument("127.0.0.1", port=free_port(), password=PASSWORD) as inst:
        run = inst.readings(interval=0.1, **kwargs)
        gap = next(run)
        assert isinstance(gap, ostrel.Gap)
        assert (gap.first_point, gap.last_point) == (1, last_point)
        with pytest.raises(ostrel.LinkError):
            next(run)
        with pytest.raises(StopIteration):
            next(run)


def test_readings_with_retry_end_at_a_refused_login(fake):
    fake.refuse_login = True
    with instrument(fake) as inst:
        with pytest.raises(ostrel.LoginRefused):
            next(inst.readings(interval=0, retry=True))


def test_a_call_that_finds_itself_logged_out_logs_in_once_and_tries_once_more(fake):
    with instrument(fake) as inst:
        inst.channels()
    assert fake.targets() == [b"/cgi-bin/refresh.cgi", LOGIN, b"/cgi-bin/refresh.cgi"]


def test_a_refusal_after_the_login_is_not_logged_in_after_exactly_one_retry(fake):
    fake.stay_refused = True
    with instrument(fake) as inst, pytest.raises(ostrel.NotLoggedIn) as raised:
        inst.channels()
    assert str(raised.value) == f"Not logged in! (127.0.0.1:{fake.port})"
    assert type(raised.value) is ostrel.NotLoggedIn
    assert fake.targets() == [b"/cgi-bin/refresh.cgi", LOGIN, b"/cgi-bin/refresh.cgi"]


def test_a_refused_login_raises_login_refused(fake):
    fake.refuse_login = True
    with instrument(fake) as inst, pytest.raises(ostrel.LoginRefused) as raised:
        inst.login()
    assert str(raised.value) == (
        f"Login failed! User or password might be wrong. (127.0.0.1:{fake.port})")
    assert isinstance(raised.value, ostrel.NotLoggedIn)


def test_without_a_password_a_logged_out_call_raises_not_logged_in(fake):
    with ostrel.Instrument("127.0.0.1", user="nobody stored", port=fake.port) as inst:
        with pytest.raises(ostrel.NotLoggedIn, match="No password to log in with"):
            inst.channels()
    assert fake.targets() == [b"/cgi-bin/refresh.cgi"], "no login without a password"


LINK_FAILURES = [
    ("nothing listens", None, "connect", "Could not co1nnect to Ostrel!"),
    ("an answer past its cap", b"HTTP/1.0 200 OK\r\n\r\n" + b"x" * ((1 << 20) + 1), "receive",
     "Socket raised Receive-Exception!"),
]


@pytest.mark.parametrize("answer,kind,text", [c[1:] for c in LINK_FAILURES],
                         ids=[c[0] for c in LINK_FAILURES])
def test_a_link_failure_raises_link_error_with_its_kind_and_the_programs_text(
        fake, answer, kind, text):
    fake.logged_in = True
    fake.answers[b"/cgi-bin/refresh.cgi"] = answer
    port = fake.port if answer else free_port()
    with ostrel.Instrument("127.0.0.1", port=port, password=PASSWORD) as inst:
        with pytest.raises(ostrel.LinkError) as raised:
            inst.channels()
    assert raised.value.kind == kind
    assert str(raised.value).startswith(f"{text} (127.0.0.1:{port}")


def test_a_login_that_meets_a_link_failure_says_no_server_was_found():
    with ostrel.Instrument("127.0.0.1", port=free_port(), password=PASSWORD) as inst:
        with pytest.raises(ostrel.LinkError) as raised:
            inst.login()
    assert raised.value.kind == "connect"
    assert str(raised.value).startswith("No Server found at this IP Adresse! (127.0.0.1:")


def test_an_instrument_is_reached_by_host_name_and_the_name_stays_as_given(fake):
    with ostrel.Instrument("localhost", port=fake.port, password=PASSWORD) as inst:
        assert inst.address == "localhost"
        assert [r.name for r in inst.channels()] == ["X", "Y", "R", "Phi"]


def test_a_name_that_does_not_resolve_raises_link_error_at_once():
    started = time.monotonic()
    with ostrel.Instrument("nosuchhost.invalid", port=free_port(), password=PASSWORD) as inst:
        with pytest.raises(ostrel.LinkError) as raised:
            inst.channels()
    assert raised.value.kind == "connect"
    assert time.monotonic() - started < 2


def test_a_missing_data_file_raises_and_returns_nothing(fake):
    with instrument(fake) as inst, pytest.raises(ostrel.MissingDataFile):
        inst.download("osc")


def test_an_answer_that_is_no_picture_is_not_returned_as_one(fake):
    fake.logged_in = True
    fake.answers[b"/screen.jpg"] = http(b"<html>error</html>")
    with instrument(fake) as inst, pytest.raises(ostrel.NoPicture):
        inst.screenshot(new=False)


BAD_ANSWERS = [
    ("silence", "channels", b"", ostrel.BadAnswer, "No answer from"),
    ("junk", "channels", b"\x00\x17garbage" * 100, ostrel.BadAnswer, "not HTTP"),
    ("a page without the readouts", "channels", http(b"<html>maintenance</html>"),
     ostrel.BadAnswer, "127.0.0.1"),
    ("half a picture", "screenshot", None, ostrel.NoPicture, "not a whole JPEG"),
    ("a reading that is a page", "reading", http(b"x" * 300), ostrel.BadAnswer, "127.0.0.1"),
]


@pytest.mark.parametrize("call,answer,error,text", [c[1:] for c in BAD_ANSWERS],
                         ids=[c[0] for c in BAD_ANSWERS])
def test_an_answer_without_what_the_call_reads_raises_and_returns_nothing(
        fake, call, answer, error, text):
    fake.logged_in = True
    targets = {"channels": b"/cgi-bin/refresh.cgi", "screenshot": b"/screen.jpg",
               "reading": b"/data/lia.dat"}
    if answer is None:
        answer = http(PICTURE[:len(PICTURE) // 2], b"image/jpeg")
    fake.answers[targets[call]] = answer
    with instrument(fake) as inst, pytest.raises(error) as raised:
        if call == "channels":
            inst.channels()
        elif call == "screenshot":
            inst.screenshot(new=False)
        else:
            next(iter(inst.readings(interval=0, count=1)))
    assert text in str(raised.value)


# Each way an instrument fails a call: whether a retry loop's one except clause catches it,
# and the text naming the instrument, as two instruments in one script need.
FAILURES = [
    ("nothing listens", "nobody", ostrel.LinkError, True),
    ("a dropped connection", b"", ostrel.BadAnswer, True),
    ("junk", b"\x00\x17garbage", ostrel.BadAnswer, True),
    ("a page without the readouts", http(b"<html>maintenance</html>"), ostrel.BadAnswer, True),
    ("not logged in", http(b"<html>no_authentication</html>"), ostrel.NotLoggedIn, False),
]


@pytest.mark.parametrize("answer,error,retried", [c[1:] for c in FAILURES],
                         ids=[c[0] for c in FAILURES])
def test_a_failure_names_the_instrument_and_retry_code_catches_every_unusable_answer(
        fake, answer, error, retried):
    fake.logged_in = True
    port = free_port() if answer == "nobody" else fake.port
    if answer != "nobody":
        fake.answers[b"/cgi-bin/refresh.cgi"] = answer
    with ostrel.Instrument("127.0.0.1", port=port, password=PASSWORD) as inst:
        with pytest.raises(ostrel.Error) as raised:
            inst.channels()
    assert type(raised.value) is error
    assert isinstance(raised.value, ostrel.AnswerError) == retried
    assert f"127.0.0.1:{port}" in str(raised.value)
    assert (raised.value.address, raised.value.port) == ("127.0.0.1", port)
    assert PASSWORD not in str(raised.value)


def test_an_instrument_busy_for_thirty_seconds_raises_stayed_busy(fake):
    fake.busy_polls = None
    started = time.monotonic()
    with instrument(fake) as inst, pytest.raises(ostrel.StayedBusy) as raised:
        inst.key("lia")
    assert str(raised.value) == f"The instrument stayed busy for 30 s. (127.0.0.1:{fake.port})"
    assert 29 < time.monotonic() - started < 40


BAD_ARGUMENTS = [
    ("address with a port", lambda p: ostrel.Instrument(f"localhost:{p}", port=p)),
    ("address with a space", lambda p: ostrel.Instrument("lockin lab", port=p)),
    ("short address", lambda p: ostrel.Instrument("127.1", port=p)),
    ("port 0", lambda p: ostrel.Instrument("127.0.0.1", port=0)),
    ("port 65536", lambda p: ostrel.Instrument("127.0.0.1", port=65536)),
    ("password not Unicode", lambda p: ostrel.Instrument("127.0.0.1", port=p, password="\udc80")),
    ("unknown key", lambda p: ostrel.Instrument("127.0.0.1", port=p).key("enter")),
    ("two codes", lambda p: ostrel.Instrument("127.0.0.1", port=p).key("8C")),
    ("two points", lambda p: ostrel.Instrument("127.0.0.1", port=p).value("1.2.3")),
    ("empty value", lambda p: ostrel.Instrument("127.0.0.1", port=p).value("")),
    ("negative number", lambda p: ostrel.Instrument("127.0.0.1", port=p).value(-0.5)),
    ("not a number", lambda p: ostrel.Instrument("127.0.0.1", port=p).value(float("nan"))),
    ("infinity", lambda p: ostrel.Instrument("127.0.0.1", port=p).value(float("inf"))),
    ("a number too small to write in 16", lambda p: ostrel.Instrument(
        "127.0.0.1", port=p).value(1e-20)),
    ("a huge whole number", lambda p: ostrel.Instrument("127.0.0.1", port=p).value(10**30)),
    ("a flag", lambda p: ostrel.Instrument("127.0.0.1", port=p).value(True)),
    ("no number", lambda p: ostrel.Instrument("127.0.0.1", port=p).value([1.5])),
    ("unknown file", lambda p: ostrel.Instrument("127.0.0.1", port=p).download("log")),
    ("store spectra", lambda p: ostrel.Instrument("127.0.0.1", port=p).download("spectra", True)),
    ("no pictures", lambda p: ostrel.Instrument("127.0.0.1", port=p).speedtest(0)),
    ("negative interval", lambda p: ostrel.Instrument("127.0.0.1", port=p).readings(-1)),
    ("endless interval", lambda p: ostrel.Instrument("127.0.0.1", port=p).readings(float("inf"))),
    ("no readings", lambda p: ostrel.Instrument("127.0.0.1", port=p).readings(0, count=0)),
    ("retry for no time", lambda p: ostrel.Instrument("127.0.0.1", port=p).readings(retry=0)),
    ("retry for negative time", lambda p: ostrel.Instrument("127.0.0.1", port=p).readings(
        retry=-5)),
    ("retry for ever by number", lambda p: ostrel.Instrument("127.0.0.1", port=p).readings(
        retry=float("inf"))),
    ("retry as a word", lambda p: ostrel.Instrument("127.0.0.1", port=p).readings(retry="yes")),
    ("a table of endless readings", lambda p: ostrel.Instrument(
        "127.0.0.1", port=p).readings().to_numpy()),
]


@pytest.mark.parametrize("call", [c[1] for c in BAD_ARGUMENTS], ids=[c[0] for c in BAD_ARGUMENTS])
def test_a_bad_argument_raises_argument_error_and_sends_nothing(fake, call):
    with pytest.raises(ostrel.ArgumentError) as raised:
        call(fake.port)
    assert isinstance(raised.value, ValueError) and isinstance(raised.value, ostrel.Error)
    assert fake.requests == []


# Values ostrel's value refuses before it sends anything: the module applies the same rule.
REFUSED_VALUES = [
    ("a soft key's code", "5"),
    ("the setup key's code", "0"),
    ("the first soft key's code", "9"),
    ("twenty thousand digits", "9" * 20000),
    ("seventeen digits", "1" * 17),
    ("two points", "1.2.3"),
    ("a sign", "-0.5"),
    ("an exponent too far", "1e-20"),
    ("an exponent making a key code", "0.5e1"),
]

# Numbers as scripts write them, each with the plain text the instrument is sent; where the
# number is text, ostrel's value sends the same.
WRITTEN_PLAINLY = [
    ("a float", 1.5, b"1.5"),
    ("a small float", 1e-5, b"0.00001"),
    ("a whole float", 250.0, b"250"),
    ("a float that is a digit", 5.0, b"5.0"),
    ("zero", 0, b"0.0"),
    ("an int", 12, b"12"),
    ("an exponent", "1e-3", b"0.001"),
    ("str of a small float", str(1e-5), b"0.00001"),
    ("an upper-case exponent", "2.5E2", b"250"),
]


@pytest.mark.parametrize("typed", [c[1] for c in REFUSED_VALUES],
                         ids=[c[0] for c in REFUSED_VALUES])
def test_a_value_ostrel_refuses_raises_argument_error_with_its_text_and_sends_nothing(
        tmp_path, fake, typed):
    done = run_ostrel(fake.port, ["value", typed], tmp_path)
    assert done.returncode == 1
    assert fake.requests == []
    with instrument(fake) as inst, pytest.raises(ostrel.ArgumentError) as raised:
        inst.value(typed)
    assert fake.requests == []
    assert "value: " + str(raised.value) in done.stderr.decode()


@pytest.mark.parametrize("given,sent", [c[1:] for c in WRITTEN_PLAINLY],
                         ids=[c[0] for c in WRITTEN_PLAINLY])
def test_a_value_given_as_a_number_goes_written_plainly_as_ostrel_sends_it(
        tmp_path, fake, given, sent):
    fake.logged_in = True
    with instrument(fake) as inst:
        inst.value(given)
    assert fake.targets() == [b"/cgi-bin/remote.cgi?" + sent]
    if isinstance(given, str):
        done = run_ostrel(fake.port, ["value", given], tmp_path)
        assert done.returncode == 0, done.stderr.decode()
        assert fake.targets()[1:] == [b"/cgi-bin/remote.cgi?" + sent]


def test_a_closed_instrument_takes_no_more_calls(fake):
    with instrument(fake) as inst:
        pass
    with pytest.raises(ostrel.Error, match="closed"):
        inst.channels()
    assert fake.requests == []


def test_the_password_shows_nowhere(fake):
    fake.refuse_login = True
    inst = instrument(fake)
    assert PASSWORD not in repr(inst)
    with pytest.raises(ostrel.LoginRefused) as raised:
        inst.login()
    assert PASSWORD not in str(raised.value) and PASSWORD not in repr(raised.value)


def test_two_instruments_in_two_threads_exchange_at_the_same_time():
    # Each instrument answers only once the other has its request too: that happens only if
    # neither call holds the interpreter lock while it waits (these fakes need it to answer)
    # and neither waits for the other.
    both_asked = threading.Barrier(2, timeout=5)
    fakes = [FakeInstrument(), FakeInstrument()]
    results, errors = {}, []

    def reads(n):
        try:
            with instrument(fakes[n]) as inst:
                results[n] = [inst.channels() for _ in range(5)]
        except Exception as e:  # noqa: BLE001 - handed to the test's thread
            errors.append(e)

    try:
        for f in fakes:
            f.logged_in = True
            f.before_answer = lambda target: both_asked.wait()
        threads = [threading.Thread(target=reads, args=(n,)) for n in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(30)
        assert errors == []
        assert results[0] == results[1] and len(results[0]) == 5
        assert results[0][0][0].text == "1.2345mV"
    finally:
        for f in fakes:
            f.close()


def test_one_instrument_from_two_threads_serves_one_call_at_a_time(fake):
    fake.logged_in = True
    fake.before_answer = lambda target: time.sleep(0.002)
    results, errors = [], []
    with instrument(fake) as inst:

        def work(n):
            try:
                for _ in range(20):
                    if n == 0:
                        results.append(inst.channels()[0].text)
                    else:
                        results.append(inst.screenshot(new=False) == PICTURE)
            except Exception as e:  # noqa: BLE001 - handed to the test's thread
                errors.append(e)

        threads = [threading.Thread(target=work, args=(n,)) for n in range(3)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
    assert errors == []
    assert sorted(map(str, results)) == sorted(["1.2345mV"] * 20 + ["True"] * 40)
    assert fake.most_open_connections == 1


def interrupt_after(seconds):
    timer = threading.Timer(seconds, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    return timer


def test_ctrl_c_ends_readings_within_a_pause(fake):
    with instrument(fake) as inst:
        readings = inst.readings(interval=5)
        next(readings)
        timer = interrupt_after(0.2)
        started = time.monotonic()
        with pytest.raises(KeyboardInterrupt):
            next(readings)
        timer.join()
    assert time.monotonic() - started < 1


def test_ctrl_c_ends_a_busy_wait_after_a_key(fake):
    fake.busy_polls = None
    with instrument(fake) as inst:
        inst.login()
        timer = interrupt_after(0.3)
        started = time.monotonic()
        with pytest.raises(KeyboardInterrupt):
            inst.key("lia")
        timer.join()
        assert time.monotonic() - started < 2
        # The wait ended cleanly: the next key goes out at once, alone.
        fake.busy_polls = 0
        inst.key("up")
    assert fake.targets()[-2:] == [b"/cgi-bin/remote.cgi?B", b"/cgi-bin/remote.cgi?"]


# Every call that waits on the instrument, against a peer that sends a byte every 0.9 s:
# each wait sees a byte in time, so only the link's limit (10 s, a download's far more) would
# end the call.
TRICKLED_CALLS = [
    ("login", lambda i: i.login()),
    ("channels", lambda i: i.channels()),
    ("screenshot", lambda i: i.screenshot()),
    ("readings", lambda i: next(iter(i.readings(interval=0, count=1)))),
    ("speed test", lambda i: i.speedtest(1)),
    ("download", lambda i: i.download("spectra")),
]


@pytest.mark.parametrize("call", [c[1] for c in TRICKLED_CALLS],
                         ids=[c[0] for c in TRICKLED_CALLS])
def test_ctrl_c_ends_a_call_while_the_instrument_trickles_its_answer(fake, call):
    fake.logged_in = True
    fake.trickle = 0.9
    with instrument(fake) as inst:
        timer = interrupt_after(0.3)
        started = time.monotonic()
        with pytest.raises(KeyboardInterrupt):
            call(inst)
        timer.join()
        assert time.monotonic() - started < 3
        # The link is whole: the next call goes out and is answered.
        fake.trickle = None
        assert len(inst.channels()) == 4


def test_the_simulator_is_driven_through_every_call(sim):
    with ostrel.Instrument("127.0.0.1", port=sim.port) as inst:
        inst.login(PASSWORD)
        picture = inst.screenshot()
        assert picture.startswith(b"\xff\xd8") and picture.endswith(b"\xff\xd9")
        assert inst.screenshot(new=False) == picture
        names = [c.name for c in inst.channels()]
        assert names == ["X", "Y", "R", "Phi"]
        assert all(isinstance(c.value, float) for c in inst.channels())
        inst.key("lia")
        inst.key("knob+")
        inst.value("1.5")
        assert inst.download("spectra").startswith(b"#")
        with pytest.raises(ostrel.MissingDataFile):
            inst.download("osc")
        assert inst.download("osc", store=True)
        readings = list(inst.readings(interval=0, count=5))
        assert [len(r.fields) for r in readings] == [4] * 5
        figures = inst.speedtest(3)
        assert figures.pictures == 3 and figures.bytes > 3 * len(picture) // 2
        assert figures.min_seconds <= figures.median_seconds <= figures.p95_seconds


@pytest.mark.skipif("OSTREL_KEYRING_HOME" not in os.environ,
                    reason="needs the throwaway keyring of scripts/with-keyring")
def test_login_takes_the_keyring_entry_ostrel_login_saved_for_this_address_user_and_port(
        tmp_path, sim):
    assert run_ostrel(sim.port, ["login"], tmp_path).returncode == 0
    with ostrel.Instrument("127.0.0.1", port=sim.port) as inst:
        inst.login()
        assert len(inst.channels()) == 4
    with ostrel.Instrument("127.0.0.1", user="Other", port=sim.port) as inst:
        with pytest.raises(ostrel.NotLoggedIn, match="No password"):
            inst.login()


def test_the_version_is_the_one_ostrel_gives(tmp_path):
    done = subprocess.run([os.environ.get("OSTREL_CLI", "ostrel"), "--version"],
                          capture_output=True, timeout=60)
    assert done.stdout.decode() == "ostrel " + ostrel.__version__ + "\n"
    assert re.fullmatch(r"\d+(\.\d+)+", ostrel.__version__)


# A child of its own: a missing Secret Service is noted once per process, and this one has
# no session bus to find.
NO_KEYRING_LOGIN = """
import sys, warnings
import ostrel
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    with ostrel.Instrument("127.0.0.1", port=int(sys.argv[1]), password=None) as inst:
        try:
            inst.login()
        except ostrel.NotLoggedIn as error:
            print("refused:", error)
for w in caught:
    print(w.category.__name__, issubclass(w.category, UserWarning), w.filename, w.message)
"""


def test_without_a_keyring_the_note_is_a_python_warning_not_text_on_standard_error(
        tmp_path, fake):
    script = tmp_path / "no_keyring.py"
    script.write_text(NO_KEYRING_LOGIN)
    env = {k: v for k, v in os.environ.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
    env["XDG_RUNTIME_DIR"] = str(tmp_path)
    done = subprocess.run([sys.executable, str(script), str(fake.port)], env=env,
                          capture_output=True, timeout=60)
    assert done.returncode == 0, done.stderr.decode()
    assert done.stderr == b""
    said = done.stdout.decode()
    assert said.startswith("refused: ") and "No password to log in with" in said
    assert said.splitlines()[-1:] == ["KeyringWarning True " + str(script) + " No Secret Service (no session "
                         "bus): the login password is kept for this run only"]
    assert issubclass(ostrel.KeyringWarning, UserWarning)
    assert "keyring" in ostrel.KeyringWarning.__doc__


def test_help_explains_every_call():
    documented = ostrel.Instrument.__doc__
    assert "keyring" in documented and "ArgumentError" in documented
    for name in ["login", "screenshot", "channels", "key", "value", "download", "readings",
                 "speedtest", "close"]:
        assert len(getattr(ostrel.Instrument, name).__doc__) > 60, name
    for error in ["Error", "AnswerError", "LinkError", "NotLoggedIn", "LoginRefused", "StayedBusy",
                  "MissingDataFile", "NoPicture", "ArgumentError"]:
        assert getattr(ostrel, error).__doc__, error


def test_the_type_stubs_name_every_call_with_its_arguments():
    stubs = ast.parse(Path(ostrel.__file__).with_name("ostrel.pyi").read_text())
    stubbed = {node.name: node for node in stubs.body if isinstance(node, ast.ClassDef)}
    names = set(stubbed) | {t.id for n in stubs.body if isinstance(n, ast.AnnAssign)
                            for t in [n.target]} | {
        n.name for n in stubs.body if isinstance(n, ast.FunctionDef)}
    assert names == {n for n in dir(ostrel) if not n.startswith("_") or n == "__version__"}
    methods = {n.name: n for n in stubbed["Instrument"].body if isinstance(n, ast.FunctionDef)}
    for name, stub in methods.items():
        if (name == "__init__" or not name.startswith("_")) and not stub.decorator_list:
            method = getattr(ostrel.Instrument, name)
            if getattr(method, "__text_signature__", None):
                # A plain method of the type (channels) has a signature Python reads.
                given = list(inspect.signature(method).parameters)
            else:
                # pybind11 writes each call's signature as the first line of its doc.
                signature = method.__doc__.splitlines()[0]
                given = re.findall(r"(\w+): ", signature.split("(", 1)[1])
            assert given == [a.arg for a in stub.args.args + stub.args.kwonlyargs], name
    assert {n for n in vars(ostrel.Instrument) if not n.startswith("_")} == {
        n for n in methods if not n.startswith("_")}


def test_the_example_logs_the_simulators_readings_into_a_csv_file(tmp_path, sim):
    example = Path(__file__).parents[2] / "examples" / "log_readings.py"
    out = tmp_path / "run.csv"
    done = subprocess.run(
        [sys.executable, str(example), "127.0.0.1", "--port", str(sim.port), "--password-stdin",
         "--interval", "0", "--count", "5", "-o", str(out)],
        input=(PASSWORD + "\n").encode(), capture_output=True, timeout=60)
    assert done.returncode == 0, done.stderr.decode()
    rows = list(csv.reader(out.open()))
    assert rows[0] == ["time", "elapsed_s", "X", "Y", "R", "Phi"]
    assert len(rows) == 6
    for row in rows[1:]:
        [float(cell) for cell in row[1:]]  # every cell a number


def test_the_sweep_example_averages_in_si_units_and_logs_through_a_restart(tmp_path):
    pandas = pytest.importorskip("pandas")
    example = Path(__file__).parents[2] / "examples" / "sweep_and_log.py"
    # The sweep is over long before the first restart; the log runs through it.
    simulator = Simulator(tmp_path, "--restarts", "5:1")
    try:
        done = subprocess.run(
            [sys.executable, str(example), "127.0.0.1", "--port", str(simulator.port),
             "--password-stdin", "--steps", "3", "--settle", "0", "--average", "2",
             "--count", "40", "--interval", "0.2", "-o", str(tmp_path / "run")],
            input=(PASSWORD + "\n").encode(), capture_output=True, timeout=120)
    finally:
        simulator.stop()
    assert done.returncode == 0, done.stderr.decode()
    swept = pandas.read_csv(tmp_path / "run-sweep.csv")
    assert list(swept.columns) == ["value", "X (V)", "Y (V)", "R (V)", "Phi (deg)"]
    assert swept["value"].tolist() == [1.0, 1.5, 2.0]
    assert (swept["R (V)"].abs() < 1).all(), "volts, not the display's prefixed numbers"
    logged = pandas.read_csv(tmp_path / "run-log.csv", index_col="time")
    assert list(logged.columns) == ["elapsed", "X", "Y", "R", "Phi"]
    gaps = logged["X"].isna().tolist()
    assert True in gaps and False in gaps[gaps.index(True):], "a gap row, and readings after it"
    assert "gap: points" in done.stderr.decode()


# Timeouts an exchange cannot take, each refused before any connection.
REFUSED_TIMEOUTS = [
    ("zero", 0),
    ("negative", -1),
    ("below a tenth of a second", 0.05),
    ("not a number", float("nan")),
    ("infinity", float("inf")),
    ("over an hour", 3601),
    ("an int too large for a float", 10**400),
    ("a str", "10"),
    ("a flag", True),
    ("None", None),
]


@pytest.mark.parametrize("timeout", [c[1] for c in REFUSED_TIMEOUTS],
                         ids=[c[0] for c in REFUSED_TIMEOUTS])
def test_a_timeout_out_of_range_or_not_a_number_raises_argument_error_and_connects_nowhere(
        fake, timeout):
    with pytest.raises(ostrel.ArgumentError) as raised:
        ostrel.Instrument("127.0.0.1", port=fake.port, password=PASSWORD, timeout=timeout)
    assert str(raised.value).startswith("timeout is ")
    assert fake.requests == [] and fake.most_open_connections == 0


def test_the_timeout_is_ten_seconds_unless_given_and_reads_back_as_given(fake):
    assert instrument(fake).timeout == 10.0
    assert instrument(fake, timeout=0.1).timeout == 0.1
    assert instrument(fake, timeout=3600).timeout == 3600


def never_answer(fake):
    """Has the fake take each request and answer nothing until the test ends."""
    released = threading.Event()
    fake.before_answer = lambda target: released.wait(10)
    return released


def trickle_slowly(fake):
    fake.trickle = 0.2
    return None


@pytest.mark.parametrize("stall", [never_answer, trickle_slowly],
                         ids=["an instrument that never answers", "an answer trickling in"])
def test_a_stalled_exchange_raises_link_error_once_the_timeout_has_passed(fake, stall):
    fake.logged_in = True
    released = stall(fake)
    try:
        with instrument(fake, timeout=0.5) as inst:
            started = time.monotonic()
            with pytest.raises(ostrel.LinkError) as raised:
                inst.channels()
            took = time.monotonic() - started
    finally:
        if released:
            released.set()
    assert raised.value.kind == "receive"
    assert str(raised.value).startswith(f"Socket raised Receive-Exception! (127.0.0.1:{fake.port}")
    # Well before the usual ten seconds, and not before the half second given.
    assert 0.4 <= took < 3


def test_an_answer_slower_than_a_second_comes_whole_within_a_longer_timeout(fake):
    fake.logged_in = True
    fake.trickle = 0.005
    with instrument(fake, timeout=30) as inst:
        started = time.monotonic()
        assert [r.name for r in inst.channels()] == ["X", "Y", "R", "Phi"]
    assert time.monotonic() - started > 1


def unanswered_port(listener):
    """A port whose connection requests go unanswered, as a switched-off instrument behind a
    router's: `listener` listens, but its accept queue is full and nobody accepts, so the
    kernel drops every further request. Returns the port and the sockets that fill the queue,
    or skips the test when the queue does not fill."""
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    address = listener.getsockname()
    fillers = []
    for _ in range(16):
        filler = socket.socket()
        filler.setblocking(False)
        fillers.append(filler)
        filler.connect_ex(address)
        if not select.select([], [filler], [], 0.3)[1]:
            return address[1], fillers
    for filler in fillers:
        filler.close()
    pytest.skip("the accept queue did not fill")


def test_an_unanswered_connection_request_raises_link_error_within_a_shorter_timeout():
    with socket.socket() as listener:
        port, fillers = unanswered_port(listener)
        try:
            with ostrel.Instrument("127.0.0.1", port=port, password=PASSWORD,
                                   timeout=0.5) as inst:
                started = time.monotonic()
                with pytest.raises(ostrel.LinkError) as raised:
                    inst.channels()
                took = time.monotonic() - started
        finally:
            for filler in fillers:
                filler.close()
    assert raised.value.kind == "connect"
    # The connection request waits no longer than the timeout, not its usual five seconds.
    assert 0.4 <= took < 3


def test_one_run_of_readings_read_from_two_threads_refuses_the_second_meanwhile(fake):
    fake.trickle = 0.01
    with instrument(fake) as inst:
        inst.login()
        run = inst.readings(interval=0, count=3)
        started = threading.Event()
        first = []

        def read_one():
            started.set()
            first.append(next(run))

        reader = threading.Thread(target=read_one)
        reader.start()
        started.wait(5)
        assert wait_until(lambda: fake.open_connections == 1)
        with pytest.raises(ValueError, match="another thread"):
            next(run)
        reader.join(30)
    assert len(first) == 1 and isinstance(first[0], ostrel.Reading)
