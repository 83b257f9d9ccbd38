#!/usr/bin/env python3
"""The web view of halyx-sim in a real browser: Debian's headless Chromium,
driven through chromedriver by python3-selenium.

One simulator and one browser serve all cases. A small C host
(web_test_host) drives the device through the SDK; the page is read back
from its canvases (pixel colours at the LEDs) and its DOM.

  browser_test.py --sim PATH --host PATH --artifacts DIR [--docs-screenshot PNG ...]

If the browser cannot start, the tests fail: they never skip.
"""
import argparse
import http.server
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

ARGS = None
WAIT_S = 30  # how long a condition may take to show before the case fails
THEATER_CHASE = 16  # animation value of TheaterChase
RED = (255, 0, 16)
GREEN = (0, 255, 0)
BLUE = (0, 0, 255)
BLACK = (0, 0, 0)


class Sim:
    """halyx-sim --log --http 0 with its log lines collected."""

    def __init__(self, path):
        self.proc = subprocess.Popen([path, "--log", "--http", "0", "--heartbeat-ms", "500"],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = []
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.port = self.wait_line("PORT ").split()[1]
        self.url = self.wait_line("HTTP ").split()[1]

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()

    def wait_line(self, part, start=0):
        deadline = time.monotonic() + WAIT_S
        with self.cond:
            while True:
                for line in self.lines[start:]:
                    if part in line:
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    raise AssertionError(f"halyx-sim never logged {part!r}; log:\n" + "\n".join(self.lines[-30:]))
                self.cond.wait(left)

    def mark(self):
        with self.cond:
            return len(self.lines)

    def since(self, start):
        with self.cond:
            return list(self.lines[start:])

    def stop(self):
        self.proc.terminate()
        status = self.proc.wait(timeout=30)
        self.reader.join(timeout=30)
        self.proc.stdout.close()
        # A sanitizer's report makes the status non-zero.
        if status != 0:
            raise AssertionError(f"halyx-sim exited with {status}; log:\n" + "\n".join(self.lines[-60:]))


def host(*args, check=True):
    """Runs the C host once against the simulator."""
    result = subprocess.run([ARGS.host, Case.sim.port, *map(str, args)], capture_output=True, text=True, timeout=60)
    if check and result.returncode != 0:
        raise AssertionError(f"web_test_host {args} failed: {result.stderr}")
    return result


def start_browser(user_data_dir):
    options = webdriver.ChromeOptions()
    options.binary_location = ARGS.chromium
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--force-device-scale-factor=1", "--window-size=1200,900",
                 f"--user-data-dir={user_data_dir}"):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service(executable_path=ARGS.chromedriver), options=options)


# Colours of LEDs as the page drew them: the centre pixel of each LED's cell.
READ_LEDS = """
const canvas = document.querySelector(`canvas[data-zone="${arguments[0]}"]`);
if (!canvas) return null;
const cell = Number(canvas.dataset.cell), perRow = Number(canvas.dataset.perRow);
const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
const out = [];
for (let i = 0; i < arguments[1]; ++i) {
  const x = (i % perRow) * cell + Math.floor(cell / 2), y = Math.floor(i / perRow) * cell + Math.floor(cell / 2);
  const o = (y * canvas.width + x) * 4;
  out.push([data[o], data[o + 1], data[o + 2]]);
}
return out;
"""


