#!/usr/bin/env python3
"""The offline journey in the real product window under Xvfb, driven through WebKit's own
WebDriver, on the demo package: the laboratory application's real NSIS installer runs under
Wine from its ZIP package, the user logs in to the demo cloud, finishes, and the installed
Windows application is started with the session token on its command line. It proves the
GTK bridge end to end (every command and event of the journey goes through the window's
script messages), the Wine side of installing and starting, and that the token never
reaches the disk in the clear.

Usage: journey_test.py <path of velk-lumora> <build folder>
(the build folder holds demo/programs, the demo's Windows programs; scripts/demo-package.sh
assembles the media from them).

Needs WebKitWebDriver, wine, node (for tools/demo-cloud) and the port of the page's cloud
address free: that address is built into the product (http://127.0.0.1:8787 unless the web
app was built with VITE_CLOUD_BASE; then name the same address in VELK_JOURNEY_CLOUD).
Makes a Wine prefix of its own (wineboot, some seconds and about 700 MB while it runs)."""

import base64
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

PRODUCT = None
BUILD = None
REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DEMO_CLOUD = os.path.join(REPO, "tools", "demo-cloud", "server.mjs")
DEMO_PACKAGE = os.path.join(REPO, "scripts", "demo-package.sh")
# Quiet Wine, and no offer to install Mono or Gecko into the prefix.
WINE_ENV = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}
# The product's built-in cloud address (ui/src/cloud/config.ts).
CLOUD = os.environ.get("VELK_JOURNEY_CLOUD", "http://127.0.0.1:8787").rstrip("/")
CLOUD_PORT = int(CLOUD.rsplit(":", 1)[1])
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
# The folder typed on the selection page: the blank makes the command lines quote the
# "/DIR=" element, while NSIS needs "/D=" last and unquoted.
FOLDER = "VELK Apps"
KEYS_END, KEY_BACKSPACE = "\ue010", "\ue003"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def port_taken(port):
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", port)) == 0


def http(method, url, body=None, timeout=60):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as response:
            return json.loads(response.read() or b"null")
    except urllib.error.HTTPError as error:
        raise AssertionError(f"{method} {url}: {error.code} {error.read().decode(errors='replace')}") from None


