"""The lock-in amplifier's web interface from Python: one Instrument per instrument, the same
requests as OstrelRemote and the ostrel command."""

import datetime
from types import TracebackType
from typing import (
    Any,
    Iterable,
    Iterator,
    NamedTuple,
    Optional,
    Sequence,
    SupportsIndex,
    Union,
    overload,
)

__version__: str
"""The version of the module, the same as "ostrel --version" gives."""

KEYS: tuple[str, ...]
"""The key names key() takes (any letter case), as the ostrel command's."""

class Error(Exception):
    """Anything the instrument did not do as asked. The message is the program's text, then
    the instrument's "address:port" (ArgumentError, raised before any exchange, names none)."""

    address: str
    """The address of the instrument whose call failed (not on ArgumentError)."""
    port: int
    """Its port (not on ArgumentError)."""

class AnswerError(Error):
    """The instrument did not answer usably: LinkError or BadAnswer. The one class a retry
    loop catches."""

class LinkError(AnswerError):
    """The exchange with the instrument failed; the message is OstrelRemote's for its kind,
    then the address and port and, where the system says it, why."""

    kind: str
    """Where it failed: "connect", "send", "receive" or "general"."""

class NotLoggedIn(Error):
    """The instrument answered "not logged in" even after a login, or there was no password."""

class LoginRefused(NotLoggedIn):
    """The instrument refused the user name or password."""

class StayedBusy(Error):
    """The instrument answered "busy" for 30 s after a key."""

class MissingDataFile(Error):
    """The instrument has no such data file (for "osc": nothing stored yet)."""

class BadAnswer(AnswerError):
    """The instrument's answer did not hold what the call reads: no whole HTTP response
    (silence, junk), a channel page without the readouts, a reading that is no few short lines
    of text. Nothing is returned from it."""

class NoPicture(BadAnswer):
    """The answer to the picture request was no whole JPEG picture."""

class ArgumentError(Error, ValueError):
    """An argument the instrument cannot be sent; nothing was sent."""

class KeyringWarning(UserWarning):
    """The keyring could not be used (no Secret Service answered, or an earlier entry could
    not be listed or removed): a password is then kept for this run only. Issued through the
    warnings module, never written to standard error; warnings.simplefilter("ignore",
    ostrel.KeyringWarning) silences it, "error" raises it from a call that succeeded."""

class Readout(NamedTuple):
    """One channel readout."""

    name: str
    value: Optional[float]
    """The value as a number in the SI base unit ("998.30uV" gives 0.0009983), None where the
    text is none (such as "overload")."""
    unit: str
    """That base unit ("V"); a unit that takes no prefix ("deg") as shown; "" where the text
    shows none."""
    text: str
    """The value as the instrument shows it ("1.2345mV")."""

class Reading(Sequence[Any]):
    """One lock-in reading, a named tuple (time, elapsed, fields, values); reading["X"] is the
    value of the field named X. (Typed as a sequence here: a type checker takes a tuple's
    indexing for its own.)"""

    def __new__(
        cls,
        time: datetime.datetime,
        elapsed: float,
        fields: list[str],
        values: list[Optional[float]],
    ) -> Reading: ...
    @property
    def time(self) -> datetime.datetime:
        """The local time when it came, with its time zone."""
    @property
    def elapsed(self) -> float:
        """Seconds since the run's first try."""
    @property
    def fields(self) -> list[str]:
        """The data fields as text ("X 1.2345E-3")."""
    @property
    def values(self) -> list[Optional[float]]:
        """Each field's number in its SI base unit ("X 1.2mV" gives 0.0012), None where a
        field is no number."""
    def _asdict(self) -> dict[str, Any]: ...
    def __len__(self) -> int: ...
    @property
    def names(self) -> list[str]:
        """Each field's name as the data shows it ("X"); "Field 2" for the second field where
        it shows none or repeats an earlier one (as the CSV heads its columns)."""
    @property
    def units(self) -> list[Optional[str]]:
        """Each field's SI base unit where it shows one after its number ("1.2mV": "V"; "deg"
        as shown); None where it shows none, as the instrument's lock-in data file does."""
    def unit(self, name: str) -> Optional[str]:
        """The unit of the field named name; KeyError when there is none of that name."""
    @overload
    def __getitem__(self, key: str) -> Optional[float]:
        """The value of the field named key; KeyError when there is none of that name."""
    @overload
    def __getitem__(self, key: SupportsIndex) -> Any: ...
    @overload
    def __getitem__(self, key: slice) -> tuple[Any, ...]: ...

class Gap(NamedTuple):
    """Tries in a row that gave no reading, in readings(retry=...)."""

    first_point: int
    """The first point the gap used up: every try counts, from 1, as ostrel log numbers
    its lines."""
    last_point: int
    time: datetime.datetime
    """When its first try failed, local, with its time zone."""
    elapsed: float
    """The same as seconds since the run's first try."""
    length: float
    """Seconds from its first failed try to the reading that ended it, or to the run's end."""
    failure: str
    """What failed first, as its exception said it."""

