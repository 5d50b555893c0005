#!/usr/bin/env python3
"""talvor serve in a real browser: headless chromium driven by selenium.
Scans the demo machine copy, ticks a hijack, repairs it after the dry run,
sees it gone from a rescan and in the repair log, makes and downloads the
report (the bytes of `talvor report`), and stops a long scan. Screenshots of
the main views go to SCREENSHOT_DIR.

    browser_test.py TALVOR DEMO_MACHINE ENGINE_HOME SCREENSHOT_DIR

Exits 77 (skipped) when chromium, chromium-driver or python3-selenium is not
installed (scripts/install-deps.sh test installs them).
"""
import os
import shutil
import sys

SKIP = 77
DEBIAN_PYTHON = "/usr/bin/python3"

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service as ChromeService
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    # Debian's python3-selenium belongs to Debian's python3; another python3
    # may come first on the path.
    if os.path.realpath(sys.executable) != os.path.realpath(DEBIAN_PYTHON) and os.path.exists(DEBIAN_PYTHON):
        os.execv(DEBIAN_PYTHON, [DEBIAN_PYTHON] + sys.argv)
    print("SKIP: python3-selenium is not installed (scripts/install-deps.sh test installs it)")
    sys.exit(SKIP)

import tempfile
import time
import unittest

from serve_helpers import Server, big_run_key

TALVOR, DEMO, HOME, SHOTS = sys.argv[1:5]
del sys.argv[1:5]
CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")
if not CHROMIUM or not DRIVER:
    print("SKIP: chromium and chromium-driver are not installed (scripts/install-deps.sh test installs them)")
    sys.exit(SKIP)
os.makedirs(SHOTS, exist_ok=True)
HIJACK = "127cf423eb"  # WinUpdateSvc, a dropper in the user's Temp folder


def start_browser(downloads):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1280,1000", "--no-first-run"]:
        options.add_argument(argument)
    options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                              "download.prompt_for_download": False})
    browser = webdriver.Chrome(service=ChromeService(executable_path=DRIVER), options=options)
    browser.set_page_load_timeout(60)
    # A page busy showing a long scan's 100,000 items answers a script only
    # when it is done; on a loaded machine that takes longer than the
    # driver's 30 s default.
    browser.set_script_timeout(120)
    return browser


