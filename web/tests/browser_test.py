#!/usr/bin/env python3
"""browser_test.py - the decode page in headless Chromium, held to the
command-line host: a pasted value's text, a damaged value's explanation and
salvaged text, a CSV of a few thousand rows decoded in the worker and
downloaded, the report of a file mixing good, damaged and warned values (its
table and its download), what is said of a file as a whole (a quote that
never closes, a file not in the chosen form, a column that mostly fails),
the column chosen from a sample, the page by keyboard and as a screen reader
reads it, and no request leaving the page once it is loaded. Screenshots of
each state are kept in ZELK_TEST_OUT. Environment: ZELK_SITE (the built
site/), ZELK_CLI (a native zelkimport), ZELK_TEST_OUT."""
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
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

SITE = os.environ["ZELK_SITE"]
CLI = os.environ["ZELK_CLI"]
OUT = os.environ.get("ZELK_TEST_OUT", "build/web-test-output")


def run_tool(*args, stdin=None):
    r = subprocess.run([CLI, *args], input=stdin, capture_output=True)
    if r.returncode not in (0, 1):
        raise RuntimeError(r.stderr.decode())
    return r


def tool(*args, stdin=None):
    return run_tool(*args, stdin=stdin).stdout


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


def damaged_values(rng):
    """A packed text of each kind the report tells apart, as (kind, value):
    CJK and emoji texts whole, and each fault and warning."""
    text = rng.choice(["数据 導入 😀", "Grüße, 世界", "plain words", "東京 🚀 façade"])
    good = pack(text)
    odd = zlib.compress("odd".encode("utf-16-le") + b"!")[2:].hex().upper()
    return [
        ("good", good),
        ("good", pack(text + " " + text, 9)),
        ("checksum", good[:-2] + ("00" if good[-2:] != "00" else "01")),
        ("cut", good[: len(good) // 2]),
        ("damaged", good[:4] + "-" + good[5:]),
        ("after end", good + "00"),
        ("after zero", pack("kept\0dropped")),
        ("odd byte", odd),
        ("past capacity", pack("a" * 4000, 9)),
        ("not digits", "zz"),
        ("empty", ""),
    ]


def mixed_records(rows, seed=31):
    """Records of an id, a payload of every kind in turn, and a note (a
    quoted one spans lines in CSV, so records and lines part)."""
    rng = random.Random(seed)
    records = []
    for i in range(1, rows + 1):
        kinds = damaged_values(rng)
        kind, value = kinds[i % len(kinds)]
        records.append((i, kind, value))
    return records


def mixed_file(form, rows):
    """A file of `form` (csv, tsv, jsonl) of mixed_records, with records the
    report tells of in their own ways: one short of the column (or without
    the field, or not an object), one whose field is not UTF-8 (or not a
    JSON string)."""
    sep = "\t" if form == "tsv" else ","
    lines = []
    if form != "jsonl":
        lines.append(sep.join(["id", "payload", "note"]).encode())
    for i, kind, value in mixed_records(rows):
        if form == "jsonl":
            if i % 97 == 0:
                lines.append(b'["not", "an object"]')
            elif i % 89 == 0:
                lines.append(f'{{"id": {i}, "note": "no payload"}}'.encode())
            elif i % 83 == 0:
                lines.append(f'{{"id": {i}, "payload": {i}}}'.encode())
            else:
                lines.append(json.dumps({"id": i, "payload": value, "note": f"n{i} 数据"},
                                        ensure_ascii=False).encode())
            continue
        if i % 97 == 0:
            lines.append(str(i).encode())
        elif i % 89 == 0:
            lines.append(f"{i}{sep}4B64\xff48{sep}bad bytes".encode("latin-1"))
        elif i % 5 == 0 and form == "csv":
            lines.append(f'{i},{value},"note {i}, on\ntwo lines"'.encode())
        else:
            lines.append(f"{i}{sep}{value}{sep}n{i} 数据".encode())
    return b"\n".join(lines) + b"\n"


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

    def download(self, target, link="#download"):
        """Clicks one of the page's download links and gives the file's bytes
        once the browser has it under its name."""
        if os.path.exists(target):
            os.remove(target)
        self.page.find(link).click()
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

    def choose_file(self, name, data):
        """Writes the file into the test's output and picks it; the choices
        the page makes of it follow once its sample is read."""
        path = os.path.join(OUT, name)
        with open(path, "wb") as f:
            f.write(data)
        self.paste("")
        self.page.find("#pick").send_keys(path)
        self.page.wait(lambda d: self.page.find("#file-name").text.startswith(name + " ("))
        self.page.wait(lambda d: self.page.find("#column-note").text != ""
                       or self.page.find("#form-note").is_displayed())
        return path

    def decode_file(self):
        page = self.page
        page.find("#start").click()
        page.wait(lambda d: page.find("#download").is_displayed(), 120)

    def selected_column(self):
        return Select(self.page.find("#column")).first_selected_option.text

    def messages(self):
        return [li.text for li in self.page.driver.find_elements(
            "css selector", "#file-messages li")]

    def show(self, css, name):
        """A screenshot with the element at the window's top."""
        self.page.driver.execute_script(
            "document.querySelector(arguments[0]).scrollIntoView()", css)
        self.page.screenshot(name)
        self.page.driver.execute_script("window.scrollTo(0, 0)")

    def test_2b_damaged_value_shows_what_salvage_keeps(self):
        page = self.page
        rng = random.Random(3)
        for kind, value in damaged_values(rng):
            self.paste(value)
            r = run_tool("decode", "--salvage", "--json", stdin=(value + "\n").encode())
            want = json.loads(r.stdout)
            shown = page.find("#salvage").is_displayed()
            with self.subTest(kind=kind):
                if kind in ("good", "after end", "after zero", "odd byte") or want is None:
                    # Nothing to salvage: a text, or a fault that keeps none.
                    self.assertFalse(shown)
                    continue
                self.assertTrue(shown)
                got = json.loads(page.driver.execute_script(
                    "return JSON.stringify(document.getElementById('salvaged').textContent)"))
                self.assertEqual(got, want)
                self.assertEqual(page.find("#salvage .partial").text.lower(), "partial")
        # A value cut two thirds in shows the units before the cut.
        text = "".join(f"Grüße aus 東京 😀 {i}, " for i in range(12))
        packed = pack(text)
        damaged = packed[: len(packed) * 2 // 3]
        self.paste(damaged)
        want = json.loads(tool("decode", "--salvage", "--json", stdin=(damaged + "\n").encode()))
        self.assertTrue(want and text.startswith(want) and want != text)
        self.assertEqual(page.find("#salvaged").text, want)
        units = len(want.encode("utf-16-le", "surrogatepass")) // 2
        self.assertIn(f"{units} text units", page.find("#salvage-note").text)
        page.screenshot("2b-salvaged-value.png")

    def test_3c_unterminated_quote_is_said_before_the_download(self):
        page = self.page
        rows = ["id,note,payload", f"1,ok,{pack('first')}", f'2,"broken note,{pack("x")}']
        rows += [f"{i},n{i},{pack(f'value {i} 数据')}" for i in range(3, 1003)]
        data = ("\n".join(rows) + "\n").encode()
        path = self.choose_file("unclosed.csv", data)
        self.assertEqual(self.selected_column(), "3: payload")
        r = run_tool("decode", "--csv", "--header", "--column", "payload", "-i", path)
        said = [line.removeprefix("zelkimport: ")
                for line in r.stderr.decode().splitlines() if "never closes" in line]
        self.assertEqual(len(said), 1)
        # The whole file is the sample: said before the run, too.
        self.assertIn(said[0], page.find("#form-note").text)
        self.decode_file()
        self.assertEqual(self.messages(), said)
        self.assertEqual(page.find("#counts").text, "Done: 2 values, 1 failed.")
        # Said before the download: above its link, as the page reads.
        above = page.driver.execute_script(
            "return document.getElementById('file-messages').compareDocumentPosition("
            "document.getElementById('download')) & Node.DOCUMENT_POSITION_FOLLOWING")
        self.assertTrue(above)
        self.assertEqual(page.find("#file-messages").get_attribute("role"), "alert")
        self.show("#file-title", "3c-unterminated-quote.png")
        self.assertEqual(self.download(os.path.join(page.downloads, "unclosed.decoded.csv")),
                         r.stdout)

    def test_3d_column_chosen_by_what_decodes(self):
        page = self.page
        rng = random.Random(11)
        # Dates first: digits that look like packed text, and never decode.
        rows = ["order_date,customer,payload"]
        for i in range(420):
            rows.append(f"2024{rng.randint(1, 12):02d}{rng.randint(1, 28):02d},"
                        f"c{i},{pack(f'order {i}: 数据 😀')}")
        data = ("\n".join(rows) + "\n").encode()
        path = self.choose_file("orders.csv", data)
        self.assertEqual(self.selected_column(), "3: payload")
        self.assertIn("420 of 420 values", page.find("#column-note").text)
        self.assertIn("100 %", page.find("#column-note").text)
        self.show("#file-title", "3d-column-guessed.png")
        self.decode_file()
        self.assertEqual(self.messages(), [])
        self.assertEqual(self.download(os.path.join(page.downloads, "orders.decoded.csv")),
                         tool("decode", "--csv", "--header", "--column", "payload", "-i", path))

        # The wrong column, chosen by hand: said in the sample's share, and
        # after the run, plainly, before the download.
        Select(page.find("#column")).select_by_visible_text("1: order_date")
        self.assertIn("Most fail", page.find("#column-note").text)
        self.decode_file()
        self.assertEqual(self.messages(),
                         ["420 of 420 values in this column failed: is it the right column?"])
        self.show("#file-title", "3d-wrong-column.png")

        # A TSV whose first value is damaged, its ids hexadecimal digits.
        rows = ["id\tpayload\tnote"]
        for i in range(200):
            value = pack(f"entry {i} 東京")
            if i == 0:
                value = value[:-2] + ("00" if value[-2:] != "00" else "01")
            rows.append(f"{0x10000000 + i:08X}\t{value}\tnote {i}")
        path = self.choose_file("damaged-first.tsv", ("\n".join(rows) + "\n").encode())
        self.assertEqual(Select(page.find("#form")).first_selected_option.text, "TSV")
        self.assertEqual(self.selected_column(), "2: payload")
        self.assertIn("199 of 200 values", page.find("#column-note").text)
        self.decode_file()
        self.assertEqual(page.find("#counts").text, "Done: 200 values, 1 failed.")
        self.assertEqual(self.download(os.path.join(page.downloads,
                                                    "damaged-first.decoded.tsv")),
                         tool("decode", "--tsv", "--header", "--column", "payload", "-i", path))

    def report_table(self):
        return self.page.driver.execute_script(
            "return [...document.querySelectorAll('#report tbody tr')]"
            ".map((tr) => [...tr.cells].map((td) => td.textContent))")

    def test_3e_mixed_file_report_is_the_tools(self):
        page = self.page
        for form, flags in [("csv", ["--csv", "--header", "--column", "payload"]),
                            ("tsv", ["--tsv", "--header", "--column", "payload"]),
                            ("jsonl", ["--jsonl", "--field", "payload"])]:
            with self.subTest(form=form):
                name = f"mixed.{form}"
                path = self.choose_file(name, mixed_file(form, 1200))
                if form == "jsonl":
                    self.assertEqual(page.find("#field").get_attribute("value"), "payload")
                else:
                    self.assertEqual(self.selected_column(), "2: payload")
                report = os.path.join(OUT, f"mixed-{form}.report.jsonl")
                want = tool("decode", *flags, "-i", path, "--report", report)
                with open(report, "rb") as f:
                    want_report = f.read()
                notes = [json.loads(line) for line in want_report.splitlines()]
                self.assertGreater(len(notes), 300)
                self.decode_file()
                where = "field" if form == "jsonl" else "column"
                rows = self.report_table()
                self.assertEqual(len(rows), 300)
                for row, note in zip(rows, notes):
                    reason = note["reason"] or "; ".join(w["reason"] for w in note["warnings"])
                    self.assertEqual(row[:4], [f"{note['record']:,}", note[where],
                                               note["verdict"], reason])
                self.assertIn(f"of {len(notes):,} values", page.find("#report-caption").text)
                warned = sum(1 for n in notes if n["verdict"] == "warning")
                self.assertIn(f"{warned:,} values left something out",
                              page.find("#left-out").text)
                if form == "csv":
                    self.show("#report", "3e-mixed-report.png")
                    self.show("#file-title", "3e-mixed-counts.png")
                self.assertEqual(
                    self.download(os.path.join(page.downloads, f"mixed.report.jsonl"),
                                  "#report-download"), want_report)
                self.assertEqual(
                    self.download(os.path.join(page.downloads, f"mixed.decoded.{form}")), want)

    def test_3f_file_not_in_the_chosen_form(self):
        page = self.page
        # A CSV under a JSON Lines name.
        rows = ["id,payload"] + [f"{i},{pack(f'v{i}')}" for i in range(50)]
        path = self.choose_file("export.jsonl", ("\n".join(rows) + "\n").encode())
        self.assertTrue(page.find("#form-note").is_displayed())
        self.assertIn("not JSON Lines", page.find("#form-note").text)
        self.assertIn("Is it CSV?", page.find("#form-note").text)
        self.decode_file()
        self.assertEqual(self.messages(),
                         ["51 of 51 records are not JSON objects: this file is not JSON Lines."])
        self.show("#file-title", "3f-not-json-lines.png")
        # Read as CSV, by the note's own button, the same file says nothing more.
        self.assertEqual(page.find("#switch-form").text, "Read it as CSV")
        page.find("#switch-form").send_keys(Keys.ENTER)
        page.wait(lambda d: not page.find("#form-note").is_displayed())
        self.assertEqual(Select(page.find("#form")).first_selected_option.text, "CSV")
        self.assertEqual(page.driver.switch_to.active_element.get_attribute("id"), "form")
        self.assertEqual(self.selected_column(), "2: payload")
        self.decode_file()
        self.assertEqual(self.messages(), [])
        self.assertEqual(self.download(os.path.join(page.downloads, "export.decoded.jsonl")),
                         tool("decode", "--csv", "--header", "--column", "payload", "-i", path))
        # A TSV under a CSV name.
        rows = ["id\tpayload"] + [f"{i}\t{pack(f'v{i}')}" for i in range(50)]
        self.choose_file("tabs.csv", ("\n".join(rows) + "\n").encode())
        self.assertIn("Is it TSV?", page.find("#form-note").text)
        self.show("#file-title", "3f-tsv-as-csv.png")
        # A spreadsheet's "Unicode text": UTF-16, which no form reads.
        self.choose_file("unicode.txt", "\n".join(rows).encode("utf-16"))
        self.assertIn("not UTF-8 text", page.find("#form-note").text)
        self.assertFalse(page.find("#switch-form").is_displayed())

    def test_3g_keyboard_and_screen_reader(self):
        page = self.page
        driver = page.driver
        rows = ["id,payload"] + [f"{i},{pack(f'v{i}')}" for i in range(30)] + ["31,zz"]
        self.choose_file("keys.csv", ("\n".join(rows) + "\n").encode())
        driver.execute_script("window.scrollTo(0, 0); document.activeElement.blur()")
        # A click on the title puts the keyboard's starting point at the top.
        page.find("h1").click()
        # Tab from the top reaches every control, each seen to have focus.
        reached = []
        for _ in range(12):
            ActionChains(driver).send_keys(Keys.TAB).perform()
            el = driver.switch_to.active_element
            ident = el.get_attribute("id")
            if el.tag_name == "body" or ident in reached:
                break
            reached.append(ident)
            ring = driver.execute_script(
                "const e = arguments[0]; const s = getComputedStyle(e.type === 'file' ? "
                "e.closest('label') : e); return [s.outlineStyle, s.outlineWidth];", el)
            self.assertNotEqual(ring[0], "none", ident)
            self.assertNotEqual(ring[1], "0px", ident)
        for ident in ("packed", "pick", "form", "header", "column", "start"):
            self.assertIn(ident, reached)
        # The run started from the keyboard; its result announced.
        page.find("#start").send_keys(Keys.ENTER)
        page.wait(lambda d: page.find("#download").is_displayed(), 60)
        self.assertEqual(driver.switch_to.active_element.get_attribute("id"), "start")
        counts = page.find("#counts")
        self.assertEqual(counts.text, "Done: 31 values, 1 failed.")
        self.assertEqual(counts.get_attribute("aria-live"), "polite")
        self.assertIsNone(counts.get_attribute("aria-busy"))
        self.assertEqual(page.find("#verdict").get_attribute("aria-live"), "polite")
        # From the button on, the downloads are the next stops.
        for ident in ("download", "report-download"):
            ActionChains(driver).send_keys(Keys.TAB).perform()
            self.assertEqual(driver.switch_to.active_element.get_attribute("id"), ident)
        # Every control as a screen reader meets it has a name.
        tree = driver.execute_cdp_cmd("Accessibility.getFullAXTree", {})["nodes"]
        roles = {"textbox", "button", "combobox", "checkbox", "link", "progressbar", "table",
                 "ListBox", "listbox"}
        named = {}
        for node in tree:
            role = node.get("role", {}).get("value")
            if node.get("ignored") or role not in roles:
                continue
            name = node.get("name", {}).get("value", "")
            self.assertNotEqual(name.strip(), "", f"a {role} without a name")
            named.setdefault(role, []).append(name)
        self.assertIn("Packed text", named["textbox"])
        self.assertIn("Decode the file", named["button"])
        self.assertTrue(any(n.startswith("Download the report") for n in named["link"]))
        self.show("#file-title", "3g-keyboard-focus.png")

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
