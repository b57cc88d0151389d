"""The page's own files in headless Chromium, served as ostreld serves them (the same paths
and security headers) by a small static server with no API behind it: what the page does by
itself, whatever the server's side answers."""

import http.server
import json
import os
import threading

import pytest
from selenium.webdriver.common.by import By

from conftest import run_axe, until

WEB = os.environ.get("OSTREL_WEB_SOURCE", os.path.join(os.path.dirname(__file__), "..", "..",
                                                       "server", "web"))
UPLOT = os.environ.get("OSTREL_UPLOT_DIST", "")
# Which axis each series goes to: the window's plot test reads the same cases.
AXIS_CASES = os.path.join(os.path.dirname(__file__), "..", "plot_axes_cases.json")
POLICY = ("default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
          "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'")
TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
         ".css": "text/css; charset=utf-8"}


class Files(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?")[0]
        pages = {"/login": "login.html", "/": "index.html"}
        if path in pages or path.startswith("/i/"):
            file = os.path.join(WEB, pages.get(path, "instrument.html"))
        elif path.startswith("/static/vendor/") and "/" not in path[15:]:
            file = os.path.join(UPLOT, path[15:])
        elif path.startswith("/static/") and "/" not in path[8:]:
            file = os.path.join(WEB, path[8:])
        else:
            file = None
        if not file or not os.path.isfile(file):
            self.send_response(404)
            self.send_header("Content-Type", "application/json")
            self.end_headers()
            self.wfile.write(b'{"error":"not found"}')
            return
        with open(file, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", TYPES.get(os.path.splitext(file)[1], "text/plain"))
        self.send_header("Content-Security-Policy", POLICY)
        self.send_header("X-Content-Type-Options", "nosniff")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


@pytest.fixture(scope="module")
def files():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Files)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield f"http://127.0.0.1:{server.server_address[1]}"
    server.shutdown()
    server.server_close()


def policy_violations(browser):
    return browser.execute_script("return window.violations || [];")


def watch_policy(browser):
    # Reported by the browser itself for any inline script or style, or another origin.
    browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": (
        "window.violations = [];"
        "document.addEventListener('securitypolicyviolation', (e) =>"
        "  window.violations.push(e.violatedDirective + ' ' + e.blockedURI));")})


def test_login_page_says_failed_only_after_a_failed_try_and_works_by_keyboard(files, browser):
    watch_policy(browser)
    browser.get(files + "/login")
    assert not browser.find_element(By.ID, "failed").is_displayed()
    browser.get(files + "/login?failed=1")
    assert browser.find_element(By.ID, "failed").is_displayed()
    assert browser.switch_to.active_element.get_attribute("id") == "user"
    order = []
    for _ in range(3):
        order.append(browser.switch_to.active_element.get_attribute("id") or
                     browser.switch_to.active_element.text)
        browser.switch_to.active_element.send_keys("\ue004")  # Tab
    assert order == ["user", "password", "Log in"]
    assert run_axe(browser) == []
    assert policy_violations(browser) == []


def test_instrument_page_loads_under_the_content_security_policy(files, browser):
    watch_policy(browser)
    browser.get(files + "/i/lab%201")
    assert until(lambda: browser.title == "lab 1 - ostreld", 5), browser.title
    size = browser.execute_script(
        "const c = document.getElementById('mirror'), r = c.getBoundingClientRect();"
        "return [r.width, r.height, c.width / devicePixelRatio];")
    assert size == [320, 234, 320]
    assert policy_violations(browser) == []


def test_keys_and_shortcuts_are_read_from_the_key_table(files, browser):
    browser.get(files + "/login")
    result = browser.execute_async_script("""
        const done = arguments[arguments.length - 1];
        import('/static/panel.js').then(({ keyList, shortcutMatches }) => {
            const keys = keyList({keys: [{code: '8', label: 'LIA', shortcut: 'Ctrl+1',
                group: 'mode'}, {code: '9', label: 'Soft key 1', shortcut: 'F1', group: 'soft'},
                {code: 'B', label: 'Up', shortcut: 'Up arrow', group: 'cursor'},
                {code: 'bad', label: 'two letters'}], knob: {plus: '+', minus: '-'}});
            const ev = (o) => Object.assign({key: '', code: '', ctrlKey: false, shiftKey: false,
                altKey: false, metaKey: false}, o);
            done({
                codes: keys.map((k) => k.code),
                ctrl1: shortcutMatches('Ctrl+1', '8', ev({key: '1', code: 'Digit1', ctrlKey: true})),
                plain1: shortcutMatches('Ctrl+1', '8', ev({key: '1', code: 'Digit1'})),
                f1: shortcutMatches('F1', '9', ev({key: 'F1'})),
                up: shortcutMatches('Up arrow', 'B', ev({key: 'ArrowUp'})),
                plus: shortcutMatches('+ or -', '+', ev({key: '+', shiftKey: true})),
                minusForPlus: shortcutMatches('+ or -', '+', ev({key: '-'})),
                altF1: shortcutMatches('F1', '9', ev({key: 'F1', altKey: true})),
            });
        }, (e) => done(String(e)));""")
    assert result == {"codes": ["8", "9", "B", "+", "-"], "ctrl1": True, "plain1": False,
                      "f1": True, "up": True, "plus": True, "minusForPlus": False,
                      "altF1": False}


