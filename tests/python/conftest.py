"""Shared pieces of the Python module's tests: a scripted instrument on loopback that keeps
every request byte for byte, the simulator as a child process, and ostrel run against either."""

import os
import socket
import subprocess
import threading
import time

import pytest

OSTREL_CLI = os.environ.get("OSTREL_CLI", "ostrel")
OSTREL_SIM = os.environ.get("OSTREL_SIM", "ostrel-sim")
PASSWORD = "s3cret pass&word"


def http(body, content_type=b"text/html"):
    return b"HTTP/1.0 200 OK\r\nContent-Type: " + content_type + b"\r\n\r\n" + body


def whole_jpeg(comment):
    """A small picture that decodes whole, carrying `comment` in a comment segment."""
    import io
    from PIL import Image
    out = io.BytesIO()
    Image.new("RGB", (32, 24), (40, 90, 160)).save(out, "JPEG")
    jpeg = out.getvalue()
    segment = b"\xff\xfe" + (len(comment) + 2).to_bytes(2, "big") + comment
    return jpeg[:2] + segment + jpeg[2:]


# A picture and a data file holding every byte value, the header end and line breaks of both
# kinds: whatever the module hands back must be exactly these. The picture decodes whole, as
# a picture must to count.
PICTURE = whole_jpeg(bytes(range(256)) * 40 + b"\r\n\r\n\x00\r\n")
SPECTRA = b"# spectra\r\n" + bytes(range(256)) * 300 + b"\r\n\r\nno_header\x00end"
OSC = b"# osc\r\n0\t0.5\r\n1\t-0.25\r\n"
CHANNEL_PAGE = (b"<html><h1>Channels</h1><tbody><h1>X</h1><h1> 1.2345mV</h1><h1>Y</h1>"
                b"<h1>-0.5uV</h1><h1>R</h1><h1>overload</h1><h1>Phi</h1><h1>45.21deg</h1>"
                b"</tbody></html>")
LIA = b"X 1.2345E-3\r\nY -2.5E-4\r\nR 1.26E-3\r\nPhi 45.21\r\n"
REFUSAL = http(b"<html>no_authentication</html>")
NOT_FOUND = (b"HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n"
             b"<html>The file was not found</html>")


class FakeInstrument:
    """A loopback server that answers as an instrument does (logged out until a login with
    PASSWORD) and records each request's raw bytes. Each connection gets one answer, then
    the server closes it. Settings a test may change:
      busy_polls   how many polls after a key answer "busy" (None: all of them)
      refuse_login every login is refused
      stay_refused every answer but the login's is the refusal page, logged in or not
      answers      target -> raw answer, in place of the usual one
      before_answer called with the target in the server's thread before each answer
      trickle      seconds between the single bytes every answer is sent in (None: at once)
    """

    def __init__(self):
        self.requests = []
        self.logged_in = False
        self.busy_polls = 0
        self.refuse_login = False
        self.stay_refused = False
        self.answers = {}
        self.before_answer = None
        self.trickle = None
        self.open_connections = 0
        self.most_open_connections = 0
        self._osc_stored = False
        self._polls_left = 0
        self._lock = threading.Lock()
        self._server = socket.create_server(("127.0.0.1", 0))
        self.port = self._server.getsockname()[1]
        self._running = True
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def targets(self):
        with self._lock:
            return [r.split(b" ")[1] for r in self.requests]

    def close(self):
        self._running = False
        # Wakes the accept() under way; a bare close would leave it waiting.
        try:
            self._server.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._server.close()
        self._thread.join(5)

    def _serve(self):
        while self._running:
            try:
                conn, _ = self._server.accept()
            except OSError:
                return
            threading.Thread(target=self._handle, args=(conn,), daemon=True).start()

    def _handle(self, conn):
        with self._lock:
            self.open_connections += 1
            self.most_open_connections = max(self.most_open_connections, self.open_connections)
        try:
            conn.settimeout(5)
            request = b""
            while b"\r\n\r\n" not in request:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                request += chunk
            with self._lock:
                self.requests.append(request)
            target = request.split(b" ")[1]
            if self.before_answer:
                self.before_answer(target)
            answer = self._answer(target)
            if self.trickle is None:
                conn.sendall(answer)
            else:
                # A byte now and then, until the answer is out, the client has gone or the
                # server is closed.
                for i in range(len(answer)):
                    if not self._running:
                        break
                    conn.sendall(answer[i:i + 1])
                    time.sleep(self.trickle)
        except OSError:
            pass  # the client went away mid-answer
        finally:
            # Counted out before the close, which is what lets the client go on.
            with self._lock:
                self.open_connections -= 1
            conn.close()

    def _answer(self, target):
        with self._lock:
            if target in self.answers:
                return self.answers[target]
            if target.startswith(b"/cgi-bin/login.cgi?"):
                self.logged_in = not self.refuse_login and target.endswith(
                    b"&password=s3cret%20pass%26word")
                return http(b"Login OK") if self.logged_in else REFUSAL
            if not self.logged_in or self.stay_refused:
                return REFUSAL
            if target == b"/cgi-bin/remote.cgi?":
                if self.busy_polls is None or self._polls_left > 0:
                    self._polls_left -= 1
                    return http(b"busy")
                return http(b"ready")
            if target.startswith(b"/cgi-bin/remote.cgi?"):
                if target.endswith(b"646_1_3"):
                    self._osc_stored = True
                self._polls_left = self.busy_polls or 0
                return http(b"ok")
            if target == b"/screen.jpg":
                return http(PICTURE, b"image/jpeg")
            if target == b"/cgi-bin/refresh.cgi":
                return http(CHANNEL_PAGE)
            if target == b"/data/lia.dat":
                return http(LIA, b"text/plain")
            if target == b"/data/spectra.dat":
                return http(SPECTRA, b"application/octet-stream")
            if target == b"/data/osc.dat" and self._osc_stored:
                return http(OSC, b"application/octet-stream")
            return NOT_FOUND


