#!/usr/bin/env python3
"""Drives two running `talvor serve` servers over loopback: the Windows build
under Wine and the Linux build on the machine exported from the same prefix.

    serve_client.py WINDOWS_URL LINUX_URL OUT_DIR

Checks the Windows server's request rules (token, Host, Origin, changes only
by POST), scans the startup entries on both and writes each server's items
(without the per-copy times) to OUT_DIR/windows.json and OUT_DIR/linux.json
for the caller to compare. When headless chromium and selenium are installed,
the Windows server's page is also opened in the browser, which scans and
shows the seeded entry. Exits 1 with a message on the first failed check."""
import http.client
import json
import os
import re
import shutil
import sys
import time

TIMES = ("keyLastWrite", "fileModified", "fileCreated")


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


class Client:
    def __init__(self, url):
        match = re.match(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})$", url)
        if not match:
            fail("not a server address: " + url)
        self.url = url
        self.port = int(match.group(1))
        self.token = match.group(2)

    def request(self, method, path, body=None, headers=None, token=True):
        sent = {"Host": "127.0.0.1:%d" % self.port}
        if token:
            sent["X-Talvor-Token"] = self.token
        if body is not None:
            sent["Content-Type"] = "application/json"
        sent.update(headers or {})
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=120)
        try:
            connection.request(method, path, body=None if body is None else json.dumps(body), headers=sent)
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def scan_items(self, modules):
        status, answer = self.request("POST", "/api/scan", {"modules": modules})
        if status != 202:
            fail("scan not started (%d): %s" % (status, answer))
        deadline = time.time() + 180
        while time.time() < deadline:
            status, answer = self.request("GET", "/api/progress")
            if status == 200 and not json.loads(answer)["running"]:
                break
            time.sleep(0.1)
        else:
            fail("the scan did not end")
        status, answer = self.request("GET", "/api/items")
        if status != 200:
            fail("no items (%d)" % status)
        items = [item for group in json.loads(answer)["groups"] for item in group["items"]]
        for item in items:
            for field in TIMES:
                item.pop(field, None)
        return items


def check_rules(client):
    cases = [
        ("no token", "GET", "/api/state", None, {}, False, 403),
        ("wrong Host", "GET", "/api/state", None, {"Host": "evil.example:%d" % client.port}, True, 403),
        ("foreign Origin", "POST", "/api/stop", {}, {"Origin": "http://evil.example"}, True, 403),
        ("a change by GET", "GET", "/api/scan", None, {}, True, 405),
        ("with the token", "GET", "/api/state", None, {}, True, 200),
    ]
    for name, method, path, body, headers, token, expected in cases:
        status, answer = client.request(method, path, body, headers, token)
        if status != expected:
            fail("%s: %s %s answered %d, expected %d: %s" % (name, method, path, status, expected, answer))
    # The first visit's token becomes a cookie and the page drops it from the address.
    status, _ = client.request("GET", "/?token=" + client.token, token=False)
    if status != 303:
        fail("the token address answered %d, expected 303" % status)


def browser_scan(client, seeded, shots):
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service as ChromeService
        from selenium.webdriver.support.ui import WebDriverWait
    except ImportError:
        print("browser part skipped: python3-selenium is not installed")
        return
    chromium, driver = shutil.which("chromium"), shutil.which("chromedriver")
    if not chromium or not driver:
        print("browser part skipped: chromium or chromium-driver is not installed")
        return
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for argument in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1280,1000", "--no-first-run"]:
        options.add_argument(argument)
    browser = webdriver.Chrome(service=ChromeService(executable_path=driver), options=options)
    try:
        drive_page(browser, client, seeded, shots, WebDriverWait)
    except Exception as error:  # a browser that timed out or broke says what it saw
        fail("the browser could not use the page: %r" % error)
    finally:
        browser.quit()


def drive_page(browser, client, seeded, shots, WebDriverWait):
    browser.set_page_load_timeout(60)
    browser.get(client.url)
    if browser.current_url != "http://127.0.0.1:%d/" % client.port:
        fail("the page kept the token in its address: " + browser.current_url)
    wait = WebDriverWait(browser, 180, poll_frequency=0.2)
    text = lambda name: browser.execute_script(
        "return document.getElementById(arguments[0]).textContent", name)
    browser.execute_script(
        "document.querySelectorAll('input[name=module]').forEach(b => b.checked = b.value == 'run')")
    browser.find_element("id", "scan").click()
    wait.until(lambda _: "Scan finished" in text("status"), "the page's scan did not finish")
    refs = browser.execute_script(
        "return Array.from(document.querySelectorAll('.item'), box => box.dataset.ref)")
    if seeded not in refs:
        fail("the page does not show the seeded entry %s: %s" % (seeded, refs))
    os.makedirs(shots, exist_ok=True)
    browser.save_screenshot(os.path.join(shots, "windows-items.png"))


def main():
    windows, linux, out = Client(sys.argv[1]), Client(sys.argv[2]), sys.argv[3]
    check_rules(windows)
    windows_items = windows.scan_items(["run"])
    linux_items = linux.scan_items(["run"])
    for name, items in (("windows", windows_items), ("linux", linux_items)):
        with open(os.path.join(out, name + ".json"), "w", encoding="utf-8") as f:
            json.dump(items, f, ensure_ascii=False, indent=2, sort_keys=True)
    seeded = [item["ref"] for item in windows_items if "TalvorEvil" in json.dumps(item)]
    if not seeded:
        fail("the Windows server did not list the seeded Run value")
    browser_scan(windows, seeded[0], os.path.join(out, "screenshots"))


if __name__ == "__main__":
    main()
