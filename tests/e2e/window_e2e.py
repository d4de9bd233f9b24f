#!/usr/bin/env python3
"""The real Corvane window in demo mode, driven as a user drives it, through WebKitWebDriver.

usage: window_e2e.py --corvane PATH --demo-apps PATH --artifacts DIR [--webdriver PATH]

Runs under a display (the test runs it in xvfb-run). WebKitWebDriver starts the program with
"--demo=... --automation"; every step is a click or typing into the page, and the page's own texts
tell us where we are. The steps: sign up, the onboarding guide (whose connect step must see the
calculator), the Dashboard, "Transfer QuillBox" with its progress view, "Transfer Complete!" and the
calculator holding exactly QuillBox's file; then an installation whose download answer carries a wrong
digest, its error card, "Retry" once the stand-in answers correctly again, and success.

A screenshot of every step goes to DIR (01-sign-up.png, ...; FAILED-<step>.png when a step fails).
Exit status: 0 passed, 1 failed, 77 skipped (no WebKitWebDriver).
"""

import argparse
import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

STEP_TIMEOUT = 30  # seconds for one step to show its result; generous for a loaded machine

# The demo's world for this test: a calculator that is there and usable from the start; QuillBox's
# download trickles in, so that its progress view stays up long enough to be seen; Lumenpad+'s answer
# carries a wrong digest until the test clears the fault.
DEMO_CONFIGURATION = {
    "appear_after_ms": 0,
    "access_denied": False,
    "server_faults": {"quillbox": "slow:300@32", "lumenpad": "wrong-digest"},
}


class StepFailed(Exception):
    pass


def xpath_literal(text):
    if "'" not in text:
        return "'" + text + "'"
    if '"' not in text:
        return '"' + text + '"'
    return "concat(" + ", \"'\", ".join("'" + part + "'" for part in text.split("'")) + ")"


def by_text(text, tag="*"):
    """An element whose own text, with white space normalised, is `text`."""
    return f"//{tag}[normalize-space(.)={xpath_literal(text)}]"


ELEMENT = "element-6066-11e4-a52e-4f735466cecf"  # the W3C element reference key


class WebDriver:
    """The few WebDriver commands this test needs, over HTTP with JSON."""

    def __init__(self, base):
        self.base = base
        self.session = None

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as answer:
                return json.loads(answer.read() or b"null").get("value")
        except urllib.error.HTTPError as e:
            value = json.loads(e.read() or b"{}").get("value", {})
            raise WebDriverError(value.get("error", str(e.code)), value.get("message", "")) from None

    def answers(self):
        try:
            return self.request("GET", "/status", timeout=5) is not None
        except (urllib.error.URLError, ConnectionError):
            return False

    def cmd(self, method, path, body=None):
        return self.request(method, f"/session/{self.session}{path}", body)

    def start(self, capabilities):
        value = self.request("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}}, timeout=120)
        self.session = value["sessionId"]

    def stop(self):
        if self.session:
            try:
                self.request("DELETE", f"/session/{self.session}", timeout=30)
            except Exception:
                pass
            self.session = None

    def find_all(self, xpath):
        return [e[ELEMENT] for e in self.cmd("POST", "/elements", {"using": "xpath", "value": xpath})]

    def displayed(self, element):
        return self.cmd("GET", f"/element/{element}/displayed")

    def enabled(self, element):
        return self.cmd("GET", f"/element/{element}/enabled")

    def text(self, element):
        return self.cmd("GET", f"/element/{element}/text")

    def click(self, element):
        self.cmd("POST", f"/element/{element}/click", {})

    def type(self, element, text):
        self.cmd("POST", f"/element/{element}/value", {"text": text})

    def script(self, body, *args):
        return self.cmd("POST", "/execute/async", {"script": body, "args": list(args)})

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.cmd("GET", "/screenshot")))


class WebDriverError(Exception):
    def __init__(self, error, message):
        super().__init__(f"{error}: {message}")
        self.error = error


