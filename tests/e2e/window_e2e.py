#!/usr/bin/env python3
"""The real Corvane window in demo mode, driven as a user drives it, through WebKitWebDriver.

usage: window_e2e.py --corvane PATH --demo-apps PATH --artifacts DIR [--webdriver PATH]
       window_e2e.py --corvane PATH --sign-in-only --artifacts DIR [--webdriver PATH]

Runs under a display (the test runs it in xvfb-run). WebKitWebDriver starts the program with
"--demo... --automation"; every step is a click or typing into the page, and the page's own texts
tell us where we are. Two paths, each in a program of its own with a fresh web view storage:

1. The first connection, exactly as scripts/start.sh shows it (the demo's defaults: the calculator
   appears a few seconds after start and needs the one-time USB access setup): sign up, the onboarding
   guide's connect step finds the calculator, the USB access setup runs from that step, which goes on
   by itself; the Dashboard shows the calculator and USB access ready; QuillBox installs; the
   Calculator screen lists it, and a screenshot of the calculator appears.
2. A calculator that is ready from the start: sign up, the onboarding guide sees it, the Dashboard,
   "Transfer QuillBox" with its progress view, "Transfer Complete!" and the calculator holding exactly
   QuillBox's file; then an installation whose download answer carries a wrong digest, its error card,
   "Retry" once the stand-in answers correctly again, and success.

With --sign-in-only the test ends once the window shows the sign-in view (the installed package's check:
the program starts from where it is installed, with its page and its demo world).

A screenshot of every step goes to DIR/<path>/ (01-sign-up.png, ...; FAILED-<step>.png when a step
fails). Exit status: 0 passed, 1 failed, 77 skipped (no WebKitWebDriver).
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

# The second path's world: a calculator that is there and usable from the start; QuillBox's download
# trickles in, so that its progress view stays up long enough to be seen; Lumenpad+'s answer carries a
# wrong digest until the test clears the fault. The first path runs the demo as start.sh does.
READY_CALCULATOR = {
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
        self.held_at_start = []  # what the simulated calculator held before the test did anything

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
        # The screenshot is the last frame drawn: two animation frames let the latest change be drawn.
        self.driver.script("const done = arguments[0];"
                           "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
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
    return [(v["name"], v["type"], v["archived"], base64.b64decode(v["data"])) for v in answer["variables"]]


def expect_received(window, expected):
    """The calculator holds what it held at the start (the demo's own variables), then `expected`."""
    expected = window.held_at_start + expected
    got = received_files(window)
    if got != expected:
        describe = lambda files: [(name, kind, archived, f"{len(data)} bytes") for name, kind, archived, data in files]
        same_names = [v[0] for v in got] == [v[0] for v in expected]
        window.fail(f"the calculator received {describe(got)}, expected {describe(expected)}"
                    + (" (same names, different type, flag or bytes)" if same_names else ""))


def app_files(demo_apps, app_id):
    return [(v["name"], v["type"], v["archived"], base64.b64decode(v["data"])) for v in demo_apps[app_id]]


OVERLAY = "//*[@data-testid='onboarding-overlay']"
DRIVER_PANEL = "//*[@data-testid='driver-panel']"
CALCULATOR_PANEL = "//*[@data-testid='calculator-panel']"


def sign_up(w):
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


def finish_onboarding(w):
    w.see_text("You're All Set")
    w.picture("onboarding-done")
    w.press_button("Open Dashboard")
    w.gone(OVERLAY, "the onboarding overlay")


def choose_and_transfer(w, name):
    w.press(by_text("Transfer", "a"), 'the navigation link "Transfer"')
    w.see_text("Select App to Transfer")
    w.press(by_text(name, "span") + "/ancestor::label", f'the app "{name}"')
    w.picture("transfer-chosen")
    w.press_button(f"Transfer {name}")


def run_first_connection(window, demo_apps):
    w = window
    sign_up(w)

    w.begin("onboarding: the connect step finds the calculator, which needs USB access")
    w.see_text("Connect Your Calculator")
    w.see_text("Calculator found — USB access needs a one-time setup")
    w.picture("onboarding-connect-needs-usb-access")

    w.begin("onboarding: the USB access setup from the connect step")
    # The Dashboard under the guide offers the same setup: the guide's own buttons are pressed.
    w.press(OVERLAY + by_text("Set Up USB Access", "button"), 'the guide\'s "Set Up USB Access"')
    w.see(OVERLAY + by_text("Ready to set up USB access for your TI-84 CE. This requires administrator "
                            "privileges. Continue?"), "the guide's confirmation")
    w.picture("onboarding-usb-access-confirm")
    w.press(OVERLAY + by_text("Set Up Now", "button"), 'the guide\'s "Set Up Now"')
    # The demo's setup takes about two seconds: its progress is pictured when the test sees it, but a
    # slow machine may only get to see where it leads.
    installing = by_text("Setting up USB access... If your system asks for your password, enter it. "
                         "This may take up to a minute.")
    seen = w.wait("the setup's progress or its end",
                  lambda: ("installing" if w.visible(OVERLAY + installing)
                           else "done" if w.visible(by_text("You're All Set")) else None))
    if seen == "installing":
        w.picture("onboarding-usb-access-setting-up")

    w.begin("onboarding: the step goes on by itself once the calculator opens")
    finish_onboarding(w)

    w.begin("dashboard: the calculator and USB access ready")
    w.see(by_text("Dashboard", "h1"), "the Dashboard's heading")
    w.see(by_text("USB Access", "h2"), 'the card "USB Access"')
    w.see(CALCULATOR_PANEL + "[@data-state='connected']" + by_text("TI-84 Plus CE", "span"),
          "the calculator card naming the connected model")
    w.see(DRIVER_PANEL + "[@data-state='Ready']" + by_text("Ready", "span"),
          'the USB access card reading "Ready"')
    w.picture("dashboard")

    w.begin("transfer QuillBox")
    choose_and_transfer(w, "QuillBox")
    transfer_succeeds(w)
    w.picture("transfer-complete")
    expect_received(w, app_files(demo_apps, "quillbox"))

    w.begin("calculator screen: the installed app is on the calculator")
    w.press(by_text("Calculator", "a"), 'the navigation link "Calculator"')
    w.see("//td[contains(@class, 'variable-name')][normalize-space()='QUILLBOX']", 'the variable "QUILLBOX" listed')
    w.see_text("AppVar")
    w.picture("calculator-contents")

    w.begin("calculator screen: a screenshot")
    w.press_button("Take Screenshot")
    w.see("//img[starts-with(@alt, \"The calculator's screen, taken at\")]", "the calculator's screen")
    w.see(by_text("Save Image", "button"), 'the button "Save Image"')
    w.picture("calculator-screenshot")


def run_ready_calculator(window, demo_apps):
    w = window
    quillbox = app_files(demo_apps, "quillbox")
    lumenpad = app_files(demo_apps, "lumenpad")
    sign_up(w)

    w.begin("onboarding: the connect step sees the calculator")
    w.see_text("Connect Your Calculator")
    w.see_text("Calculator detected")
    w.see_text("USB access ready")
    w.picture("onboarding-connect")
    w.press_button("Continue")

    w.begin("onboarding: done")
    finish_onboarding(w)

    w.begin("dashboard")
    w.see(by_text("Dashboard", "h1"), "the Dashboard's heading")
    w.see_text("Available Apps")
    w.see_text("TI-84 Plus CE")  # the calculator card names the connected model
    w.picture("dashboard")

    w.begin("transfer QuillBox")
    choose_and_transfer(w, "QuillBox")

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


def run_class_set(window, demo_apps):
    """Three calculators at once: the Dashboard shows each, QuillBox goes to all three from one click."""
    w = window
    quillbox = app_files(demo_apps, "quillbox")
    sign_up(w)
    w.begin("onboarding")
    w.see_text("Connect Your Calculator")
    w.see_text("Calculator detected")
    w.press_button("Continue")
    finish_onboarding(w)

    w.begin("dashboard: a card per calculator")
    w.see(by_text("Dashboard", "h1"), "the Dashboard's heading")
    w.wait("three calculator cards",
           lambda: len(w.driver.find_all("//*[@data-testid='calculator-tile']")) == 3 or None)
    w.picture("dashboard-three-calculators")

    w.begin("transfer: install QuillBox on all three")
    w.press(by_text("Transfer", "a"), 'the navigation link "Transfer"')
    w.see_text("Select App to Transfer")
    w.press(by_text("QuillBox", "span") + "/ancestor::label", 'the app "QuillBox"')
    w.press_button("Install on all 3 calculators")
    w.see("//*[@data-testid='set-row']", "a row per calculator")
    w.picture("class-set-progress")
    w.wait("every calculator's row done",
           lambda: len(w.driver.find_all("//*[@data-testid='set-row'][@data-status='done']")) == 3 or None,
           timeout=90)
    w.see_text("3 installed")
    w.picture("class-set-done")

    w.begin("each calculator holds QuillBox")
    answer = w.backend("demo_calculator_received")
    held = {c["device"]: [(v["name"], v["type"], v["archived"], base64.b64decode(v["data"])) for v in c["variables"]]
            for c in answer["calculators"]}
    at_start = {c["device"]: [(v["name"], v["type"], v["archived"], base64.b64decode(v["data"])) for v in c["variables"]]
                for c in w.class_at_start["calculators"]}
    for device in ("1-1", "1-2", "1-3"):
        if held.get(device) != at_start.get(device, []) + quillbox:
            w.fail(f"calculator {device} holds {[name for name, *_ in held.get(device, [])]}")
        if [v for c in answer["calculators"] for v in c["violations"]]:
            w.fail(f"the calculators saw DUSB they would not accept: {answer}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# Each path: its name (the screenshots' folder), the program's demo arguments, and its steps.
PATHS = [
    ("first-connection", ["--demo"], run_first_connection),
    ("ready-calculator", ["--demo=" + json.dumps(READY_CALCULATOR)], run_ready_calculator),
    ("class-set", ["--demo=" + json.dumps(READY_CALCULATOR), "--calculators=3"], run_class_set),
]


def run_path(options, name, demo_arguments, steps, demo_apps):
    """Runs one path in a program of its own, under a WebKitWebDriver of its own whose HOME is new (a
    fresh web view storage: no onboarding flag). True when every step passed."""
    artifacts = os.path.join(options.artifacts, name)
    os.makedirs(artifacts)
    home = tempfile.mkdtemp(prefix="corvane-e2e-home-")
    env = dict(os.environ, HOME=home, XDG_CACHE_HOME=os.path.join(home, ".cache"),
               XDG_DATA_HOME=os.path.join(home, ".local/share"), NO_AT_BRIDGE="1")
    port = free_port()
    log = open(os.path.join(artifacts, "webdriver.log"), "w")
    server = subprocess.Popen([options.webdriver, f"--port={port}", "--host=127.0.0.1"], env=env,
                              stdout=log, stderr=subprocess.STDOUT)
    driver = WebDriver(f"http://127.0.0.1:{port}")
    window = Window(driver, artifacts)
    print(f"path: {name} (corvane {' '.join(demo_arguments)})", flush=True)
    passed = False
    try:
        window.begin("start WebKitWebDriver")
        window.wait("WebKitWebDriver to answer", lambda: driver.answers())
        window.begin("start the program in demo mode under automation")
        driver.start({"webkitgtk:browserOptions": {
            "binary": os.path.abspath(options.corvane),
            "args": demo_arguments + ["--automation"],
        }})
        driver.request("POST", f"/session/{driver.session}/timeouts", {"script": STEP_TIMEOUT * 1000})
        window.begin("the sign-in view")
        window.see(by_text("Sign Up", "button"), "the sign-in view", timeout=60)
        window.held_at_start = received_files(window)
        window.class_at_start = window.backend("demo_calculator_received")
        steps(window, demo_apps)
        passed = True
    except Exception as e:  # every failure is reported with its path and step
        detail = str(e) if isinstance(e, StepFailed) else f"step '{window.step}': {e}"
        print(f"FAILED: {name}: {detail}", file=sys.stderr)
        try:
            driver.screenshot(os.path.join(artifacts, f"FAILED-{window.step.replace(' ', '-').replace(':', '')}.png"))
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
    return passed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--corvane", required=True)
    parser.add_argument("--demo-apps", help="a program printing the demo's apps as JSON")
    parser.add_argument("--sign-in-only", action="store_true", help="end once the sign-in view shows")
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--webdriver", default=shutil.which("WebKitWebDriver") or "/usr/bin/WebKitWebDriver")
    options = parser.parse_args()
    if not options.sign_in_only and not options.demo_apps:
        parser.error("--demo-apps is needed unless --sign-in-only is given")
    if not os.access(options.webdriver, os.X_OK):
        print("SKIP: WebKitWebDriver is not installed (Debian package webkit2gtk-driver)")
        return 77

    shutil.rmtree(options.artifacts, ignore_errors=True)
    os.makedirs(options.artifacts)
    if options.sign_in_only:
        if not run_path(options, "sign-in", ["--demo"], lambda window, apps: window.picture("sign-in"), None):
            return 1
        print(f"window: the sign-in view shows; screenshot in {options.artifacts}")
        return 0
    demo_apps = json.loads(subprocess.run([options.demo_apps], check=True, capture_output=True, text=True).stdout)
    failed = [name for name, arguments, steps in PATHS
              if not run_path(options, name, arguments, steps, demo_apps)]
    if failed:
        print(f"window end-to-end: failed: {', '.join(failed)}", file=sys.stderr)
        return 1
    print(f"window end-to-end: all steps of every path passed; screenshots in {options.artifacts}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
