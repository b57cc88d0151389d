"""The browser page's tests: ostreld with its web port in front of ostrel-sim on loopback,
and headless Chromium driven by selenium. The simulator keeps its request log (the key codes
the page sent), ostreld its audit file and its standard error (refusals)."""

import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

import pytest


def _module_helpers():
    """The Python module tests' conftest, under a name of its own (this one is "conftest")."""
    path = os.path.join(os.path.dirname(__file__), "..", "python", "conftest.py")
    spec = importlib.util.spec_from_file_location("ostrel_module_conftest", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


_helpers = _module_helpers()
PASSWORD, free_port, wait_until = _helpers.PASSWORD, _helpers.free_port, _helpers.wait_until

OSTREL_SIM = os.environ.get("OSTREL_SIM", "ostrel-sim")
OSTRELD = os.environ.get("OSTRELD", "ostreld")
AXE = os.environ.get("OSTREL_AXE", "")
CHROMEDRIVER = os.environ.get("CHROMEDRIVER", shutil.which("chromedriver") or "chromedriver")

# The server's users: one that may press the keys, one that may only look.
USERS = {"alice": "control", "bob": "view"}


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


_plain = urllib.request.build_opener(NoRedirect)


def request(url, data=None, headers=None, method=None):
    """(status, headers, body) of one request, redirects not followed."""
    req = urllib.request.Request(url, data=data, headers=headers or {}, method=method)
    try:
        with _plain.open(req, timeout=10) as answer:
            return answer.status, answer.headers, answer.read()
    except urllib.error.HTTPError as answer:
        return answer.code, answer.headers, answer.read()


class Served:
    """ostrel-sim on a free port and ostreld in front of it, with a web port and USERS."""

    def __init__(self, folder, sim_options=()):
        self.folder = folder
        password_file = folder / "sim-password"
        password_file.write_text(PASSWORD + "\n")
        password_file.chmod(0o600)
        self.sim_log = []
        self._lock = threading.Lock()
        self.sim = subprocess.Popen(
            [OSTREL_SIM, "--port", "0", "--busy-ms", "0", "--password-file",
             str(password_file), *sim_options],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.sim.stdout.readline().decode()
        if not line.startswith("listening on 127.0.0.1:"):
            self.sim.kill()
            raise RuntimeError("ostrel-sim did not start: " + line)
        self.sim_port = int(line.rsplit(":", 1)[1])
        threading.Thread(target=self._read_sim, daemon=True).start()

        self.web_port = free_port()
        self.audit = folder / "audit.log"
        config = folder / "ostreld.conf"
        self.recordings = folder / "recordings"
        self.recordings.mkdir()
        config.write_text(
            f"[server]\nlisten = 127.0.0.1\nusers = {folder / 'users'}\n"
            f"web-port = {self.web_port}\naudit-file = {self.audit}\n\n"
            f"[instrument sim]\naddress = 127.0.0.1\nport = {self.sim_port}\n"
            f"password-file = {password_file}\nserve-port = {free_port()}\n"
            f"exclusive-control = on\nrecord-dir = {self.recordings}\n")
        config.chmod(0o600)
        for user, role in USERS.items():
            subprocess.run([OSTRELD, "--config", str(config), "--add-user", user, "--role", role,
                            "--password-stdin"], input=(PASSWORD + "\n").encode(), check=True,
                           capture_output=True, timeout=60)
        self.server_log = []
        self.server = subprocess.Popen([OSTRELD, "--config", str(config)],
                                       stderr=subprocess.PIPE)
        # The owner may say the instrument is up before the server says it started.
        for _ in range(20):
            line = self.server.stderr.readline().decode()
            self.server_log.append(line)
            if "ostreld: started" in line or not line:
                break
        if "ostreld: started" not in line:
            self.stop()
            raise RuntimeError("ostreld did not start: " + "".join(self.server_log))
        threading.Thread(target=self._read_server, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.web_port}"

    def _read_sim(self):
        for line in self.sim.stdout:
            with self._lock:
                self.sim_log.append(line.decode(errors="replace"))

    def _read_server(self):
        for line in self.server.stderr:
            with self._lock:
                self.server_log.append(line.decode(errors="replace"))

    def sim_lines(self):
        with self._lock:
            return list(self.sim_log)

    def server_lines(self):
        with self._lock:
            return list(self.server_log)

    def audit_lines(self):
        return self.audit.read_text().splitlines() if self.audit.exists() else []

    @staticmethod
    def _end(process):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def stop(self):
        if getattr(self, "server", None):
            self._end(self.server)
        self._end(self.sim)


def skip_without_api(served):
    """The page needs the server's web API; a server without it answers 404 there."""
    status, _, _ = request(served.url + "/api/session")
    if status == 404:
        reason = "ostreld answers 404 for /api/session: its web API is not built in"
        print("SKIPPED: " + reason)
        pytest.skip(reason)


def _serve(folder, sim_options=()):
    server = Served(folder, sim_options)
    try:
        skip_without_api(server)
    except BaseException:
        server.stop()
        raise
    return server


@pytest.fixture
def served(tmp_path):
    server = _serve(tmp_path)
    yield server
    server.stop()


@pytest.fixture
def served_restarting(tmp_path):
    # Down for two seconds, three seconds after each start.
    server = _serve(tmp_path, ("--restarts", "3:2"))
    yield server
    server.stop()


def make_browser():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service as ChromeService
    options = webdriver.ChromeOptions()
    options.add_argument("--headless=new")
    profile = tempfile.mkdtemp(prefix="ostrel-chromium-")
    options.add_argument("--user-data-dir=" + profile)
    options.add_argument("--window-size=1280,1400")
    options.add_argument("--disable-gpu")
    options.add_argument("--no-first-run")
    if os.geteuid() == 0:
        # Chromium refuses its sandbox to root.
        options.add_argument("--no-sandbox")
    browser = webdriver.Chrome(service=ChromeService(CHROMEDRIVER), options=options)
    browser.set_page_load_timeout(20)
    browser.set_script_timeout(20)
    browser._ostrel_profile = profile
    return browser


@pytest.fixture
def browser():
    driver = make_browser()
    yield driver
    driver.quit()
    shutil.rmtree(driver._ostrel_profile, ignore_errors=True)


def log_in(browser, served, user, password=PASSWORD):
    from selenium.webdriver.common.by import By
    browser.get(served.url + "/login")
    browser.find_element(By.ID, "user").send_keys(user)
    browser.find_element(By.ID, "password").send_keys(password)
    browser.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
    assert wait_until(lambda: "/login" not in browser.current_url or
                      "failed" in browser.current_url, 10)


def until(condition, seconds=10):
    """Polls condition (exceptions count as not yet) until it holds or the time is up."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            if condition():
                return True
        except Exception:  # noqa: BLE001  (a page still changing)
            pass
        time.sleep(0.05)
    return False


def run_axe(browser):
    """axe-core's serious and critical violations on the page shown (injected from npm)."""
    with open(os.path.join(AXE, "axe.min.js"), encoding="utf-8") as f:
        browser.execute_script(f.read())
    result = browser.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "axe.run(document).then((r) => done(r.violations), (e) => done(String(e)));")
    assert isinstance(result, list), result
    return [(v["id"], v["impact"], [n["target"] for n in v["nodes"]]) for v in result
            if v["impact"] in ("serious", "critical")]