@pytest.fixture
def fake():
    instrument = FakeInstrument()
    yield instrument
    instrument.close()


def run_ostrel(port, args, cwd, password=PASSWORD, user="User"):
    """Runs the ostrel program against 127.0.0.1:port with the password on standard input."""
    command = [OSTREL_CLI, "--address", "127.0.0.1", "--port", str(port), "--user", user,
               "--settings", str(cwd / "Ostrel.ini")]
    if password is not None:
        command.append("--password-stdin")
    return subprocess.run(command + args, input=((password or "") + "\n").encode(), cwd=cwd,
                          capture_output=True, timeout=60,
                          env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))


class Simulator:
    """ostrel-sim on a free loopback port, with PASSWORD as its password. With OSTREL_THROUGH
    set to the ostreld program, the tests reach it through ostreld instead: the server in
    front of the simulator, with PASSWORD as the password of its control user "User", and
    port is the server's."""

    def __init__(self, folder, *options):
        password_file = folder / "sim-password"
        password_file.write_text(PASSWORD + "\n")
        password_file.chmod(0o600)
        self.process = subprocess.Popen(
            [OSTREL_SIM, "--port", "0", "--busy-ms", "0", "--quiet", "--password-file",
             str(password_file), *options],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.process.stdout.readline().decode()
        if not line.startswith("listening on 127.0.0.1:"):
            self.process.kill()
            raise RuntimeError("ostrel-sim did not start: " + line)
        self.port = int(line.rsplit(":", 1)[1])
        self.server = None
        if os.environ.get("OSTREL_THROUGH"):
            self._serve(folder, password_file)

    def _serve(self, folder, password_file):
        ostreld = os.environ["OSTREL_THROUGH"]
        config = folder / "ostreld.conf"
        serve_port = free_port()
        config.write_text(
            f"[server]\nlisten = 127.0.0.1\nusers = {folder / 'users'}\n\n"
            f"[instrument sim]\naddress = 127.0.0.1\nport = {self.port}\n"
            f"password-file = {password_file}\nserve-port = {serve_port}\n")
        config.chmod(0o600)
        subprocess.run([ostreld, "--config", str(config), "--add-user", "User", "--role",
                        "control", "--password-stdin"], input=(PASSWORD + "\n").encode(),
                       check=True, capture_output=True, timeout=60)
        self.server = subprocess.Popen([ostreld, "--config", str(config)],
                                       stderr=subprocess.PIPE)
        # The owner may say the instrument is up before the server says it started.
        said = []
        for _ in range(20):
            line = self.server.stderr.readline().decode()
            said.append(line)
            if "ostreld: started" in line or not line:
                break
        if "ostreld: started" not in line:
            self.server.kill()
            self.process.kill()
            raise RuntimeError("ostreld did not start: " + "".join(said))
        # Read on, so that the server never waits on a full pipe to write its log.
        self._drainer = threading.Thread(target=self._drain, args=(self.server.stderr,),
                                         daemon=True)
        self._drainer.start()
        self.port = serve_port

    @staticmethod
    def _drain(stream):
        for _ in stream:
            pass

    @staticmethod
    def _end(process):
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()

    def stop(self):
        if self.server:
            self._end(self.server)
            self._drainer.join(5)
            self.server.stderr.close()
        self._end(self.process)
        self.process.stdout.close()


@pytest.fixture
def sim(tmp_path):
    simulator = Simulator(tmp_path)
    yield simulator
    simulator.stop()


def free_port():
    """A loopback port nothing listens on (bound, then closed at once)."""
    with socket.create_server(("127.0.0.1", 0)) as s:
        return s.getsockname()[1]


def wait_until(condition, seconds=5):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.01)
    return False
