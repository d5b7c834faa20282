"""Headless Chromium driven through chromedriver, and `skerrow view` serving
a page to it: what the viewer's browser tests and its page benchmark share.

Chromium and chromedriver are found on PATH, or named by SKERROW_CHROMIUM
and SKERROW_CHROMEDRIVER. WebGL runs in Chromium's software renderer.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def find_program(setting, names):
    """The program a setting names, else the first of `names` on PATH."""
    named = os.environ.get(setting)
    if named:
        return named
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    return None


def find_chromium():
    return find_program("SKERROW_CHROMIUM", ("chromium", "chromium-browser"))


def find_chromedriver():
    return find_program("SKERROW_CHROMEDRIVER", ("chromedriver",))


def chromium_flags(profile, width, height):
    flags = [
        "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
        # This machine's network is closed: nothing may be fetched but the page.
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--user-data-dir=" + profile,
        # WebGL through the software renderer, there being no GPU.
        "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
        "--window-size=%d,%d" % (width, height),
    ]
    # Chromium's sandbox will not start as root; users are not root.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        flags.append("--no-sandbox")
    return flags


class Browser:
    """A headless Chromium with a profile of its own, removed afterwards."""

    def __init__(self, width=800, height=600):
        self.width, self.height = width, height

    def __enter__(self):
        chromium, driver = find_chromium(), find_chromedriver()
        if not chromium or not driver:
            raise RuntimeError("chromium and chromedriver are needed (scripts/setup.sh installs them)")
        self.profile = tempfile.mkdtemp(prefix="skerrow-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        for flag in chromium_flags(self.profile, self.width, self.height):
            options.add_argument(flag)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service(executable_path=driver), options=options)
        self.driver.set_script_timeout(120)
        return self

    def __exit__(self, *exc):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def open(self, url, timeout=60):
        """Opens the page and waits until it has drawn its first frame (or
        failed); returns its state, "ready" or "error"."""
        self.driver.get(url)
        return self.wait_for(lambda: self.state() != "loading", timeout) and self.state()

    def state(self):
        return self.driver.execute_script("return document.body.dataset.state || 'loading'")

    def script(self, code, *args):
        return self.driver.execute_script(code, *args)

    def async_script(self, code, *args):
        return self.driver.execute_async_script(code, *args)

    def wait_for(self, condition, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if condition():
                return True
            time.sleep(0.05)
        return False

    def screenshot(self, path):
        self.driver.save_screenshot(path)
        return path

    def console(self):
        return [entry["message"] for entry in self.driver.get_log("browser")]


class ServedView:
    """`skerrow view ARGS...` running, its page's URL read from the first line
    of its standard output."""

    def __init__(self, program, args, cwd=None):
        self.program, self.args, self.cwd = program, list(args), cwd

    def __enter__(self):
        self.process = subprocess.Popen([self.program, "view", *self.args], cwd=self.cwd,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.url = self.process.stdout.readline().strip()
        if not self.url:
            self.process.wait(timeout=60)
            raise RuntimeError("skerrow view printed no URL (exit %s): %s" %
                               (self.process.returncode, self.process.stderr.read()))
        return self

    def stop(self, signum=signal.SIGTERM, timeout=60):
        """Signals the server and waits for it; its exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signum)
        return self.process.wait(timeout=timeout)

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()