def test_plot_gives_each_unit_its_own_axis_and_saves_every_reading_as_csv(files, browser):
    browser.get(files + "/login")
    result = browser.execute_async_script("""
        const done = arguments[arguments.length - 1];
        import('/static/plot.js').then(({ ReadingPlot }) => {
            const root = document.createElement('div'), count = document.createElement('p');
            document.body.append(root, count);
            const plot = new ReadingPlot(root, count, 'lab');
            const t = Date.parse('2024-05-01T10:00:00Z');
            for (let i = 0; i < 3; i++)
                plot.add({time: new Date(t + i * 1000).toISOString(), fields: [
                    {name: 'X', value: 1e-3 * i, unit: 'V'}, {name: 'Y', value: -2e-4, unit: 'V'},
                    {name: 'Phi', value: 45.5, unit: 'deg'}, {name: 'Note, "a"', value: null,
                    unit: null}]});
            done({csv: plot.csv(), axes: plot.chart.axes.map((a) => a.label || null),
                  points: root.dataset.points});
        }, (e) => done(String(e)));""")
    assert result["points"] == "3"
    assert result["axes"] == [None, "V", "deg", 'Note, "a"']
    assert result["csv"].split("\r\n") == [
        'time,X (V),Y (V),Phi (deg),"Note, ""a"""',
        "2024-05-01T10:00:00.000Z,0,-0.0002,45.5,",
        "2024-05-01T10:00:01.000Z,0.001,-0.0002,45.5,",
        "2024-05-01T10:00:02.000Z,0.002,-0.0002,45.5,",
        ""]


def test_plot_groups_series_onto_axes_and_labels_ticks_as_the_windows_plot_does(files, browser):
    with open(AXIS_CASES, encoding="utf-8") as f:
        shared = json.load(f)
    browser.get(files + "/login")
    result = browser.execute_async_script("""
        const [shared, done] = arguments;
        import('/static/plot-axes.js').then(({ plotUnit, tickLabel, unitAxes }) => {
            done({axes: shared.cases.map((c) => unitAxes(c.units, c.sizes || [])),
                  labels: shared['tick labels'].map((c) =>
                      tickLabel(c.value, c.step, plotUnit(c.unit)))});
        }, (e) => done(String(e)));""", shared)
    assert isinstance(result, dict), result
    for case, axes in zip(shared["cases"], result["axes"]):
        assert axes == case["axes"], case
    for case, label in zip(shared["tick labels"], result["labels"]):
        assert label == case["label"], case


def test_plot_draws_readings_without_units_near_1e_3_apart_from_those_near_45(files, browser):
    browser.get(files + "/login")
    result = browser.execute_async_script("""
        const done = arguments[arguments.length - 1];
        import('/static/plot.js').then(({ ReadingPlot }) => {
            const root = document.createElement('div'), count = document.createElement('p');
            document.body.append(root, count);
            const plot = new ReadingPlot(root, count, 'lab');
            const t = Date.parse('2024-05-01T10:00:00Z');
            for (let i = 0; i < 5; i++)
                plot.add({time: new Date(t + i * 1000).toISOString(), fields: [
                    {name: 'X', value: 1.03e-3 + i * 1e-5, unit: null},
                    {name: 'Y', value: 1.09e-3 - i * 1e-5, unit: null},
                    {name: 'R', value: 1.52e-3, unit: null},
                    {name: 'Phi', value: 45.7 + i * 0.1, unit: null}]});
            const chart = plot.chart;
            // The chart sets its scales once the script's turn ends.
            setTimeout(() => done({
                series: chart.series.slice(1).map((s) => s.scale),
                axes: chart.axes.slice(1).map((a) => [a.label, a.side]),
                ranges: Object.fromEntries(chart.axes.slice(1).map((a) =>
                    [a.label, [chart.scales[a.scale].min, chart.scales[a.scale].max]])),
            }), 0);
        }, (e) => done(String(e)));""")
    x, y, r, phi = result["series"]
    assert x == y == r and phi != x, result
    # X, Y and R on the left, Phi on the right, each axis fitted to its own series.
    assert result["axes"] == [["X, Y, R", 3], ["Phi", 1]]
    low, high = result["ranges"]["X, Y, R"]
    assert 0 < low <= 1.03e-3 and 1.52e-3 <= high < 2e-3, (low, high)
    low, high = result["ranges"]["Phi"]
    assert 40 < low <= 45.7 and 46.1 <= high < 50, (low, high)
