"""The server's browser page in headless Chromium, against ostreld in front of ostrel-sim."""

import hashlib
import json
import re
import time
import urllib.parse

from selenium.webdriver.common.by import By

from conftest import PASSWORD, log_in, request, run_axe, until

INSTRUMENT = "/i/sim"


def drawn(browser):
    return int(browser.find_element(By.ID, "mirror").get_attribute("data-drawn") or 0)


def mirror_hash(browser):
    data = browser.execute_script("return document.getElementById('mirror').toDataURL();")
    return hashlib.sha256(data.encode()).hexdigest()


def texts(browser, selector):
    """The text of every element the selector finds, read in one go in the page: the page
    redraws its readouts as values come, so an element found first may be gone when read."""
    return browser.execute_script(
        "return [...document.querySelectorAll(arguments[0])].map((e) => e.innerText);", selector)


def status_text(browser, part):
    return "".join(texts(browser, "#status-" + part))


def test_login_page_refuses_a_wrong_password_and_rate_limits_a_burst(served, browser):
    log_in(browser, served, "alice", "not the password")
    assert "/login?failed=1" in browser.current_url
    failed = browser.find_element(By.ID, "failed")
    assert failed.is_displayed() and "failed" in failed.text
    assert run_axe(browser) == []
    # A burst of wrong logins from one address: refused, then held off.
    form = urllib.parse.urlencode({"user": "alice", "password": "wrong"}).encode()
    headers = {"Content-Type": "application/x-www-form-urlencoded"}
    statuses = [request(served.url + "/login", form, headers)[0] for _ in range(30)]
    assert statuses[0] == 303
    assert 429 in statuses, statuses
    # Refused or held off, never let in.
    assert all(s in (303, 429) for s in statuses)


def test_page_shows_a_picture_within_a_second_and_follows_the_display(served, browser):
    log_in(browser, served, "alice")
    browser.get(served.url + INSTRUMENT)
    assert until(lambda: drawn(browser) >= 1, 5)
    first_ms = int(browser.find_element(By.ID, "mirror").get_attribute("data-first-drawn-ms"))
    assert first_ms < 1000, f"first picture drawn {first_ms} ms after the page began to load"
    # Drawn at the display's pixels: CSS 320 x 234 times the device pixel ratio.
    ratio, width, css = browser.execute_script(
        "const c = document.getElementById('mirror');"
        "return [devicePixelRatio, c.width, c.getBoundingClientRect().width];")
    assert css == 320 and width == round(320 * ratio)
    first = mirror_hash(browser)
    assert until(lambda: mirror_hash(browser) != first, 10), "the picture never changed"
    browser.find_element(By.ID, "full-size").click()
    assert browser.execute_script(
        "return document.getElementById('mirror').getBoundingClientRect().width;") == 640


def test_readouts_and_plot_follow_the_instrument(served, browser, tmp_path):
    log_in(browser, served, "alice")
    browser.get(served.url + INSTRUMENT)
    values = lambda: texts(browser, "#readouts dd")
    assert until(lambda: len(values()) == 4 and all(values()), 10), values()
    first = values()
    assert until(lambda: values() != first, 15), "the readouts never changed"
    points = lambda: int(browser.find_element(By.ID, "plot").get_attribute("data-points") or 0)
    assert until(lambda: points() >= 2, 15)
    # The data saved as CSV: a header with each field and its unit, a line per reading.
    browser.execute_cdp_cmd("Browser.setDownloadBehavior",
                            {"behavior": "allow", "downloadPath": str(tmp_path)})
    browser.find_element(By.ID, "plot-csv").click()
    saved = lambda: [p.read_text().splitlines() for p in tmp_path.glob("sim-readings-*.csv")]
    # The file can be there before all of it is written.
    assert until(lambda: saved() and len(saved()[0]) >= 3, 10), saved()
    lines = saved()[0]
    assert lines[0].startswith("time,")
    assert all(len(line.split(",")) == len(lines[0].split(",")) for line in lines[1:])


def test_view_user_sees_no_active_key_and_a_forged_key_is_refused(served, browser):
    log_in(browser, served, "bob")
    browser.get(served.url + INSTRUMENT)
    assert until(lambda: len(browser.find_elements(By.CSS_SELECTOR, "button.key")) >= 16)
    keys = browser.find_elements(By.CSS_SELECTOR, "button.key")
    assert not [k.get_attribute("data-code") for k in keys if k.is_enabled()]
    assert browser.find_element(By.ID, "panel-note").is_displayed()
    assert until(lambda: status_text(browser, "recording") == "recording: off", 5)
    assert not browser.find_element(By.ID, "record").is_displayed()
    status = browser.execute_async_script("""
        const done = arguments[arguments.length - 1];
        fetch('/api/session').then((r) => r.json()).then((s) =>
            fetch('/api/i/sim/key', {method: 'POST', headers: {'X-CSRF-Token': s.csrf,
                'Content-Type': 'application/x-www-form-urlencoded'}, body: 'code=8'}))
            .then((r) => done(r.status), (e) => done(String(e)));""")
    assert status == 403
    assert not [l for l in served.sim_lines() if "remote.cgi?8" in l]
    assert until(lambda: any("bob" in l and "refus" in l.lower()
                             for l in served.audit_lines() + served.server_lines()), 5)


