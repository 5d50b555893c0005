#!/usr/bin/env python3
"""talvor serve without a browser: the rules every request must pass (token,
Host, Origin, POST with JSON for changes), the busy answer, and each
endpoint's JSON on a copy of the demo machine, checked against the CLI.

    api_test.py TALVOR DEMO_MACHINE ENGINE_HOME
"""
import json
import re
import sys
import time
import unittest

from serve_helpers import Server, big_run_key

TALVOR, DEMO, HOME = sys.argv[1:4]
del sys.argv[1:4]


def refs_of_cli_scan(server, *extra):
    listed = json.loads(server.cli("scan", "--machine", server.machine, "--json", *extra))
    return {item["ref"]: item for item in listed}


class RequestRules(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(TALVOR, DEMO, HOME)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_token_redirect_stays_on_this_server(self):
        s = self.server
        for path, expected in [("/?token=", "/"), ("//evil.example/?token=", "/"), ("/api/items?token=", "/api/items"),
                               ("/a%0d%0aSet-Cookie:%20x=y?token=", "/"), ("/%5c%5cevil.example?token=", "/")]:
            with self.subTest(path=path):
                status, headers, _ = s.request("GET", path + s.token, auth=False)
                self.assertEqual((status, headers["location"]), (303, expected))

    def test_first_visit_token_becomes_a_strict_cookie_and_is_dropped_from_the_address(self):
        s = self.server
        status, headers, _ = s.request("GET", "/?token=" + s.token, auth=False)
        self.assertEqual(status, 303)
        self.assertEqual(headers["location"], "/")
        cookie = headers["set-cookie"]
        name = "talvor_token_%d" % s.port  # a server on another port keeps its own
        self.assertTrue(cookie.startswith(name + "=" + s.token + ";"), cookie)
        self.assertIn("HttpOnly", cookie)
        self.assertIn("SameSite=Strict", cookie)
        status, _, body = s.request("GET", "/", auth=False, headers={"Cookie": "a=b; " + name + "=" + s.token})
        self.assertEqual(status, 200)
        self.assertIn(b"<title>Talvor</title>", body)

    def test_requests_without_the_right_token_are_refused(self):
        s = self.server
        wrong = "0" * 64
        cases = [
            ("no token", "/api/state", {}),
            ("wrong token in the address", "/api/state?token=" + wrong, {}),
            ("wrong cookie", "/api/state", {"Cookie": "talvor_token_%d=%s" % (s.port, wrong)}),
            ("cookie of another port", "/api/state", {"Cookie": "talvor_token_%d=%s" % (s.port + 1, s.token)}),
            ("token of another length", "/api/state", {"X-Talvor-Token": s.token[:-1]}),
            ("wrong header", "/", {"X-Talvor-Token": wrong}),
            ("the page itself", "/", {}),
            ("the script", "/app.js", {}),
        ]
        for name, path, headers in cases:
            with self.subTest(name):
                status, _, body = s.request("GET", path, auth=False, headers=headers)
                self.assertEqual(status, 403, body)
                self.assertIn("error", json.loads(body))
                self.assertNotIn(s.token.encode(), body)

    def test_host_header_must_name_this_loopback_server(self):
        s = self.server
        port = s.port
        for host, expected in [
            ("127.0.0.1:%d" % port, 200),
            ("localhost:%d" % port, 200),
            ("evil.example:%d" % port, 403),
            ("127.0.0.1.evil.example:%d" % port, 403),
            ("127.0.0.1", 403),
            ("127.0.0.1:%d" % (port + 1), 403),
            ("", 403),
        ]:
            with self.subTest(host=host):
                status, _, _ = s.request("GET", "/api/state", headers={"Host": host})
                self.assertEqual(status, expected)

    def test_origin_when_present_must_be_the_same_origin(self):
        s = self.server
        for origin, expected in [
            (s.origin, 200),
            ("http://evil.example", 403),
            ("null", 403),
            ("http://localhost:%d" % s.port, 403),  # another origin than the Host named
            ("https://127.0.0.1:%d" % s.port, 403),
        ]:
            with self.subTest(origin=origin):
                status, _, _ = s.request("POST", "/api/stop", body={}, headers={"Origin": origin})
                self.assertEqual(status, expected)

    def test_changes_need_post_with_a_json_body(self):
        s = self.server
        for path in ["/api/scan", "/api/stop", "/api/repair", "/api/report"]:
            with self.subTest(get=path):
                status, headers, _ = s.request("GET", path)
                self.assertEqual(status, 405)
                self.assertEqual(headers.get("allow"), "POST")
        for method in ["PUT", "DELETE", "PATCH"]:
            with self.subTest(method=method):
                status, _, _ = s.request(method, "/api/scan", body={})
                self.assertEqual(status, 405)
        cases = [
            ("form body", "modules=run", "application/x-www-form-urlencoded", 415),
            ("text body", "{}", "text/plain", 415),
            ("no type", "{}", None, 415),
            ("not JSON", "{modules", "application/json", 400),
            ("not an object", "[1]", "application/json", 400),
        ]
        for name, body, content_type, expected in cases:
            with self.subTest(name):
                status, _, _ = s.request("POST", "/api/scan", body=body, content_type=content_type)
                self.assertEqual(status, expected)
        progress = s.wait_idle()
        self.assertFalse(progress["running"])

    def test_bad_scan_and_repair_requests_are_refused_with_a_reason(self):
        s = self.server
        cases = [
            ("/api/scan", {"modules": ["run", "nosuch"]}, "unknown module 'nosuch'"),
            ("/api/scan", {"modules": "run"}, "modules must be a list"),
            ("/api/scan", {"listDisabled": "yes"}, "listDisabled must be"),
            ("/api/scan", {"profile": "Alice"}, "unknown profile 'Alice'"),
            ("/api/repair", {"action": "format", "refs": ["127cf423eb"]}, "unknown action 'format'"),
            ("/api/repair", {"action": "fix", "refs": []}, "refs must be a non-empty list"),
            ("/api/repair", {"action": "fix", "refs": ["1; rm -rf /"]}, "is not an item reference"),
            ("/api/repair", {"action": "fix", "refs": ["127cf423eb"], "dryRun": 1}, "dryRun must be"),
        ]
        for path, body, reason in cases:
            with self.subTest(path=path, body=body):
                status, answer = s.post_json(path, body)
                self.assertEqual(status, 400)
                self.assertIn(reason, answer["error"])

    def test_every_answer_carries_the_strict_headers(self):
        s = self.server
        for path in ["/", "/app.js", "/app.css", "/api/state", "/api/items", "/no-such-page"]:
            with self.subTest(path=path):
                _, headers, _ = s.request("GET", path)
                policy = headers["content-security-policy"]
                self.assertIn("default-src 'self'", policy)
                self.assertIn("script-src 'self'", policy)
                self.assertNotIn("unsafe-inline", policy)
                self.assertEqual(headers["x-content-type-options"], "nosniff")
                self.assertEqual(headers["x-frame-options"], "DENY")
        _, headers, _ = s.request("GET", "/no-such-page")
        self.assertIn("application/json", headers["content-type"])

    def test_page_has_no_inline_script_and_no_outside_asset(self):
        s = self.server
        _, _, page = s.request("GET", "/")
        page = page.decode()
        for tag in re.findall(r"<script[^>]*>", page):
            self.assertRegex(tag, r'src="/')
        self.assertNotRegex(page, r"<script[^>]*>\s*[^<\s]")
        self.assertNotRegex(page, r"\son[a-z]+=")
        self.assertNotRegex(page, r'(src|href)="(https?:)?//')
        _, headers, script = s.request("GET", "/app.js")
        self.assertTrue(headers["content-type"].startswith("text/javascript"))
        self.assertNotRegex(script.decode(), r"https?://")


class Endpoints(unittest.TestCase):
    def setUp(self):
        self.server = Server(TALVOR, DEMO, HOME)

    def tearDown(self):
        self.server.stop()

    def test_items_before_any_scan(self):
        status, answer = self.server.get_json("/api/items")
        self.assertEqual(status, 200)
        self.assertEqual(answer, {"scanned": False, "stopped": False, "busy": False, "count": 0, "groups": []})

    def test_scan_lists_what_the_cli_lists_grouped_in_the_report_order(self):
        s = self.server
        progress = s.scan()
        listed = refs_of_cli_scan(s)
        self.assertEqual(progress["last"],
                         {"ok": True, "stopped": False, "count": len(listed), "job": "scan", "number": 1})
        _, answer = s.get_json("/api/items")
        self.assertTrue(answer["scanned"])
        codes = [g["code"] for g in answer["groups"]]
        self.assertEqual(sorted(codes), sorted({item["groupCode"] for item in listed.values()}))
        # The report lists helper objects (O2) before startup entries (O4).
        self.assertLess(codes.index("O2"), codes.index("O4"))
        for group in answer["groups"]:
            self.assertTrue(group["description"])
            self.assertTrue(all(item["groupCode"] == group["code"] for item in group["items"]))
        served = {item["ref"]: item for item in s.items()}
        self.assertEqual(served, refs_of_cli_scan(s))
        hijack = served["127cf423eb"]
        self.assertEqual((hijack["name"], hijack["ticked"], hijack["root"]), ("WinUpdateSvc", 1, "HKLM"))

    def test_modules_and_disabled_entries_choose_what_is_scanned(self):
        s = self.server
        s.scan(modules=["plugins"])
        self.assertEqual({i["groupCode"] for i in s.items()}, {"O2", "O3"})
        s.scan(modules=["run"], listDisabled=True)
        served = {i["ref"]: i for i in s.items()}
        self.assertEqual(served, refs_of_cli_scan(s, "--modules", "run", "--list-disabled"))
        self.assertIn("TkBellExe", [i["name"] for i in served.values()])

    def test_dry_run_shows_the_change_and_changes_nothing(self):
        s = self.server
        s.scan()
        before = refs_of_cli_scan(s)
        status, answer = s.post_json("/api/repair", {"action": "fix", "refs": ["127CF423EB"], "dryRun": True})
        self.assertEqual(status, 200, answer)
        self.assertTrue(answer["dryRun"])
        [change] = answer["changes"]
        self.assertEqual(change["status"], "would be done")
        self.assertEqual(change["name"], "WinUpdateSvc")
        self.assertEqual(change["key"], r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run")
        self.assertIn("wupd32.exe", change["filePath"])
        self.assertEqual(refs_of_cli_scan(s), before)
        _, log = s.get_json("/api/log")
        self.assertFalse(log["exists"])

    def test_fix_by_reference_removes_the_item_and_logs_it(self):
        s = self.server
        s.scan()
        status, answer = s.post_json("/api/repair", {"action": "fix", "refs": ["127cf423eb", "d64f33ecf4"]})
        self.assertEqual(status, 200, answer)
        self.assertEqual([(c["ref"], c["status"]) for c in answer["changes"]],
                         [("127cf423eb", "done"), ("d64f33ecf4", "done")])
        served = {i["ref"] for i in s.items()}
        self.assertNotIn("127cf423eb", served)
        self.assertNotIn("d64f33ecf4", served)
        self.assertIn("2b775d4266", served)  # SysInit, not ticked here, stays
        self.assertEqual(served, set(refs_of_cli_scan(s)))
        _, log = s.get_json("/api/log")
        self.assertTrue(log["exists"])
        self.assertIn("WinUpdateSvc", log["text"])
        self.assertEqual(log["text"], s.cli("log").decode())

    def test_browser_shortcut_scan_and_its_repair(self):
        s = self.server
        s.scan(browserShortcuts=True)
        served = {i["ref"]: i for i in s.items()}
        self.assertEqual(set(served), set(refs_of_cli_scan(s, "--browser-shortcuts")))
        link = [ref for ref, item in served.items() if any(line.endswith(".LNK") for line in item["details"])]
        self.assertEqual(len(link), 1, served)
        status, answer = s.post_json("/api/repair", {"action": "fix", "refs": link})
        self.assertEqual(status, 200, answer)
        self.assertEqual([c["status"] for c in answer["changes"]], ["done"])
        # The list shows the browser-shortcut scan again, without the repaired shortcut.
        self.assertNotIn(link[0], {i["ref"] for i in s.items()})
        self.assertNotIn(link[0], refs_of_cli_scan(s, "--browser-shortcuts"))
        status, answer = s.post_json("/api/scan", {"browserShortcuts": True, "modules": ["run"]})
        self.assertEqual(status, 400, answer)
        status, answer = s.post_json("/api/scan", {"extraBrowserScans": "yes"})
        self.assertEqual(status, 400, answer)

    def test_a_reference_of_no_item_changes_nothing(self):
        s = self.server
        s.scan()
        before = refs_of_cli_scan(s)
        status, answer = s.post_json("/api/repair", {"action": "fix", "refs": ["127cf423eb", "00000000ff"]})
        self.assertEqual(status, 422)
        self.assertIn("00000000ff", answer["error"])
        self.assertIn("nothing was changed", answer["error"])
        self.assertEqual(refs_of_cli_scan(s), before)
        # The refused repair let go of the machine's write lock: the CLI repairs at once.
        import subprocess
        done = subprocess.run([TALVOR, "fix", "--machine", s.machine, "--ref", "127cf423eb"], env=s.env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_disable_then_enable_by_the_same_reference(self):
        s = self.server
        s.scan(listDisabled=True)
        status, answer = s.post_json("/api/repair", {"action": "disable", "refs": ["2b775d4266"]})
        self.assertEqual(status, 200, answer)
        self.assertNotIn("2b775d4266", {i["ref"] for i in s.items() if i["ticked"]})
        status, answer = s.post_json("/api/repair", {"action": "enable", "refs": ["2b775d4266"]})
        self.assertEqual(status, 200, answer)
        self.assertEqual(answer["changes"][0]["status"], "done")
        self.assertIn("2b775d4266", refs_of_cli_scan(s))

    def test_report_is_the_same_bytes_as_talvor_report(self):
        s = self.server
        status, _, _ = s.request("GET", "/api/report.txt")
        self.assertEqual(status, 404)
        s.scan(modules=["run"], listDisabled=True)  # the report makes its own full scan
        status, answer = s.post_json("/api/report", {})
        self.assertEqual(status, 200, answer)
        expected = s.cli("report", "--machine", s.machine)
        self.assertEqual(answer["text"].encode(), expected)
        status, headers, body = s.request("GET", "/api/report.txt?encoding=utf8")
        self.assertEqual((status, body), (200, expected))
        self.assertIn("attachment", headers["content-disposition"])
        status, headers, body = s.request("GET", "/api/report.txt?encoding=gbk")
        self.assertEqual(body, s.cli("report", "--machine", s.machine, "--encoding", "gbk"))
        self.assertIn("GBK", headers["content-type"])
        status, _, _ = s.request("GET", "/api/report.txt?encoding=latin1")
        self.assertEqual(status, 400)

    def test_autoruns_listing_answers_the_engine_records(self):
        status, answer = self.server.get_json("/api/autoruns")
        self.assertEqual(status, 200, answer)
        self.assertTrue(answer["ok"])
        self.assertIsInstance(answer["items"], list)
        for item in answer["items"]:
            self.assertEqual(item["groupCode"], "O31")

    def test_listings_answer_what_talvor_list_prints(self):
        s = self.server
        for name in ("services", "processes", "modules", "drivers", "connections"):
            with self.subTest(listing=name):
                status, answer = s.get_json("/api/listing?name=" + name)
                self.assertEqual(status, 200, answer)
                self.assertTrue(answer["ok"])
                expected = json.loads(s.cli("list", name, "--machine", s.machine, "--json"))
                self.assertEqual(answer["records"], expected)
        # The demo machine has services: the comparison above was not of two empty lists.
        _, services = s.get_json("/api/listing?name=services")
        self.assertTrue(any(record["name"] == "RpcSrvMgr" for record in services["records"]),
                        [record["name"] for record in services["records"]])
        for bad in ("", "autoruns", "services%00"):
            with self.subTest(name=bad):
                status, answer = s.get_json("/api/listing?name=" + bad)
                self.assertEqual(status, 400, answer)
                self.assertIn("unknown listing", answer["error"])

    def test_state_names_the_machine(self):
        status, state = self.server.get_json("/api/state")
        self.assertEqual(status, 200)
        self.assertEqual(state["machine"], self.server.machine)
        self.assertEqual((state["profiles"], state["busy"], state["warnings"]), ([], False, []))


class CommandLine(unittest.TestCase):
    def run_serve(self, *args):
        import subprocess
        return subprocess.run([TALVOR, "serve"] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, timeout=30, env=dict(__import__("os").environ, TALVOR_HOME=HOME))

    def test_bad_options_are_usage_errors(self):
        for args, message in [(["--port", "70000"], "--port takes a whole number from 0 to 65535"),
                              (["--port", "x"], "--port takes a whole number"),
                              (["--machine", ""], "--machine needs a machine directory")]:
            with self.subTest(args=args):
                done = self.run_serve(*args)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(message, done.stderr)

    def test_open_hands_the_address_to_xdg_open_with_signals_as_usual(self):
        import os
        import tempfile
        with tempfile.TemporaryDirectory() as bin_dir:
            seen = os.path.join(bin_dir, "seen")
            with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
                # The shell reads its own status with builtins only: a shell
                # blocks its signals while it forks, which a child reading
                # /proc/$$/status could see.
                f.write('#!/bin/sh\nwhile read -r key value; do case $key in SigBlk:|SigIgn:) '
                        'echo "$key $value";; esac; done < /proc/$$/status > "%s.tmp"\n'
                        'printf "%%s\\n" "$#" "$1" >> "%s.tmp"\nmv "%s.tmp" "%s"\n' % (seen, seen, seen, seen))
            os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
            path = os.environ["PATH"]
            os.environ["PATH"] = bin_dir + os.pathsep + path
            try:
                import subprocess
                process = subprocess.Popen([TALVOR, "serve", "--machine", DEMO, "--open"], stdout=subprocess.PIPE,
                                           stderr=subprocess.DEVNULL, text=True,
                                           env=dict(os.environ, TALVOR_HOME=HOME))
            finally:
                os.environ["PATH"] = path
            try:
                address = process.stdout.readline().split()[-1]
                deadline = time.time() + 20
                while not os.path.exists(seen) and time.time() < deadline:
                    time.sleep(0.05)
                with open(seen) as f:
                    blocked, ignored, count, argument = f.read().split("\n")[:4]
            finally:
                process.terminate()
                process.wait(timeout=10)
                process.stdout.close()
        self.assertEqual((count, argument), ("1", address))
        self.assertEqual(int(blocked.split()[1], 16), 0)
        self.assertFalse(int(ignored.split()[1], 16) & (1 << 12))  # SIGPIPE (13) at its default

    def test_a_port_in_use_is_a_clear_failure(self):
        server = Server(TALVOR, DEMO, HOME)
        try:
            done = self.run_serve("--machine", server.machine, "--port", str(server.port))
            self.assertEqual(done.returncode, 1)
            self.assertIn("cannot listen on 127.0.0.1:%d" % server.port, done.stderr)
        finally:
            server.stop()


    def test_ctrl_c_ends_the_server_with_an_event_stream_open(self):
        import http.client
        import signal
        server = Server(TALVOR, DEMO, HOME)
        try:
            connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=30)
            connection.request("GET", "/api/events", headers={"X-Talvor-Token": server.token,
                                                              "Host": "127.0.0.1:%d" % server.port})
            response = connection.getresponse()
            self.assertTrue(response.readline().startswith(b"event: progress"))
            server.process.send_signal(signal.SIGINT)
            self.assertEqual(server.process.wait(timeout=10), 0)
            connection.close()
        finally:
            server.stop()


class OfflineInstallation(unittest.TestCase):
    """A mounted Windows drive with two profiles: the page chooses one."""

    @classmethod
    def setUpClass(cls):
        import lzma
        import os
        import tempfile
        cls.drive_dir = tempfile.mkdtemp(prefix="talvor-drive-")
        drive = os.path.join(cls.drive_dir, "drive")
        hives = os.path.join(os.environ["TALVOR_TESTDATA_DIR"], "hives")
        def unpack(name, target):
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with lzma.open(os.path.join(hives, name + ".xz")) as f, open(target, "wb") as out:
                out.write(f.read())
        unpack("SYSTEM", os.path.join(drive, "WINDOWS", "system32", "config", "SYSTEM"))
        for user in ("Alice", "Bob"):
            unpack("NTUSER.DAT", os.path.join(drive, "Documents and Settings", user, "NTUSER.DAT"))
        cls.server = Server(TALVOR, drive, HOME)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        import shutil
        shutil.rmtree(cls.drive_dir, ignore_errors=True)

    def test_profiles_are_offered_and_a_scan_takes_the_one_chosen(self):
        s = self.server
        _, state = s.get_json("/api/state")
        self.assertEqual(state["profiles"], ["Alice", "Bob"])
        s.scan(profile="Bob", modules=["run"])
        items = s.items()
        self.assertTrue(items)
        self.assertEqual({i["ref"]: i for i in items},
                         refs_of_cli_scan(s, "--user", "Bob", "--modules", "run"))
        _, state = s.get_json("/api/state")
        self.assertEqual(state["profile"], "Bob")
        self.assertTrue(any("SOFTWARE is missing" in line for line in state["warnings"]), state["warnings"])
        status, answer = s.post_json("/api/scan", {"profile": "Mallory"})
        self.assertEqual(status, 400)
        self.assertIn("unknown profile", answer["error"])


class LongScan(unittest.TestCase):
    def setUp(self):
        self.server = Server(TALVOR, DEMO, HOME, extra_reg=big_run_key(100000))

    def tearDown(self):
        self.server.stop()

    def test_second_job_is_busy_and_stop_ends_the_scan(self):
        s = self.server
        status, _ = s.post_json("/api/scan", {})
        self.assertEqual(status, 202)
        for path, body in [("/api/scan", {}), ("/api/repair", {"action": "fix", "refs": ["127cf423eb"]}),
                           ("/api/report", {})]:
            with self.subTest(path=path):
                status, answer = s.post_json(path, body)
                self.assertEqual(status, 409)
                self.assertTrue(answer["busy"])
                self.assertIn("busy", answer["error"])
        status, answer = s.get_json("/api/autoruns")
        self.assertEqual((status, answer["busy"]), (409, True))
        status, answer = s.post_json("/api/stop", {})
        self.assertEqual((status, answer), (200, {"stopping": True}))
        progress = s.wait_idle()
        self.assertTrue(progress["last"]["ok"])
        self.assertTrue(progress["last"]["stopped"])
        _, items = s.get_json("/api/items")
        self.assertTrue(items["stopped"])
        # Idle again: a new job is accepted.
        status, _ = s.post_json("/api/scan", {"modules": ["plugins"]})
        self.assertEqual(status, 202)
        self.assertFalse(s.wait_idle()["last"]["stopped"])

    def test_events_stream_reports_progress(self):
        s = self.server
        import http.client
        connection = http.client.HTTPConnection("127.0.0.1", s.port, timeout=60)
        connection.request("GET", "/api/events", headers={"X-Talvor-Token": s.token,
                                                          "Host": "127.0.0.1:%d" % s.port})
        response = connection.getresponse()
        self.assertEqual(response.status, 200)
        self.assertTrue(response.getheader("Content-Type").startswith("text/event-stream"))
        s.post_json("/api/scan", {"modules": ["run"]})
        events = []
        deadline = time.time() + 60
        while time.time() < deadline:
            line = response.readline().decode()
            if line.startswith("data: "):
                events.append(json.loads(line[6:]))
                if events[-1]["last"].get("job") == "scan" and not events[-1]["running"]:
                    break
        connection.close()
        self.assertTrue(any(e["running"] and e["text"] for e in events), events[:3])
        self.assertTrue(any(e["position"] > 0 for e in events))
        self.assertEqual(events[-1]["last"]["count"], len(s.items()))


if __name__ == "__main__":
    unittest.main(verbosity=2)