class Case(unittest.TestCase):
    sim = None
    browser = None
    profile = None

    @classmethod
    def setUpClass(cls):
        cls.sim = Sim(ARGS.sim)
        cls.profile = tempfile.mkdtemp(prefix="halyx-web-test-")
        cls.browser = start_browser(cls.profile)
        cls.browser.get(cls.sim.url)

    @classmethod
    def tearDownClass(cls):
        try:
            if cls.browser:
                cls.browser.quit()
            if cls.sim:
                cls.sim.stop()
        finally:
            if cls.profile:
                shutil.rmtree(cls.profile, ignore_errors=True)

    def leds(self, zone, count):
        return [tuple(c) for c in self.browser.execute_script(READ_LEDS, zone, count) or []]

    def wait_for(self, what, condition):
        """Polls `condition` until it returns a true value; fails with `what` when it never does."""
        deadline = time.monotonic() + WAIT_S
        last = None
        while time.monotonic() < deadline:
            last = condition()
            if last:
                return last
            time.sleep(0.05)
        self.fail(f"the page never showed {what}; last seen: {last!r}")

    def post(self, path, body, headers):
        request = urllib.request.Request(self.sim.url.rstrip("/") + path, data=json.dumps(body).encode(),
                                         method="POST", headers=headers)
        try:
            with urllib.request.urlopen(request, timeout=10) as reply:
                return reply.status
        except urllib.error.HTTPError as e:
            return e.code

    def test_1_colour_and_animation_show_at_the_zones_leds(self):
        host("color", "desk", *RED)
        host("animate", "shelf", THEATER_CHASE, *GREEN, 60000)  # stays on its first step for a minute
        # TheaterChase lights every third LED from the first.
        chase = [GREEN if i % 3 == 0 else BLACK for i in range(60)]
        self.wait_for("the desk in red", lambda: self.leds("desk", 60) == [RED] * 60)
        self.wait_for("the shelf's chase pattern", lambda: self.leds("shelf", 60) == chase)
        labels = self.browser.find_element(By.ID, "zones").text
        self.assertIn("TheaterChase", labels)
        self.assertIn("color 255,0,16", labels)
        # The matrix shows text drawn on its LEDs (and makes the screenshot tell more).
        host("text", "matrix", "Halyx", 255, 200, 0)
        self.wait_for("text on the matrix", lambda: (255, 200, 0) in self.leds("matrix", 256))
        self.wait_for("the log", lambda: "CMD SetText" in self.browser.find_element(By.ID, "log").text)
        time.sleep(0.3)  # let the status line catch up before the picture is taken
        os.makedirs(ARGS.artifacts, exist_ok=True)
        shot = os.path.join(ARGS.artifacts, "web_view.png")
        self.assertTrue(self.browser.save_screenshot(shot))
        for extra in ARGS.docs_screenshot or []:
            shutil.copyfile(shot, extra)

    def test_2_page_follows_a_stream_of_direct_frames(self):
        seen = set()
        stream = subprocess.Popen([ARGS.host, self.sim.port, "stream", "desk", "60", "60", "50"],
                                  stderr=subprocess.PIPE, text=True)
        while stream.poll() is None:
            seen.add(sum(1 for c in self.leds("desk", 60) if c == BLUE))
            time.sleep(0.02)
        error = stream.stderr.read()
        stream.stderr.close()
        self.assertEqual(stream.returncode, 0, error)
        # The last frame lights the whole desk.
        self.wait_for("the last frame", lambda: self.leds("desk", 60) == [BLUE] * 60)
        # On the way the page showed frames in between, not just the end.
        between = sorted(n for n in seen if 0 < n < 60)
        self.assertGreaterEqual(len(between), 3, f"lit counts seen while streaming: {sorted(seen)}")
        self.wait_for("the direct mode", lambda: "direct" in self.browser.find_element(By.ID, "zones").text)

    def test_3_control_button_reaches_the_host(self):
        events = subprocess.Popen([ARGS.host, self.sim.port, "events", "60"], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, text=True)
        lines = queue.Queue()
        reader = threading.Thread(target=lambda: [lines.put(l.strip()) for l in events.stdout], daemon=True)
        reader.start()
        try:
            try:
                while lines.get(timeout=WAIT_S) != "READY":  # events of the handshake may come first
                    pass
            except queue.Empty:
                code = events.poll()
                self.fail(f"the host never got ready (exit {code}): {events.stderr.read() if code is not None else ''}")
            self.wait_for("the host attached", lambda: "host attached" in self.browser.find_element(By.ID, "host").text)
            for field, value in (("custom-type", "42"), ("custom-data", "a1b2c3")):
                element = self.browser.find_element(By.ID, field)
                element.clear()
                element.send_keys(value)
            self.browser.find_element(By.ID, "btn-custom").click()
            deadline = time.monotonic() + WAIT_S
            while True:
                line = lines.get(timeout=max(0.1, deadline - time.monotonic()))
                if "custom=" in line:
                    break
            self.assertEqual(line, "EVENT type=256 custom=42 data=a1b2c3")
            self.wait_for("the reply", lambda: self.browser.find_element(By.ID, "result").text == "sent")
        finally:
            events.terminate()
            events.wait(timeout=30)
            events.stderr.close()
            reader.join(timeout=30)
            events.stdout.close()

    def test_4_requests_from_elsewhere_are_refused(self):
        mark = self.sim.mark()
        good = {"Content-Type": "application/json"}
        body = {"line": "custom 9 0909"}
        host_port = self.sim.url.split("/")[2]
        cases = [
            ("foreign Origin", {**good, "Origin": "http://evil.example"}, 403),
            ("Origin of another port", {**good, "Origin": "http://" + host_port.split(":")[0] + ":1"}, 403),
            ("cross-site fetch metadata", {**good, "Sec-Fetch-Site": "cross-site"}, 403),
            ("form body", {"Content-Type": "application/x-www-form-urlencoded"}, 403),
            ("rebound DNS name", {**good, "Host": "attacker.example:" + host_port.split(":")[1]}, 403),
        ]
        for name, headers, status in cases:
            with self.subTest(name):
                self.assertEqual(self.post("/api/action", body, headers), status)
        # A page of another origin in the same browser tries too: a plain
        # cross-origin fetch, a JSON one (needs the server's leave, which is
        # never given) and a form post.
        evil = EvilSite(self.sim.url)
        try:
            self.browser.get(evil.url)
            self.wait_for("the other site's attempts", lambda: self.browser.title == "done")
        finally:
            evil.stop()
            self.browser.get(self.sim.url)
        self.sim.wait_line("WEB refused reason=origin", mark)
        log = self.sim.since(mark)
        self.assertFalse([l for l in log if "customType=9" in l or l.startswith("WEB custom 9")], "\n".join(log))
        self.assertTrue([l for l in log if "WEB refused" in l])


class EvilSite:
    """A page on another port (another origin) that tries to drive the simulator."""

    def __init__(self, target):
        page = f"""<!DOCTYPE html><title>trying</title>
<form id="f" method="POST" action="{target}api/action" target="sink" enctype="text/plain">
<input name='{{"line":"custom 9 0909","x":"' value='"}}'></form><iframe name="sink"></iframe>
<script>
const line = JSON.stringify({{line: "custom 9 0909"}});
Promise.allSettled([
  fetch("{target}api/action", {{method: "POST", mode: "no-cors", body: line}}),
  fetch("{target}api/action", {{method: "POST", headers: {{"Content-Type": "application/json"}}, body: line}}),
  fetch("{target}api/heartbeat", {{method: "POST", mode: "no-cors"}}),
]).then(() => {{ document.getElementById("f").submit(); setTimeout(() => document.title = "done", 1500); }});
</script>""".encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        # Threads of their own: a connection the browser opens and leaves idle
        # must not hold up the other requests or the shutdown.
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_port}/"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--chromedriver", default="/usr/bin/chromedriver")
    parser.add_argument("--docs-screenshot", action="append", help="also copy the screenshot here")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