class Window:
    """The program's window as the test sees it: wait for texts, click, type, take pictures."""

    def __init__(self, driver, artifacts):
        self.driver = driver
        self.artifacts = artifacts
        self.step = "start"
        self.shots = 0

    def begin(self, step):
        self.step = step
        print(f"step: {step}", flush=True)

    def fail(self, detail):
        raise StepFailed(f"step '{self.step}': {detail}")

    def wait(self, what, probe, timeout=STEP_TIMEOUT):
        """Polls `probe` until it gives something other than None/False; fails the step after `timeout`."""
        deadline = time.monotonic() + timeout
        last_error = None
        while True:
            try:
                result = probe()
                if result not in (None, False):
                    return result
            except WebDriverError as e:
                if e.error not in ("stale element reference", "no such element"):
                    last_error = e
            if time.monotonic() > deadline:
                extra = f" (last WebDriver error: {last_error})" if last_error else ""
                self.fail(f"gave up after {timeout} s waiting for {what}{extra}")
            time.sleep(0.2)

    def visible(self, xpath):
        """The first displayed element for `xpath`, or None."""
        for element in self.driver.find_all(xpath):
            if self.driver.displayed(element):
                return element
        return None

    def see(self, xpath, what=None, timeout=STEP_TIMEOUT):
        return self.wait(what or xpath, lambda: self.visible(xpath), timeout)

    def see_text(self, text, timeout=STEP_TIMEOUT):
        return self.see(by_text(text), f'"{text}" on screen', timeout)

    def gone(self, xpath, what):
        self.wait(f"{what} to go", lambda: self.visible(xpath) is None)

    def press(self, xpath, what=None):
        what = what or xpath
        element = self.wait(f"{what} to be shown and enabled",
                            lambda: (lambda e: e if e and self.driver.enabled(e) else None)(self.visible(xpath)))
        self.driver.click(element)

    def press_button(self, label):
        self.press(by_text(label, "button"), f'the button "{label}"')

    def fill(self, label, text):
        field = self.see(f"//input[@id=//label[normalize-space(.)={xpath_literal(label)}]/@for]",
                         f'the field "{label}"')
        self.driver.click(field)
        self.driver.type(field, text)

    def picture(self, name):
        self.shots += 1
        path = os.path.join(self.artifacts, f"{self.shots:02d}-{name}.png")
        self.driver.screenshot(path)

    def backend(self, command, args=None):
        """A demo command of the back end, called for the test's own bookkeeping (what the calculator
        received, the stand-in's faults), never for what a user does."""
        answer = self.driver.script(
            "const [name, args, done] = arguments;"
            "window.__CORVANE__.invoke(name, args).then((ok) => done({ok}), (error) => done({error: String(error)}));",
            command, args or {})
        if "error" in answer:
            self.fail(f"the demo command {command} failed: {answer['error']}")
        return answer["ok"]


ERROR_CARD = "//section[contains(@class, 'outcome-error')]"


def transfer_succeeds(window):
    """Waits for the Transfer screen's outcome; an error card fails the step with its text."""
    def outcome():
        if window.visible(by_text("Transfer Complete!")):
            return "success"
        card = window.visible(ERROR_CARD)
        if card:
            window.fail("the transfer failed: " + window.driver.text(card).replace("\n", " | "))
        return None
    window.wait('"Transfer Complete!" on screen', outcome, timeout=60)
    window.see_text("The app has been successfully installed on your TI-84 CE.")


def received_files(window):
    """What the simulated calculator was sent: (name, type, archived, bytes) per variable."""
    answer = window.backend("demo_calculator_received")
    if answer["violations"]:
        window.fail(f"the calculator saw DUSB it would not accept: {answer['violations']}")
    return [(v["name"], v["type"], v["archived"], base64.b64decode(v["data"]) if v["data"] is not None else None)
            for v in answer["variables"]]