def to_numpy(items: Iterable[Union[Reading, Gap]]) -> Any:
    """A numpy structured array, one row per item: "time" (datetime64[us], UTC), "elapsed"
    and one float column per field name in SI base units; NaN where a reading lacks a field
    or it is no number, and in every field of a gap's row (at its start). Needs numpy."""

def to_dataframe(items: Iterable[Union[Reading, Gap]]) -> Any:
    """The same table as a pandas DataFrame indexed by the local time, attrs["units"]
    mapping each field's column to its unit (None where the instrument shows none). Needs
    pandas."""

class SpeedFigures(NamedTuple):
    """The speed test's figures."""

    pictures: int
    bytes: int
    """The bytes of every answer, headers included."""
    seconds_per_picture: float
    """The whole test (the key included) per picture."""
    min_seconds: float
    median_seconds: float
    p95_seconds: float
    kilobytes_per_second: float

class Readings(Iterator[Union[Reading, Gap]]):
    """The iterator readings() returns: one Reading per step, paced by its interval, and with
    retry a Gap where tries failed, before the reading that ends it."""

    def __iter__(self) -> Readings: ...
    def __next__(self) -> Union[Reading, Gap]: ...
    def to_numpy(self) -> Any:
        """The remaining items as to_numpy() makes them (readings() needs a count)."""
    def to_dataframe(self) -> Any:
        """The remaining items as to_dataframe() makes them (readings() needs a count)."""

class Instrument:
    """One instrument at a host name or a numeric address.

    The address is a host name ("lockin.lab"), a numeric IPv4 address or an IPv6 address
    ("fe80::1" or "[fe80::1]"), without a port (that is port=); a name is looked up anew for
    each exchange within 5 s and its addresses are tried in turn. The keyring entry is the one
    saved for the address as written here.

    A call that finds the instrument not logged in logs in once with the password at hand
    (given to login() or Instrument(), else the keyring's entry for this address, user and
    port) and tries once more. The password is never read from a settings file, never shown
    and never stored by this module. Every call blocks without the interpreter lock; one
    instrument serves one call at a time. Bad arguments raise ArgumentError (a ValueError)
    before anything is sent.

    timeout is the seconds (0.1 to 3600) one exchange may take in all, from the connection
    request to the answer's last byte (a data file or a picture gets more as it arrives); a
    connection request and a name's lookup wait at most 5 s or the timeout when shorter. The
    busy polls after a key keep their 30 s: that is the instrument at work, not an exchange.
    """

    def __init__(
        self,
        address: str,
        user: str = "User",
        password: Optional[str] = None,
        port: int = 80,
        timeout: float = 10.0,
    ) -> None: ...
    @property
    def address(self) -> str: ...
    @property
    def user(self) -> str: ...
    @property
    def port(self) -> int: ...
    @property
    def timeout(self) -> float:
        """The seconds one exchange may take, as given."""
    def __enter__(self) -> Instrument: ...
    def __exit__(
        self,
        exc_type: Optional[type[BaseException]],
        exc: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None: ...
    def close(self) -> None:
        """Forgets the password; later calls raise Error."""
    def login(self, password: Optional[str] = None) -> None:
        """Logs in, with this password from now on, else the one at hand. Raises LoginRefused,
        NotLoggedIn (no password) or LinkError."""
    def screenshot(self, new: bool = True) -> bytes:
        """The display picture as JPEG bytes, unchanged; new=False skips the key that asks
        for a fresh one. Raises NoPicture when the answer is no picture."""
    def channels(self) -> list[Readout]:
        """The four channel readouts, each value in its SI base unit."""
    def key(self, name: str) -> None:
        """Presses a key of KEYS (or its one-character code) and waits while the instrument
        is busy (StayedBusy after 30 s)."""
    def value(self, text: Union[str, float, int]) -> None:
        """Sends a value as the value box does. A float or int is written out plainly, never
        with an exponent (1e-05 as 0.00001, 5 as 5.0); a str is digits with at most one
        decimal point (a comma counts as the point) or a number with an exponent ("1e-3").
        Negative numbers, NaN, infinities and key codes ("5") raise ArgumentError."""
    def download(self, kind: str, store: bool = False) -> bytes:
        """The "spectra" or "osc" data file's bytes, unchanged; store=True (osc only) first
        stores the oscilloscope data. Raises MissingDataFile when there is none."""
    def readings(
        self, interval: float = 1.0, count: Optional[int] = None, *, retry: Union[bool, float] = False
    ) -> Readings:
        """Lock-in readings, the first at once, then one every interval seconds (0: no
        pause), count tries in all (None: until the loop ends). Ctrl+C ends them.

        retry=True keeps going where the instrument does not answer usably (AnswerError),
        trying again after 0.5 s, 1, 2, 4, ... at most 30 s, logging in again where the
        instrument forgot the login, as ostrel log --retry does; the failed tries in a row
        come as one Gap before the reading that ends them (or at the end). A failed try uses
        up a point of count. retry=SECONDS gives up after failing that long in a row: the
        Gap, then the last failure is raised. A run with retry and no reading at all raises
        its last failure after its Gap."""
    def speedtest(self, n: int = 10) -> SpeedFigures:
        """Asks for a new display picture, fetches it n times and returns the figures."""
