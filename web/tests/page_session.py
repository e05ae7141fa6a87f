"""page_session.py - the decode page in a real browser: the built site served
by a plain static server (python3 -m http.server) on 127.0.0.1, and Debian's
headless Chromium driven by WebDriver (chromium-driver, python3-selenium),
with its DevTools log of the page's network requests. Used by the browser
test and by the page's memory benchmark."""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class PageSession:
    def __init__(self, site, out_dir, width=1100, height=1500):
        self.site = site
        self.out_dir = out_dir
        self.downloads = os.path.join(out_dir, "downloads")
        os.makedirs(self.downloads, exist_ok=True)
        self.port = free_port()
        self.origin = f"http://127.0.0.1:{self.port}"
        # The server's own log: one line per request it answered.
        self.server_log_path = os.path.join(out_dir, "server.log")
        self.server_log = open(self.server_log_path, "w")
        self.server = subprocess.Popen(
            [sys.executable, "-m", "http.server", str(self.port), "--bind", "127.0.0.1",
             "--directory", site],
            stdout=subprocess.DEVNULL, stderr=self.server_log)
        deadline = time.time() + 20
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if time.time() > deadline or self.server.poll() is not None:
                    raise RuntimeError("the static server did not start")
                time.sleep(0.1)
        self.profile = tempfile.mkdtemp(prefix="zelk-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ("--headless=new", "--no-sandbox", "--disable-gpu",
                     "--disable-dev-shm-usage", "--no-first-run", "--disable-extensions",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--disable-default-apps",
                     f"--window-size={width},{height}", f"--user-data-dir={self.profile}"):
            options.add_argument(flag)
        options.add_experimental_option("prefs", {
            "download.default_directory": self.downloads,
            "download.prompt_for_download": False,
        })
        options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        self.driver.execute_cdp_cmd("Page.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": self.downloads})
        self.requests = []  # every URL the page asked for, in order

    def close(self):
        try:
            self.driver.quit()
        finally:
            self.server.terminate()
            self.server.wait(timeout=10)
            self.server_log.close()
            shutil.rmtree(self.profile, ignore_errors=True)

    def open(self, path="index.html"):
        self.driver.get_log("performance")  # the browser's first empty tab's
        self.driver.get(f"{self.origin}/{path}")
        self.wait(lambda d: d.execute_script(
            "return document.documentElement.dataset.ready === 'true'"), 60)

    def wait(self, condition, seconds=60):
        return WebDriverWait(self.driver, seconds, poll_frequency=0.05).until(condition)

    def find(self, css):
        return self.driver.find_element(By.CSS_SELECTOR, css)

    def network(self):
        """The URLs the page (and its worker) asked for since the last call,
        from the DevTools log."""
        urls = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                urls.append(message["params"]["request"]["url"])
        self.requests += urls
        return urls

    def served(self):
        """The requests the static server has answered so far."""
        self.server_log.flush()
        with open(self.server_log_path) as f:
            return [line for line in f if '"GET ' in line or '"POST ' in line or '"HEAD ' in line]

    def screenshot(self, name):
        path = os.path.join(self.out_dir, name)
        self.driver.save_screenshot(path)
        return path