def expect_received(window, expected):
    got = received_files(window)
    if got != expected:
        describe = lambda files: [(name, hex(kind), archived, None if data is None else f"{len(data)} bytes")
                                  for name, kind, archived, data in files]
        same_names = [f[0] for f in got] == [f[0] for f in expected]
        window.fail(f"the calculator received {describe(got)}, expected {describe(expected)}"
                    + (" (same names, different type, flag or bytes)" if same_names else ""))


# A calculator variable file ("**TI83F*"): an 8-byte signature, 3 bytes, a 42-byte comment and the data
# length (55 bytes), then the first variable entry: its header length (2), data length (2), type (1),
# name (8), version (1) and flag (1; 0x80: archived), present when the header length is 13.
def variable_type_and_archived(data):
    if data[:8] != b"**TI83F*" or len(data) < 70:
        raise ValueError("not a calculator variable file")
    entry_header_length = data[55] | data[56] << 8
    return data[59], entry_header_length == 13 and data[69] == 0x80


def app_files(demo_apps, app_id):
    """The app's files as the calculator should receive them: each with the type and archive flag its
    own header gives."""
    files = []
    for f in demo_apps[app_id]:
        data = base64.b64decode(f["data"])
        kind, archived = variable_type_and_archived(data)
        files.append((f["program_name"], kind, archived, data))
    return files