class Page(unittest.TestCase):
    def setUp(self):
        self.downloads = tempfile.mkdtemp(prefix="talvor-downloads-")
        self.browser = start_browser(self.downloads)
        self.wait = WebDriverWait(self.browser, 60, poll_frequency=0.1)

    def tearDown(self):
        self.browser.quit()
        shutil.rmtree(self.downloads, ignore_errors=True)

    def by_id(self, name):
        return self.browser.find_element(By.ID, name)

    def text_of(self, name):
        return self.browser.execute_script("return document.getElementById(arguments[0]).textContent", name)

    def wait_for_text(self, name, fragment):
        self.wait.until(lambda _: fragment in self.text_of(name), "no '%s' in #%s" % (fragment, name))

    def shot(self, name):
        self.browser.save_screenshot(os.path.join(SHOTS, name + ".png"))

    def scan(self):
        self.by_id("scan").click()
        self.wait_for_text("status", "Scan finished")

    def refs_on_page(self):
        return self.browser.execute_script(
            "return Array.from(document.querySelectorAll('.item'), box => box.dataset.ref)")

    def open_page(self, server):
        self.browser.get(server.url)
        # The token went into a cookie; the address no longer shows it.
        self.assertEqual(self.browser.current_url, server.origin + "/")
        self.assertEqual(self.browser.title, "Talvor")

    def test_scan_repair_rescan_log_and_report(self):
        server = Server(TALVOR, DEMO, HOME)
        try:
            self.open_page(server)
            self.scan()
            self.assertIn(HIJACK, self.refs_on_page())
            self.assertIn("WinUpdateSvc", self.by_id("groups").text)
            groups = [g.get_attribute("data-group") for g in self.browser.find_elements(By.CSS_SELECTOR, ".group")]
            # Each group once, helper objects (O2) before startup entries (O4) as in the report.
            self.assertEqual(len(groups), len(set(groups)))
            self.assertLess(groups.index("O2"), groups.index("O4"))
            hijack = self.browser.find_element(By.CSS_SELECTOR, '.item[data-ref="%s"]' % HIJACK)
            hijack.find_element(By.TAG_NAME, "summary").click()  # the detail lines open
            self.assertTrue(hijack.find_element(By.CSS_SELECTOR, ".details").is_displayed())
            self.assertIn("level-3", hijack.find_element(By.CSS_SELECTOR, ".level").get_attribute("class"))
            self.shot("items")

            # Only the hijack stays ticked.
            for box in self.browser.find_elements(By.CSS_SELECTOR, ".item"):
                tick = box.find_element(By.CSS_SELECTOR, ".tick")
                if tick.is_selected() != (box.get_attribute("data-ref") == HIJACK):
                    tick.click()
            self.by_id("repair-ticked").click()
            self.wait.until(lambda _: self.by_id("confirm").get_attribute("open") is not None)
            changes = self.by_id("confirm-changes").text
            self.assertIn("WinUpdateSvc", changes)
            self.assertIn(r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run", changes)
            self.assertEqual(len(self.browser.find_elements(By.CSS_SELECTOR, "#confirm-changes tbody tr")), 1)
            self.shot("confirm")
            self.assertIn(HIJACK, server.cli("scan", "--machine", server.machine, "--json").decode())
            self.by_id("confirm-ok").click()
            self.wait_for_text("status", "Repair finished")
            result = self.browser.find_element(By.CSS_SELECTOR, '#results [data-ref="%s"]' % HIJACK)
            self.assertTrue(result.text.startswith("done"))
            self.assertNotIn(HIJACK, self.refs_on_page())
            self.shot("repaired")

            self.scan()
            self.assertNotIn(HIJACK, self.refs_on_page())
            self.assertIn("2b775d4266", self.refs_on_page())  # SysInit was not ticked

            self.by_id("tab-log").click()
            self.wait_for_text("log-text", "WinUpdateSvc")
            self.shot("log")

            self.by_id("tab-listings").click()
            self.by_id("refresh-listing").click()  # services come first
            self.wait_for_text("listing-status", "record(s)")
            self.assertIn("RpcSrvMgr", self.by_id("listing").text)
            self.shot("listings")

            self.by_id("tab-report").click()
            self.by_id("make-report").click()
            self.wait_for_text("report-status", "Report made")
            expected = server.cli("report", "--machine", server.machine)
            self.assertEqual(self.text_of("report-text"), expected.decode())
            self.shot("report")
            self.by_id("download-utf8").click()
            path = os.path.join(self.downloads, "talvor-report.txt")
            self.wait.until(lambda _: os.path.exists(path) and not os.path.exists(path + ".crdownload"))
            with open(path, "rb") as f:
                self.assertEqual(f.read(), expected)
            self.by_id("download-gbk").click()
            path = os.path.join(self.downloads, "talvor-report-gbk.txt")
            self.wait.until(lambda _: os.path.exists(path) and not os.path.exists(path + ".crdownload"))
            with open(path, "rb") as f:
                self.assertEqual(f.read(), server.cli("report", "--machine", server.machine, "--encoding", "gbk"))

            # One item's own button: disable SysInit, after its dry run.
            self.by_id("tab-items").click()
            sysinit = self.browser.find_element(By.CSS_SELECTOR, '.item[data-ref="2b775d4266"]')
            sysinit.find_element(By.TAG_NAME, "summary").click()
            sysinit.find_element(By.CSS_SELECTOR, ".action-disable").click()
            self.wait.until(lambda _: self.by_id("confirm").get_attribute("open") is not None)
            self.assertIn("SysInit", self.by_id("confirm-changes").text)
            self.by_id("confirm-ok").click()
            self.wait_for_text("status", "Repair finished")
            result = self.browser.find_element(By.CSS_SELECTOR, '#results [data-ref="2b775d4266"]')
            self.assertEqual(result.text.split(":")[0], "done")
            self.assertNotIn("2b775d4266", self.refs_on_page())
            disabled = server.cli("scan", "--machine", server.machine, "--list-disabled", "--json").decode()
            self.assertIn("2b775d4266", disabled)
        finally:
            server.stop()

    def test_stop_during_a_long_scan(self):
        server = Server(TALVOR, DEMO, HOME, extra_reg=big_run_key(100000))
        try:
            self.open_page(server)
            self.by_id("scan").click()
            self.wait.until(lambda _: self.by_id("stop").is_enabled())
            self.shot("progress")
            self.by_id("stop").click()
            self.wait_for_text("status", "Scan stopped")
            self.assertTrue(self.by_id("progress").get_attribute("hidden") is not None)
            self.assertTrue(self.by_id("scan").is_enabled())
        finally:
            server.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
