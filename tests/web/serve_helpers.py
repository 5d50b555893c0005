"""Starts `talvor serve` on a copy of a machine and talks to it over HTTP.

Each server gets its own machine copy and its own engine folder (a copy of
the build's, so its repair log starts empty)."""
import http.client
import json
import os
import re
import shutil
import subprocess
import tempfile
import time

START_TIMEOUT = 20


class Server:
    def __init__(self, talvor, machine, home, extra_reg=None):
        self.talvor = talvor
        self.dir = tempfile.mkdtemp(prefix="talvor-serve-")
        self.machine = os.path.join(self.dir, "machine")
        shutil.copytree(machine, self.machine, symlinks=True)
        if extra_reg:
            with open(os.path.join(self.machine, "registry", "zz-extra.reg"), "w", newline="") as f:
                f.write(extra_reg)
        self.home = os.path.join(self.dir, "home")
        shutil.copytree(home, self.home, symlinks=True,
                        ignore=shutil.ignore_patterns("Kovo.log"))
        self.env = dict(os.environ, TALVOR_HOME=self.home)
        self.env.pop("TALVOR_MACHINE", None)
        self.process = subprocess.Popen(
            [talvor, "serve", "--machine", self.machine, "--port", "0"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env, text=True)
        line = self._read_line()
        match = re.search(r"http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64})", line)
        if not match:
            self.stop()
            raise RuntimeError("talvor serve printed no address: " + repr(line))
        self.port = int(match.group(1))
        self.token = match.group(2)
        self.url = match.group(0)
        self.origin = "http://127.0.0.1:%d" % self.port

    def _read_line(self):
        deadline = time.time() + START_TIMEOUT
        import select
        while time.time() < deadline:
            ready, _, _ = select.select([self.process.stdout], [], [], 0.2)
            if ready:
                return self.process.stdout.readline()
            if self.process.poll() is not None:
                return self.process.stderr.read()
        return ""

    def request(self, method, path, body=None, headers=None, auth=True, content_type="application/json"):
        """(status, headers dict with lower-case names, body bytes)."""
        sent = {"Host": "127.0.0.1:%d" % self.port}
        if auth:
            sent["X-Talvor-Token"] = self.token
        data = None
        if body is not None:
            data = body if isinstance(body, (bytes, str)) else json.dumps(body)
            if content_type:
                sent["Content-Type"] = content_type
        sent.update(headers or {})
        sent = {k: v for k, v in sent.items() if v is not None}
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            connection.request(method, path, body=data, headers=sent)
            response = connection.getresponse()
            return response.status, {k.lower(): v for k, v in response.getheaders()}, response.read()
        finally:
            connection.close()

    def get_json(self, path):
        status, _, body = self.request("GET", path)
        return status, json.loads(body)

    def post_json(self, path, body):
        status, _, answer = self.request("POST", path, body=body)
        return status, json.loads(answer)

    def wait_idle(self, timeout=120):
        deadline = time.time() + timeout
        while time.time() < deadline:
            _, progress = self.get_json("/api/progress")
            if not progress["running"]:
                return progress
            time.sleep(0.05)
        raise AssertionError("the server's job did not end within %d s" % timeout)

    def scan(self, **body):
        status, answer = self.post_json("/api/scan", body)
        assert status == 202, (status, answer)
        return self.wait_idle()

    def items(self):
        _, answer = self.get_json("/api/items")
        return [item for group in answer["groups"] for item in group["items"]]

    def cli(self, *args):
        """talvor ARGS on the same machine copy and engine folder: stdout bytes."""
        return subprocess.run([self.talvor] + list(args), env=self.env, check=True,
                              stdout=subprocess.PIPE, timeout=120).stdout

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for stream in (self.process.stdout, self.process.stderr):
            if stream:
                stream.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def big_run_key(count):
    """A .reg file with `count` values under HKLM Run: a scan that takes long."""
    lines = ["Windows Registry Editor Version 5.00", "",
             r"[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Run]"]
    lines += [r'"Entry%05d"="C:\\Program Files\\Big\\tool%05d.exe"' % (i, i) for i in range(count)]
    return "\r\n".join(lines) + "\r\n"