def test_control_users_key_reaches_the_instrument_and_the_strip_names_the_holder(served, browser):
    log_in(browser, served, "alice")
    browser.get(served.url + INSTRUMENT)
    assert until(lambda: browser.find_element(By.CSS_SELECTOR, "button.key[data-code='8']")
                 .is_enabled())
    browser.find_element(By.CSS_SELECTOR, "button.key[data-code='8']").click()
    assert until(lambda: any("/cgi-bin/remote.cgi?8" in l for l in served.sim_lines()), 10)
    assert until(lambda: "alice" in status_text(browser, "control"), 5), \
        status_text(browser, "control")
    # The window's shortcut for the first soft key presses it too.
    browser.find_element(By.TAG_NAME, "body").send_keys("\ue031")  # F1
    assert until(lambda: any("/cgi-bin/remote.cgi?9" in l for l in served.sim_lines()), 10)


def test_control_users_button_starts_and_stops_the_servers_recording(served, browser):
    log_in(browser, served, "alice")
    browser.get(served.url + INSTRUMENT)
    button = browser.find_element(By.ID, "record")
    assert until(lambda: button.is_displayed(), 5)
    assert button.text == "Start recording"
    button.click()
    assert until(lambda: status_text(browser, "recording").startswith("recording: sim-"), 5)
    assert until(lambda: button.text == "Stop recording", 5)
    assert button.get_attribute("aria-pressed") == "true"
    # The status events count the pictures stored.
    assert until(lambda: re.search(r", [1-9][0-9]* pictures$", status_text(browser, "recording")),
                 5), status_text(browser, "recording")
    button.click()
    assert until(lambda: button.text == "Start recording", 5)
    assert until(lambda: status_text(browser, "recording") == "recording: off", 5)
    assert until(lambda: any("recording of sim written" in line
                             for line in served.server_lines()), 5)
    assert len(list(served.recordings.glob("sim-*.mkv"))) == 1, "".join(served.server_lines())


def test_instrument_restart_shows_down_then_the_picture_again_without_a_reload(
        served_restarting, browser):
    served = served_restarting
    log_in(browser, served, "alice")
    browser.get(served.url + INSTRUMENT)
    assert until(lambda: drawn(browser) >= 1, 5)
    assert until(lambda: "down" in status_text(browser, "up"), 15), status_text(browser, "up")
    at_down = drawn(browser)
    browser.execute_script("window.stillTheSamePage = true;")
    assert until(lambda: drawn(browser) > at_down and "down" not in status_text(browser, "up"),
                 20)
    assert browser.execute_script("return window.stillTheSamePage === true;")


# Every picture's decode waits until the test lets it go: a tab still busy drawing.
HOLD_DRAWS = """
window.heldDraws = 0;
let release;
const gate = new Promise((resolve) => { release = resolve; });
window.releaseDraws = () => release();
const decode = window.createImageBitmap.bind(window);
window.createImageBitmap = (...args) => {
    window.heldDraws += 1;
    return gate.then(() => decode(...args));
};
"""


def test_a_tab_still_drawing_has_the_next_picture_fetched_meanwhile_and_only_that_one(
        served, browser):
    screens = lambda: sum(" /screen.jpg " in line for line in served.sim_lines())
    log_in(browser, served, "alice")
    browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": HOLD_DRAWS})
    before = screens()
    browser.get(served.url + INSTRUMENT)
    assert until(lambda: browser.execute_script("return window.heldDraws;") >= 1, 10)
    # Well within the two seconds the feed gives a stuck tab before it goes on without it.
    time.sleep(1)
    # The first picture, and the next one asked for while the tab draws: the instrument
    # renders it meanwhile, and nothing more piles up behind the tab.
    assert screens() - before == 2
    assert browser.execute_script("return window.heldDraws;") == 1
    browser.execute_script("window.releaseDraws();")
    assert until(lambda: drawn(browser) >= 2, 10)


def test_three_tabs_at_once_all_get_pictures(served, browser):
    log_in(browser, served, "alice")
    browser.get(served.url + INSTRUMENT)
    tabs = [browser.current_window_handle]
    for _ in range(2):
        browser.switch_to.new_window("tab")
        browser.get(served.url + INSTRUMENT)
        tabs.append(browser.current_window_handle)
    for tab in tabs:
        browser.switch_to.window(tab)
        start = drawn(browser)
        assert until(lambda: drawn(browser) >= start + 2, 10), f"tab {tab} got no pictures"
        assert browser.find_element(By.TAG_NAME, "body").get_attribute("data-feed") == "shared"


def test_pages_have_no_serious_accessibility_violation_and_each_control_a_name_of_its_own(
        served, browser):
    log_in(browser, served, "alice")
    for path in ("/", INSTRUMENT):
        browser.get(served.url + path)
        if path == INSTRUMENT:
            assert until(lambda: drawn(browser) >= 1 and
                         browser.find_elements(By.CSS_SELECTOR, "button.key"), 10)
        assert run_axe(browser) == [], path
    # As a screen reader names them: the knob's two buttons told apart.
    names = [b.accessible_name for b in browser.find_elements(By.TAG_NAME, "button")]
    assert all(names) and len(set(names)) == len(names), names
    assert {"Knob plus", "Knob minus"} <= set(names), names


def test_pages_carry_the_security_headers_and_need_a_login(served):
    status, headers, _ = request(served.url + "/login")
    assert status == 200
    policy = headers["Content-Security-Policy"]
    assert "script-src 'self'" in policy and "frame-ancestors 'none'" in policy
    assert headers["X-Content-Type-Options"] == "nosniff"
    status, headers, _ = request(served.url + INSTRUMENT)
    assert status == 303 and headers["Location"].endswith("/login")
    status, _, body = request(served.url + "/api/instruments")
    assert status == 401 and "error" in json.loads(body)
    for static in ("app.css", "instrument.js", "feed-worker.js", "vendor/uPlot.esm.js"):
        status, headers, _ = request(served.url + "/static/" + static)
        assert status == 200, static
    assert PASSWORD not in "".join(served.server_lines())