def wait_for(predicate, timeout=30.0, interval=0.25):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def start_with_address(command, env, cwd=None, timeout=20.0):
    """Starts a program that prints its base address on a line of its own and waits for that
    line; returns the process and the list its output lines keep arriving in."""
    process = subprocess.Popen(command, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    lines = []
    address = threading.Event()

    def drain():
        with process.stdout:
            for line in process.stdout:
                lines.append(line.rstrip("\n"))
                if line.startswith("http"):
                    address.set()

    threading.Thread(target=drain, daemon=True).start()
    if not address.wait(timeout):
        process.kill()
        process.wait()
        raise AssertionError(f"{command[0]} printed no address:\n" + "\n".join(lines))
    return process, lines


class WebDriver:
    """The few W3C WebDriver calls the journey needs, against WebKitWebDriver."""

    def __init__(self, port, binary):
        self.base = f"http://127.0.0.1:{port}"
        answer = http("POST", f"{self.base}/session", {
            "capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": []}}}})
        self.session = f"{self.base}/session/{answer['value']['sessionId']}"

    def call(self, method, path, body=None):
        return http(method, self.session + path, body)["value"]

    def script(self, source, *args):
        return self.call("POST", "/execute/sync", {"script": source, "args": list(args)})

    def wait_script(self, source, *args, timeout=30.0):
        return wait_for(lambda: self.script(source, *args), timeout=timeout)

    def element(self, css):
        found = wait_for(lambda: self._find(css), timeout=30.0)
        if not found:
            raise AssertionError(f"no element {css} on {self.script('return location.href')}")
        return found

    def _find(self, css):
        try:
            return self.call("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]
        except AssertionError:
            return None

    def button(self, text, within="body"):
        """The button whose text is exactly `text` (waits for it)."""
        css = f"{within} button"
        script = ("return [...document.querySelectorAll(arguments[0])]"
                  ".find((b) => b.innerText.trim() === arguments[1]) || null")
        found = wait_for(lambda: self.script(script, css, text), timeout=30.0)
        if not found:
            raise AssertionError(f"no button {text!r} on {self.script('return location.href')}")
        return found[ELEMENT]

    def click(self, element):
        self.call("POST", f"/element/{element}/click", {})

    def type(self, element, text):
        self.call("POST", f"/element/{element}/value", {"text": text})

    def screenshot(self, path):
        with open(path, "wb") as out:
            out.write(base64.b64decode(self.call("GET", "/screenshot")))

    def close(self):
        try:
            http("DELETE", self.session, timeout=10)
        except (AssertionError, OSError):
            pass


class Installation:
    """A temporary user with every folder a program may write to (configuration, data,
    cache, home, runtime, Wine prefix), and the demo media: the product as Setup.exe beside
    the demo's install.json, logos and packages."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="velk-journey-")
        self.user_folders = {name: os.path.join(self.root, name) for name in ("config", "data", "cache", "home")}
        self.media = os.path.join(self.root, "media")
        self.prefix = os.path.join(self.root, "prefix")
        runtime = os.path.join(self.root, "runtime")
        for folder in [*self.user_folders.values(), runtime]:
            os.makedirs(folder, mode=0o700, exist_ok=True)

        subprocess.run([DEMO_PACKAGE, "--build", BUILD, "--out", self.root], check=True, stdout=subprocess.DEVNULL)
        self.installer = os.path.join(self.media, "Setup.exe")

        self.env = dict(os.environ, WINEPREFIX=self.prefix, XDG_CONFIG_HOME=self.user_folders["config"],
                        XDG_DATA_HOME=self.user_folders["data"], XDG_CACHE_HOME=self.user_folders["cache"],
                        HOME=self.user_folders["home"], XDG_RUNTIME_DIR=runtime, LANG="en_US.UTF-8", **WINE_ENV)
        self.env.pop("LANGUAGE", None)
        self.env.pop("LC_ALL", None)

        started = time.monotonic()
        subprocess.run(["wineboot", "-i"], env=self.env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env, check=True)
        print(f"Wine prefix made in {time.monotonic() - started:.1f} s", file=sys.stderr)

    def drive_c(self, *parts):
        return os.path.join(self.prefix, "drive_c", *parts)

    def lines(self, path):
        try:
            with open(path, encoding="utf-8", errors="replace") as handle:
                return [line.rstrip("\r\n") for line in handle if line.strip()]
        except FileNotFoundError:
            return []

    def end_windows_programs(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def log_lines(self):
        try:
            with open(os.path.join(self.user_folders["config"], "VELKLumora", "log", "app.log")) as handle:
                return [line.rstrip("\n").split(" - ", 1)[-1] for line in handle]
        except FileNotFoundError:
            return []

    def files_holding(self, secret):
        """Every file under the user's folders whose bytes contain `secret`."""
        needle = secret.encode()
        found = []
        for folder in self.user_folders.values():
            for parent, _, names in os.walk(folder):
                for name in names:
                    path = os.path.join(parent, name)
                    try:
                        with open(path, "rb") as handle:
                            if needle in handle.read():
                                found.append(os.path.relpath(path, self.root))
                    except OSError:
                        pass
        return found

    def files(self):
        return sorted(os.path.relpath(os.path.join(parent, name), self.root)
                      for folder in self.user_folders.values() for parent, _, names in os.walk(folder) for name in names)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class ProductJourneyTest(unittest.TestCase):
    def setUp(self):
        self.assertIsNotNone(shutil.which("WebKitWebDriver"), "WebKitWebDriver is not installed (webkit2gtk-driver)")
        self.assertFalse(port_taken(CLOUD_PORT), f"{CLOUD} is taken: the product's built-in cloud address needs it")
        self.installation = Installation()
        self.cloud, _ = start_with_address(
            ["node", DEMO_CLOUD, "--port", str(CLOUD_PORT), "--captcha-types", "SLIDER"], os.environ.copy(), cwd=REPO)
        self.driver_process = None
        self.driver = None

    def tearDown(self):
        if self.driver:
            self.driver.close()
        for process in (self.driver_process, self.cloud):
            if process and process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.installation.end_windows_programs()
        self.installation.remove()

    def start_window(self):
        port = free_port()
        # The driver starts the product with its own environment, so it gets the temporary user.
        self.driver_process = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=self.installation.env,
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertTrue(wait_for(lambda: port_taken(port), timeout=15), "WebKitWebDriver did not listen")
        self.driver = WebDriver(port, self.installation.installer)

    def test_offline_install_login_and_start_with_the_token(self):
        self.start_window()
        driver = self.driver
        # The page talks to the core through the window's script messages, not HTTP.
        self.assertTrue(driver.wait_script("return !!(window.webkit && window.webkit.messageHandlers.velk)"))

        driver.type(driver.element(".path-picker__input"), KEYS_END + KEY_BACKSPACE * 40 + f"C:\\{FOLDER}")
        driver.click(driver.button("One-click Install"))
        # Each installer is a Windows program under Wine; the first also starts the prefix's
        # wineserver, and a busy machine makes every start slow.
        self.assertTrue(driver.wait_script("return !!document.querySelector('.install-page__done')", timeout=240),
                        "the install did not finish; the product's log ends:\n"
                        + "\n".join(self.installation.log_lines()[-15:]))
        # The real NSIS installers of all three applications (none was installed, so all came
        # preselected) ran silently with the switches for their ids and took their folder from
        # "/D=": NSIS leaves it off the command line it keeps, and a quoted or misplaced one
        # would have installed into the script's default folder. Two come from ZIP packages,
        # extracted beside them; the milling application goes into its fixed sub-folder. The
        # plain package's path keeps the "/" of its install.json name.
        silent = " /S /VERYSILENT /NORESTART /NCRC /noJobDesk /DisableInstallQuenby"
        expected = {  # name: (folder, the program, what follows /LANG=...)
            "Taborin Lab 2025": (f"C:\\{FOLDER}", r'\\Taborin Lab 2025\\setup\.exe"',
                                 silent + f' "/DIR=C:\\{FOLDER}"'),
            "Quince Scan": (f"C:\\{FOLDER}", r'[\\/]quince-scan\.exe"', silent + f' "/DIR=C:\\{FOLDER}"'),
            "Juniper Mill": (f"C:\\{FOLDER}\\MILRO", r'\\Juniper Mill\\setup\.exe"',
                             silent + f' /NOICONS /MERGETASKS=!desktopicon "/DIR=C:\\{FOLDER}\\MILRO"'),
        }
        runs = [line.split("\t") for folder in ((FOLDER,), (FOLDER, "MILRO"))
                for line in self.installation.lines(self.installation.drive_c(*folder, "install.log"))]
        self.assertEqual(sorted(run[0] for run in runs), sorted(expected))
        for name, command_line, folder in runs:
            with self.subTest(installer=name):
                want_folder, program, switches = expected[name]
                self.assertEqual(folder, want_folder)
                self.assertRegex(command_line, program + r" /LANG=\S*" + re.escape(switches) + "$")
        self.assertTrue(os.path.isfile(self.installation.drive_c(FOLDER, "TaborinLab.exe")))
        self.assertEqual(driver.script("return sessionStorage.getItem('identity')"), "1")
        driver.click(driver.button("Login"))

        account = driver.element("[data-page='login'] .account-field__input")
        driver.type(account, "demo@velk.test")
        driver.type(driver.element("[data-page='login'] input[type='password']"), "demo1234")
        driver.click(driver.button("Login", within=".login-page__footer"))
        self.assertTrue(driver.wait_script("return location.hash === '#/success'", timeout=30),
                        "the login did not reach the finish page")

        info = json.loads(driver.script("return localStorage.getItem('userInfo')"))
        token = info["token"]
        self.assertEqual(info["account"], "demo@velk.test")
        self.assertRegex(token, r"^[0-9a-f]{48}$")

        # What the cloud received came through the real bridge: the core's processor id and
        # host name, asked for by the page.
        logins = [r for r in http("GET", f"{CLOUD}/__test/requests") if r["path"] == "/auth/auth/v3/token"]
        self.assertEqual([r["body"] for r in logins], [
            {"grantType": "password", "accountType": 2, "username": "demo@velk.test", "password": "demo1234"}])
        self.assertEqual(logins[0]["headers"]["source"], "PC:SOFTWARE")
        self.assertRegex(logins[0]["headers"]["mac"], r"^[0-9A-F]{16}$")
        self.assertNotEqual(logins[0]["headers"]["deviceName"], "")

        artifacts = os.environ.get("VELK_ARTIFACTS")
        if artifacts:
            os.makedirs(artifacts, exist_ok=True)
            driver.screenshot(os.path.join(artifacts, "journey-finish-page.png"))

        # The celebration runs: two pictures of it a moment apart differ.
        celebration = driver.element(".success-page__celebration")
        first = driver.call("GET", f"/element/{celebration}/screenshot")
        time.sleep(0.5)
        self.assertNotEqual(driver.call("GET", f"/element/{celebration}/screenshot"), first,
                            "the celebration does not move")

        # The web storage of the window lives in memory only.
        written = self.installation.files()
        self.assertGreater(len(written), 0, "the product wrote nothing at all: wrong folders?")
        self.assertEqual(self.installation.files_holding(token), [])
        print(f"the token is in none of the files under the user's folders: {', '.join(written)}", file=sys.stderr)

        driver.click(driver.button("Start Using Now"))
        # The installed Windows program, found through the key its installer wrote, notes its
        # command line (after a tab that follows the time) and shows it in a window.
        launches = self.installation.drive_c(FOLDER, "launches.log")
        started = wait_for(lambda: self.installation.lines(launches), timeout=60)
        self.assertEqual([line.split("\t", 1)[1] for line in started], [f'"C:\\{FOLDER}\\TaborinLab.exe" /token={token}'])
        window = wait_for(lambda: subprocess.run(["xdotool", "search", "--name", "^TaborinLab\\.exe$"],
                                                 env=self.installation.env, capture_output=True).stdout.strip(),
                          timeout=30)
        self.assertTrue(window, "the started Windows program shows no window")
        if artifacts:
            time.sleep(1)  # let the window finish drawing
            subprocess.run(["import", "-window", "root", os.path.join(artifacts, "journey-windows-app.png")],
                           env=self.installation.env, check=True)
        self.assertTrue(wait_for(lambda: self.installation.log_lines()[-1:] == ["Destroyed"], timeout=30),
                        "the window did not close after the start")
        self.assertIn("start software, identity: 1", self.installation.log_lines())
        # Nor after the window has gone.
        self.assertEqual(self.installation.files_holding(token), [])

        # The laboratory application's key lies under HKEY_LOCAL_MACHINE (the start found it);
        # the scanner's installer wrote its key under HKEY_CURRENT_USER, where the core's
        # table looks for id 61.
        answer = subprocess.run(["wine", "reg", "query", "HKCU\\SOFTWARE\\VELK\\QUINCE", "/v", "Path"],
                                env=self.installation.env, capture_output=True, text=True, timeout=60)
        self.assertRegex(answer.stdout, r"Path\s+REG_SZ\s+" + re.escape(f"C:\\{FOLDER}") + r"\s*$")


if __name__ == "__main__":
    PRODUCT = os.path.abspath(sys.argv.pop(1))
    BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