def run(window, demo_apps):
    w = window
    quillbox = app_files(demo_apps, "quillbox")
    lumenpad = app_files(demo_apps, "lumenpad")
    # The demo's apps are archived AppVars (type 0x15): what the headers say, and what must arrive.
    if [(kind, archived) for _, kind, archived, _ in quillbox + lumenpad] != [(0x15, True)] * len(quillbox + lumenpad):
        w.fail(f"the demo's apps are not archived AppVars: {[f[:3] for f in quillbox + lumenpad]}")

    w.begin("sign up")
    w.press_button("Sign Up")
    w.see("//form[@data-testid='sign-up']", "the sign-up form")
    w.fill("First name", "Ada")
    w.fill("Last name", "Lovelace")
    w.fill("E-mail address", "ada@example.org")
    w.fill("Password", "correct horse battery staple")
    w.picture("sign-up")
    w.press("//form[@data-testid='sign-up']//button[@type='submit']", 'the form\'s "Continue"')

    w.begin("onboarding: welcome")
    w.see_text("Welcome to Corvane")
    w.picture("onboarding-welcome")
    w.press_button("Get Started")

    w.begin("onboarding: the connect step sees the calculator")
    w.see_text("Connect Your Calculator")
    w.see_text("Calculator detected")
    w.see_text("USB driver ready")
    w.picture("onboarding-connect")
    w.press_button("Continue")

    w.begin("onboarding: done")
    w.see_text("You're All Set")
    w.picture("onboarding-done")
    w.press_button("Open Dashboard")
    w.gone("//*[@data-testid='onboarding-overlay']", "the onboarding overlay")

    w.begin("dashboard")
    w.see(by_text("Dashboard", "h1"), "the Dashboard's heading")
    w.see_text("Available Apps")
    w.see_text("TI-84 Plus CE")  # the calculator card names the connected model
    w.picture("dashboard")

    w.begin("transfer QuillBox")
    w.press(by_text("Transfer", "a"), 'the navigation link "Transfer"')
    w.see_text("Select App to Transfer")
    w.press(by_text("QuillBox", "span") + "/ancestor::label", 'the app "QuillBox"')
    w.picture("transfer-chosen")
    w.press_button("Transfer QuillBox")

    w.begin("transfer QuillBox: the progress view")
    w.see_text("Transferring")
    w.see("//*[@data-testid='progress-fill']", "the progress bar")
    w.see_text("Downloading app from server...")
    w.picture("transfer-progress")

    w.begin("transfer QuillBox: complete")
    transfer_succeeds(w)
    w.picture("transfer-complete")
    expect_received(w, quillbox)

    w.begin("a download with a wrong digest: the error card")
    w.press_button("Transfer Another App")
    w.press(by_text("Lumenpad+", "span") + "/ancestor::label", 'the app "Lumenpad+"')
    w.press_button("Transfer Lumenpad+")
    w.see(ERROR_CARD, "the error card", timeout=60)
    # The classified title: the integrity message matches none of the classifier's patterns, and a
    # computer that reports itself offline gets the offline title whatever the error.
    online = w.driver.script("arguments[0](navigator.onLine);")
    title = "Something went wrong" if online else "No internet connection"
    w.see(by_text(title, "p"), f'the error title "{title}"')
    raw = w.driver.text(w.see("//pre[contains(@class, 'outcome-raw')]", "the raw error text"))
    prefix = "Integrity check failed for LUMENPAD. Expected SHA-256 "
    if not raw.startswith(prefix) or not raw.endswith(". The download may be corrupted."):
        w.fail(f"the raw error text reads {raw!r}")
    w.picture("transfer-error")
    expect_received(w, quillbox)  # nothing of Lumenpad+ was sent

    w.begin("retry after the stand-in answers correctly again")
    w.backend("demo_set_server_fault", {"appId": "lumenpad", "fault": "none"})
    w.press_button("Retry")
    transfer_succeeds(w)
    w.picture("retry-complete")
    expect_received(w, quillbox + lumenpad)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corvane", required=True)
    parser.add_argument("--demo-apps", required=True, help="a program printing the demo's apps as JSON")
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--webdriver", default=shutil.which("WebKitWebDriver") or "/usr/bin/WebKitWebDriver")
    options = parser.parse_args()
    if not os.access(options.webdriver, os.X_OK):
        print("SKIP: WebKitWebDriver is not installed (Debian package webkit2gtk-driver)")
        return 77
    demo_apps = json.loads(subprocess.run([options.demo_apps], check=True, capture_output=True, text=True).stdout)

    shutil.rmtree(options.artifacts, ignore_errors=True)
    os.makedirs(options.artifacts)
    home = tempfile.mkdtemp(prefix="corvane-e2e-home-")  # a fresh web view storage: no onboarding flag
    env = dict(os.environ, HOME=home, XDG_CACHE_HOME=os.path.join(home, ".cache"),
               XDG_DATA_HOME=os.path.join(home, ".local/share"), NO_AT_BRIDGE="1")
    port = free_port()
    log = open(os.path.join(options.artifacts, "webdriver.log"), "w")
    server = subprocess.Popen([options.webdriver, f"--port={port}", "--host=127.0.0.1"], env=env,
                              stdout=log, stderr=subprocess.STDOUT)
    driver = WebDriver(f"http://127.0.0.1:{port}")
    window = Window(driver, options.artifacts)
    status = 1
    try:
        window.begin("start WebKitWebDriver")
        window.wait("WebKitWebDriver to answer", lambda: driver.answers())
        window.begin("start the program in demo mode under automation")
        driver.start({"webkitgtk:browserOptions": {
            "binary": os.path.abspath(options.corvane),
            "args": ["--demo=" + json.dumps(DEMO_CONFIGURATION), "--automation"],
        }})
        driver.request("POST", f"/session/{driver.session}/timeouts", {"script": STEP_TIMEOUT * 1000})
        window.begin("the sign-in view")
        window.see(by_text("Sign Up", "button"), "the sign-in view", timeout=60)
        run(window, demo_apps)
        print(f"window end-to-end: all steps passed; screenshots in {options.artifacts}")
        status = 0
    except Exception as e:  # every failure is reported with its step
        print(f"FAILED: {e}" if isinstance(e, StepFailed) else f"FAILED: step '{window.step}': {e}", file=sys.stderr)
        try:
            driver.screenshot(os.path.join(options.artifacts, f"FAILED-{window.step.replace(' ', '-').replace(':', '')}.png"))
            print("page text at the failure:\n" + driver.script("arguments[0](document.body.innerText);"),
                  file=sys.stderr)
        except Exception:
            pass
    finally:
        driver.stop()
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
        log.close()
        shutil.rmtree(home, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
