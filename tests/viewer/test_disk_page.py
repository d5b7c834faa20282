"""The folder `skerrow view --output` writes, opened from the disk rather
than from a web server: the browser will not run the page's modules from
there, so the page itself says to serve the folder instead of showing
"loading" for good."""

import os
import subprocess
import time

import pytest
from selenium.webdriver.common.by import By

import browser

PROGRAM = os.environ.get("SKERROW_PROGRAM", "skerrow")


@pytest.fixture(scope="module")
def chromium():
    with browser.Browser() as b:
        yield b.driver


def test_the_written_page_opened_from_disk_says_to_serve_its_folder(chromium, tmp_path):
    (tmp_path / "tri.obj").write_text("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
    written = subprocess.run([PROGRAM, "view", "--output", str(tmp_path / "page"), "tri.obj"],
                             cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert written.returncode == 0, written.stderr
    chromium.get((tmp_path / "page" / "index.html").as_uri())
    status = ""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        status = chromium.find_element(By.ID, "status").text
        if "web server" in status:
            break
        time.sleep(0.1)
    assert "serve its folder" in status
    assert "python3 -m http.server" in status
