#!/usr/bin/env python3
"""The product window under a real X display (Xvfb): start, size, page, bridge, second
start, close (title bar and window manager), and a failed start.
Usage: window_test.py <path of velk-lumora> <path of fake-installer>."""

import ctypes
import ctypes.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

PRODUCT = None
FAKE_INSTALLER = None
TITLE = "VELK Lumora"
WIDTH, HEIGHT = 1240, 800
# Centres of the title bar's buttons, from the right edge: the bar has 24 px padding, the
# window buttons are 32 px wide with 8 px between them, the language button sits 24 px
# to their left.
CLOSE_BUTTON = (WIDTH - 24 - 16, 32)
LANGUAGE_BUTTON = (WIDTH - 24 - 72 - 24 - 16, 32)


def run(*command, check=True, timeout=30):
    return subprocess.run(command, check=check, capture_output=True, text=True, timeout=timeout)


def wait_for(predicate, timeout=30.0, interval=0.2):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    return None


def windows_named(name):
    found = run("xdotool", "search", "--onlyvisible", "--name", f"^{name}$", check=False)
    return [line for line in found.stdout.split() if line]


def unique_colours(window, crop=None):
    shot = subprocess.run(["import", "-window", window, "png:-"], capture_output=True, timeout=30)
    if shot.returncode != 0:
        return 0
    command = ["convert", "png:-"] + (["-crop", crop] if crop else []) + ["-format", "%k", "info:"]
    counted = subprocess.run(command, input=shot.stdout, capture_output=True, timeout=30)
    try:
        return int(counted.stdout.decode().split()[0])
    except (ValueError, IndexError):
        return 0


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def send_window_manager_close(window):
    """What a window manager sends for Alt+F4 or the taskbar's Close: the WM_DELETE_WINDOW
    message of the WM_PROTOCOLS protocol (GTK's delete-event). Xvfb runs no window manager,
    so the test sends it itself."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XSendEvent.restype = ctypes.c_int
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise AssertionError("no X display")
    event = _XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = int(window)
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    sent = x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)
    if not sent:
        raise AssertionError("the close message was not sent")


def screenshot(window, path):
    run("import", "-window", window, path)


class Installation:
    """A temporary user (application data, Wine prefix, runtime folder) and a media folder
    with the installer copied in as Setup.exe."""

    def __init__(self, install_json):
        self.root = tempfile.mkdtemp(prefix="velk-gui-")
        self.media = os.path.join(self.root, "media")
        self.config = os.path.join(self.root, "config")
        runtime = os.path.join(self.root, "runtime")
        for folder in (self.media, self.config, runtime, os.path.join(self.root, "prefix", "drive_c")):
            os.makedirs(folder, mode=0o700, exist_ok=True)
        self.installer = os.path.join(self.media, "Setup.exe")
        shutil.copy(PRODUCT, self.installer)
        if install_json is not None:
            with open(os.path.join(self.media, "install.json"), "w") as out:
                json.dump(install_json, out)
        self.env = dict(os.environ, WINEPREFIX=os.path.join(self.root, "prefix"), XDG_CONFIG_HOME=self.config,
                        XDG_RUNTIME_DIR=runtime, LANG="en_US.UTF-8")
        self.env.pop("LANGUAGE", None)
        self.env.pop("LC_ALL", None)

    def place_installer(self, relative, config):
        """A fake installer under the package's name in the media folder, with its behaviour."""
        path = os.path.join(self.media, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        shutil.copy(FAKE_INSTALLER, path)
        os.chmod(path, 0o755)
        with open(path + ".json", "w") as out:
            json.dump(config, out)

    def start(self):
        # The console log goes to standard output; a pipe nobody reads would fill up.
        self.stderr_path = os.path.join(self.root, "stderr.txt")
        with open(self.stderr_path, "w") as stderr:
            return subprocess.Popen([self.installer], env=self.env, stdout=subprocess.DEVNULL, stderr=stderr)

    def stderr_text(self):
        with open(self.stderr_path) as handle:
            return handle.read()

    def config_json(self):
        with open(os.path.join(self.config, "VELKLumora", "config.json")) as handle:
            return json.load(handle)

    def log_lines(self):
        with open(os.path.join(self.config, "VELKLumora", "log", "app.log")) as handle:
            return [line.rstrip("\n").split(" - ", 1)[-1] for line in handle if " velk_lumora_lib - " in line]

    def remove(self):
        # The product begins making the missing Wine prefix as it starts; that work outlives a
        # killed window, and left running over a deleted prefix it would spin for good.
        for command in (["wineserver", "-k"], ["wineserver", "-w"]):
            subprocess.run(command, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.root, ignore_errors=True)


def click(window, position):
    run("xdotool", "mousemove", "--window", window, str(position[0]), str(position[1]), "click", "1")


class ProductWindowTest(unittest.TestCase):
    def setUp(self):
        self.installation = Installation({"version": "gui", "softwares": [
            {"id": 221, "name": "Lab", "version": "1.0", "package": "lab.exe", "introduce": {"en": "Laboratory"}}]})
        self.process = None

    def tearDown(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.installation.remove()

    def test_one_window_with_the_page_a_working_bridge_and_a_clean_close(self):
        started = time.monotonic()
        self.process = self.installation.start()
        window = wait_for(lambda: (windows_named(TITLE) or [None])[0])
        self.assertIsNotNone(window, "no window titled VELK Lumora appeared")
        print(f"window shown {time.monotonic() - started:.2f} s after the start", file=sys.stderr)

        geometry = run("xdotool", "getwindowgeometry", window).stdout
        self.assertIn(f"Geometry: {WIDTH}x{HEIGHT}", geometry)

        # The window's frame is drawn while the page loads; the page has rendered (and the
        # cover over it is gone) when the body below the title bar carries many colours.
        self.assertTrue(wait_for(lambda: unique_colours(window, f"{WIDTH}x64+0+0") > 8, timeout=30),
                        "the title bar was not drawn")
        self.assertTrue(wait_for(lambda: unique_colours(window, f"{WIDTH}x{HEIGHT - 64}+0+64") > 50, timeout=30),
                        "the page looks blank")
        artifacts = os.environ.get("VELK_ARTIFACTS")
        if artifacts:
            os.makedirs(artifacts, exist_ok=True)
            screenshot(window, os.path.join(artifacts, "product-window.png"))

        # A second start hands over to this one and ends at once, without a window.
        second = subprocess.run([self.installation.installer], env=self.installation.env, timeout=15,
                                capture_output=True)
        self.assertEqual(second.returncode, 0)
        time.sleep(0.5)
        self.assertEqual(len(windows_named(TITLE)), 1)
        self.assertNotIn("Single instance get main window error", self.installation.log_lines())

        # The language button goes page -> core (config.json) -> page (the "language" event
        # redraws the texts): a round trip through the real bridge.
        self.assertEqual(self.installation.config_json()["language"], "en")
        before = unique_colours(window, f"{WIDTH}x120+0+64")
        click(window, LANGUAGE_BUTTON)
        self.assertTrue(wait_for(lambda: self.installation.config_json()["language"] == "zh", timeout=10),
                        "change_language did not reach the core")
        self.assertTrue(wait_for(lambda: unique_colours(window, f"{WIDTH}x120+0+64") != before, timeout=10),
                        "the page did not switch its texts")

        click(window, CLOSE_BUTTON)
        self.assertEqual(self.process.wait(timeout=15), 0)
        lines = self.installation.log_lines()
        self.assertEqual(lines[-3:], ["Destroy...", "Clean pids: []", "Destroyed"])

    def test_window_manager_close_without_a_guard_closes_at_once(self):
        self.process = self.installation.start()
        window = wait_for(lambda: (windows_named(TITLE) or [None])[0])
        self.assertIsNotNone(window)
        self.assertTrue(wait_for(lambda: unique_colours(window, f"{WIDTH}x64+0+0") > 8, timeout=30),
                        "the title bar was not drawn")
        send_window_manager_close(window)
        self.assertEqual(self.process.wait(timeout=15), 0)
        self.assertEqual(self.installation.log_lines()[-3:], ["Destroy...", "Clean pids: []", "Destroyed"])

    def test_window_manager_close_during_an_install_asks_the_close_guard(self):
        from journey_test import WebDriver, free_port, port_taken

        self.assertIsNotNone(shutil.which("WebKitWebDriver"), "WebKitWebDriver is not installed (webkit2gtk-driver)")
        self.installation.remove()
        self.installation = Installation({"version": "gui", "softwares": [
            {"id": 221, "name": "Lab", "version": "1.0", "package": "packages/lab.exe"}]})
        record = os.path.join(self.installation.root, "installer.jsonl")
        # Long enough that the install is still running while the test closes the window.
        self.installation.place_installer("packages/lab.exe", {"delay_ms": 30000, "record": record})
        port = free_port()
        self.process = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=self.installation.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertTrue(wait_for(lambda: port_taken(port), timeout=15), "WebKitWebDriver did not listen")
        driver = WebDriver(port, self.installation.installer)
        try:
            driver.click(driver.button("One-click Install"))
            self.assertTrue(wait_for(lambda: os.path.exists(record), timeout=30), "the installer did not start")
            # The install page holds the guard while it is shown.
            self.assertTrue(driver.wait_script("return !!document.querySelector(\"[data-page='install']\")"))
            window = windows_named(TITLE)[0]
            warning = "Installation is in progress. Are you sure you want to exit?"
            # Dialogs shown and at rest (not zooming in or out), with the guard's question.
            open_warnings = ("return [...document.querySelectorAll('.ant-modal-confirm')]"
                             ".filter((e) => e.offsetParent !== null && !/ant-zoom/.test(e.className)"
                             " && e.innerText.includes(arguments[0])).length")

            def warnings_shown(count):
                # WebDriver may refuse a script while the page handles the close request.
                def check():
                    try:
                        return driver.script(open_warnings, warning) == count
                    except AssertionError:
                        return False
                return wait_for(check, timeout=15)

            # Refused in the guard's dialog: the window and the install stay.
            send_window_manager_close(window)
            self.assertTrue(warnings_shown(1), "the close guard did not ask")
            driver.click(driver.button("Cancel", within=".ant-modal-confirm"))
            self.assertTrue(warnings_shown(0), "the dialog did not go away")
            self.assertEqual(windows_named(TITLE), [window])
            self.assertNotIn("Destroyed", self.installation.log_lines())

            # Two requests while the dialog is open ask once; confirming closes the window.
            send_window_manager_close(window)
            send_window_manager_close(window)
            self.assertTrue(warnings_shown(1), "the close guard did not ask again")
            time.sleep(1)
            self.assertEqual(driver.script(open_warnings, warning), 1)
            confirm = driver.button("Confirm", within=".ant-modal-confirm")
            try:
                driver.click(confirm)
            except AssertionError:
                pass  # the window, and the driver's view of it, went away during the click
            self.assertTrue(wait_for(lambda: self.installation.log_lines()[-1:] == ["Destroyed"], timeout=15),
                            "the window was not closed after the guard agreed")
            self.assertTrue(wait_for(lambda: windows_named(TITLE) == [], timeout=10))
        finally:
            driver.close()

    def test_missing_install_json_shows_the_error_box_and_ends(self):
        self.installation.remove()
        self.installation = Installation(None)
        self.process = self.installation.start()
        box = wait_for(lambda: (windows_named("Error") or [None])[0], timeout=30)
        self.assertIsNotNone(box, "no error box appeared")
        self.assertEqual(windows_named(TITLE), [], "the main window must not be shown")
        run("xdotool", "key", "--window", box, "Return")
        self.assertNotEqual(self.process.wait(timeout=15), 0)
        self.assertRegex(self.installation.stderr_text(), r"Error: Missing install\.json\., file: \S+, line: \d+")


if __name__ == "__main__":
    PRODUCT = os.path.abspath(sys.argv.pop(1))
    FAKE_INSTALLER = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
