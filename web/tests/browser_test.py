#!/usr/bin/env python3
"""browser_test.py - the decode page in headless Chromium, held to the
command-line host: a pasted value's text, a damaged value's explanation, a
CSV of a few thousand rows decoded in the worker and downloaded, and no
request leaving the page once it is loaded. Screenshots are kept in
ZELK_TEST_OUT. Environment: ZELK_SITE (the built site/), ZELK_CLI (a native
zelkimport), ZELK_TEST_OUT."""
import json
import os
import random
import subprocess
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_session import PageSession  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

SITE = os.environ["ZELK_SITE"]
CLI = os.environ["ZELK_CLI"]
OUT = os.environ.get("ZELK_TEST_OUT", "build/web-test-output")


def tool(*args, stdin=None):
    r = subprocess.run([CLI, *args], input=stdin, capture_output=True)
    if r.returncode not in (0, 1):
        raise RuntimeError(r.stderr.decode())
    return r.stdout


def pack(text, level=6):
    """Packed text by its definition (Python's zlib, not the library)."""
    return zlib.compress(text.encode("utf-16-le", "surrogatepass"), level)[2:].hex().upper()


def export_csv(rows, seed=22):
    """A CSV export of `rows` records: quoted notes with commas, quotes and
    line ends, CJK and emoji texts, CRLF line ends, and one value in 37
    damaged."""
    rng = random.Random(seed)
    words = "record import 数据 東京 Grüße 😀 façade, \"quoted\" line\nbreak".split(" ")
    lines = ["id,payload,note"]
    damaged = 0
    for i in range(1, rows + 1):
        text = " ".join(rng.choice(words) for _ in range(rng.randint(1, 12)))
        value = pack(text, rng.choice((1, 6, 9)))
        if i % 37 == 0:
            value = value[:-2] + ("00" if value[-2:] != "00" else "01")
            damaged += 1
        note = f'"row {i}, ""note""\nsecond line"' if i % 5 == 0 else f"n{i}"
        lines.append(f"{i},{value},{note}")
    return ("\r\n".join(lines) + "\r\n").encode("utf-8"), damaged


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(OUT, exist_ok=True)
        cls.page = PageSession(SITE, OUT)
        cls.page.open()
        # Everything the page needs has come by now: the page, its scripts,
        # the module, the worker's. From here on nothing may be asked for.
        cls.loaded = cls.page.network()
        cls.served_at_load = len(cls.page.served())

    @classmethod
    def tearDownClass(cls):
        cls.page.close()

    def paste(self, value):
        self.page.driver.execute_script(
            "const t = document.getElementById('packed');"
            "t.value = arguments[0]; t.dispatchEvent(new Event('input'));", value)

    def download(self, target):
        """Clicks the page's download link and gives the file's bytes once
        the browser has it under its name."""
        self.page.find("#download").click()
        deadline = time.time() + 60
        while not os.path.exists(target) and time.time() < deadline:
            time.sleep(0.1)
        time.sleep(0.3)
        with open(target, "rb") as f:
            return f.read()

    def test_1_pasted_values_show_their_text(self):
        page = self.page
        typed = "4B64486248660000049A0127"
        box = page.find("#packed")
        box.clear()
        box.send_keys(typed)
        self.assertEqual(page.find("#text").text, "abc")
        long_text = " ".join(f"{i}: 数据 {i * i}" for i in range(400))
        for text in ["Grüße, 世界 😀", "line one\nline two", long_text, "lone \ud800 surrogate"]:
            packed = pack(text)
            self.paste(packed)
            # As JSON, which carries a lone surrogate as it is.
            got = json.loads(page.driver.execute_script(
                "return JSON.stringify(document.getElementById('text').textContent)"))
            self.assertEqual(got, text)
            want = tool("decode", "--json", stdin=(packed + "\n").encode()).decode()
            self.assertEqual(got, json.loads(want))
        self.paste(pack("Grüße, 世界 😀 — 数据 导入 東京 日本語"))
        self.assertIn("valid:", page.find("#verdict").text)
        page.screenshot("1-valid-value.png")

    def test_2_damaged_value_shows_its_explanation(self):
        page = self.page
        for damaged in ["4B64-86248660000049A0127", "4B64486248660000049A0128",
                        "4B6448624866000000", ""]:
            self.paste(damaged)
            if damaged == "":
                self.assertEqual(page.find("#verdict").text, "")
                continue
            line = tool("explain", damaged).decode().strip()
            self.assertEqual(page.find("#verdict").text, line.split(": ", 1)[1])
            self.assertIn("failed", page.find("#verdict").get_attribute("class"))
            terms = [e.text for e in page.driver.find_elements("css selector", "#explanation dt")]
            self.assertIn("reason", terms)
        self.paste("4B64-86248660000049A0127")
        page.screenshot("2-damaged-value.png")

    def test_3_csv_file_decodes_to_the_tools_output(self):
        page = self.page
        data, damaged = export_csv(3000)
        path = os.path.join(OUT, "export.csv")
        with open(path, "wb") as f:
            f.write(data)
        want = tool("decode", "--csv", "--header", "--column", "payload", "-i", path)
        target = os.path.join(page.downloads, "export.decoded.csv")
        if os.path.exists(target):
            os.remove(target)
        page.find("#pick").send_keys(path)
        page.wait(lambda d: len(Select(page.find("#column")).options) == 3)
        # The column of packed text is chosen by itself: the header's second.
        self.assertEqual(Select(page.find("#column")).first_selected_option.text, "2: payload")
        page.find("#start").click()
        page.wait(lambda d: page.find("#download").is_displayed(), 120)
        self.assertEqual(page.find("#counts").text,
                         f"Done: 3,000 values, {damaged} failed.")
        self.assertEqual(page.driver.execute_script(
            "return document.getElementById('progress').value"), len(data))
        page.screenshot("3-csv-decoded.png")
        self.assertEqual(self.download(target), want)

    def test_3b_json_lines_file_decodes_to_the_tools_output(self):
        page = self.page
        rng = random.Random(5)
        lines = []
        for i in range(500):
            value = json.dumps(pack(f"entry {i}: 数据 {rng.random()}"))
            if i % 50 == 7:
                value = "null"
            elif i % 50 == 9:
                value = '"zz"'
            lines.append(f'{{"id": {i}, "payload": {value}, "note": "n{i}"}}')
        path = os.path.join(OUT, "events.jsonl")
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        want = tool("decode", "--jsonl", "--field", "payload", "-i", path)
        target = os.path.join(page.downloads, "events.decoded.jsonl")
        page.find("#pick").send_keys(path)
        # The form from the name, the field from the first record.
        page.wait(lambda d: page.find("#field").get_attribute("value") == "payload")
        self.assertEqual(Select(page.find("#form")).first_selected_option.text, "JSON Lines")
        page.find("#start").click()
        page.wait(lambda d: page.find("#download").is_displayed(), 60)
        self.assertEqual(page.find("#counts").text, "Done: 500 values, 10 failed.")
        page.screenshot("4-json-lines-decoded.png")
        self.assertEqual(self.download(target), want)

    def test_4_nothing_leaves_the_page(self):
        page = self.page
        # The policy refuses a connection even to the page's own server.
        refused = page.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "fetch('index.html').then(() => done('fetched'), (e) => done('refused: ' + e.name));")
        self.assertEqual(refused, "refused: TypeError")
        after = page.network()
        self.assertEqual([u for u in after if not u.startswith(("blob:", "data:"))], [],
                         "requests after the page loaded")
        self.assertEqual(page.served()[self.served_at_load:], [],
                         "the server was asked for more after the page loaded")
        for url in page.requests:
            self.assertTrue(url.startswith((page.origin + "/", "blob:", "data:")), url)
        # Everything asked for was there (or cached): no icon or map looked for.
        for line in page.served():
            self.assertRegex(line, r'" (200|304) ')
        loaded = {u.rsplit("/", 1)[-1] for u in self.loaded}
        self.assertTrue({"index.html", "app.js", "worker.js", "zelkimport.mjs",
                         "zelkimport-wasm.mjs", "style.css"} <= loaded, loaded)


if __name__ == "__main__":
    unittest.main(verbosity=2)
