"""Headless chromium driven through its DevTools protocol on the loopback interface, for the
report's browser tests: pages opened, scripts run, clicks and typing, screenshots, and every
console message, error, dialog and request of the page recorded."""

import base64
import json
import os
import shutil
import subprocess
import tempfile
import time

import websocket

FLAGS = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--disable-quic"]


def chromium():
    """The browser on PATH (or MIRAVEL_CHROMIUM), None when there is none."""
    return os.environ.get("MIRAVEL_CHROMIUM") or shutil.which("chromium") or \
        shutil.which("chromium-browser")


def sandbox_flags():
    # Chromium's sandbox refuses to start as root; users run it with the sandbox on.
    return ["--no-sandbox"] if hasattr(os, "geteuid") and os.geteuid() == 0 else []


def dump_dom(url, seconds=60):
    """The DOM after load, as chromium --dump-dom prints it."""
    with tempfile.TemporaryDirectory() as profile:
        done = subprocess.run([chromium(), *FLAGS, *sandbox_flags(), f"--user-data-dir={profile}",
                               "--dump-dom", url], capture_output=True, timeout=seconds)
    assert done.returncode == 0, done.stderr.decode(errors="replace")[-2000:]
    return done.stdout


class Browser:
    def __init__(self, width=1280, height=1600):
        self.profile = tempfile.mkdtemp(prefix="miravel-chromium-")
        self.process = subprocess.Popen(
            [chromium(), *FLAGS, *sandbox_flags(), f"--user-data-dir={self.profile}",
             "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
             f"--window-size={width},{height}", "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            # The browser writes its port and address there once it listens.
            active = os.path.join(self.profile, "DevToolsActivePort")
            deadline = time.monotonic() + 60
            lines = []
            while time.monotonic() < deadline and self.process.poll() is None:
                if os.path.exists(active):
                    with open(active) as f:
                        lines = f.read().split()
                    if len(lines) >= 2:
                        break
                time.sleep(0.05)
            assert len(lines) >= 2, "chromium did not start its DevTools endpoint"
            self.socket = websocket.create_connection(f"ws://127.0.0.1:{lines[0]}{lines[1]}",
                                                      timeout=60, suppress_origin=True)
        except BaseException:
            self.close()
            raise
        self.next_id = 0
        self.events = []

    def close(self):
        if getattr(self, "socket", None) is not None:
            self.socket.close()
        self.process.terminate()
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=20)
        shutil.rmtree(self.profile, ignore_errors=True)

    def _send(self, method, session, params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session is not None:
            message["sessionId"] = session
        self.socket.send(json.dumps(message))
        return self.next_id

    def _receive(self):
        message = json.loads(self.socket.recv())
        if message.get("method") == "Page.javascriptDialogOpening":
            # Answered at once, so a dialog never stalls the page; the event stays recorded.
            self._send("Page.handleJavaScriptDialog", message.get("sessionId"), {"accept": True})
        if "method" in message:
            self.events.append(message)
        return message

    def call(self, method, session=None, **params):
        wanted = self._send(method, session, params)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            message = self._receive()
            if message.get("id") == wanted:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message["result"]
        raise TimeoutError(method)

    def wait_event(self, method, session, seconds=60):
        start = len(self.events)
        deadline = time.monotonic() + seconds
        seen = 0
        while time.monotonic() < deadline:
            for event in self.events[start + seen:]:
                seen += 1
                if event["method"] == method and event.get("sessionId") == session:
                    return event
            self._receive()
        raise TimeoutError(method)

    def new_page(self, scripts=True):
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        page = Page(self, session)
        for domain in ("Page", "Runtime", "Log", "Network"):
            self.call(domain + ".enable", session)
        if not scripts:
            self.call("Emulation.setScriptExecutionDisabled", session, value=True)
        return page


class Page:
    def __init__(self, browser, session):
        self.browser = browser
        self.session = session

    def call(self, method, **params):
        return self.browser.call(method, self.session, **params)

    def open(self, url):
        """Loads the address in this tab and waits for its load event."""
        waiting_from = len(self.browser.events)
        self.call("Page.navigate", url=url)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if any(e["method"] == "Page.loadEventFired" and e.get("sessionId") == self.session
                   for e in self.browser.events[waiting_from:]):
                return
            self.browser._receive()
        raise TimeoutError(url)

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_until(self, expression, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.evaluate(expression):
                return
            time.sleep(0.05)
        raise TimeoutError(expression)

    def click(self, x, y):
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left", clickCount=1)

    def click_element(self, selector):
        box = self.evaluate(
            "(() => { const e = document.querySelector(%s); e.scrollIntoView({block: 'center'});"
            " const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()"
            % json.dumps(selector))
        self.click(*box)

    def type_text(self, selector, text):
        self.evaluate("document.querySelector(%s).focus()" % json.dumps(selector))
        self.call("Input.insertText", text=text)

    def screenshot_png(self):
        return base64.b64decode(self.call("Page.captureScreenshot", format="png")["data"])

    def events(self):
        return [e for e in self.browser.events if e.get("sessionId") == self.session]
