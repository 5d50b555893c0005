#!/usr/bin/env python3
"""The CLI on a terminal (a pseudo-terminal): the progress bar is drawn and
taken off the screen after the scan, report draws it too, the first Ctrl-C
says once that the scan stops after this stage, a second one ends the program
at once with 130.

    terminal_test.py TALVOR DEMO_MACHINE
"""
import os
import pty
import re
import select
import shutil
import signal
import sys
import tempfile
import time

talvor, demo = sys.argv[1], sys.argv[2]
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def run_on_terminal(args, on_output=None, timeout=60):
    """Runs talvor ARGS with stdout and stderr on a new pseudo-terminal; returns
    (exit code, everything written). on_output(new text, write) may write to
    the terminal's input, as a user types; it is called until it answers True."""
    pid, master = pty.fork()
    if pid == 0:
        os.execv(talvor, [talvor] + args)
    chunks = []
    deadline = time.time() + timeout
    while time.time() < deadline:
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            chunks.append(chunk)
            if on_output and on_output(chunk.decode("utf-8", "replace"), lambda data: os.write(master, data)):
                on_output = None
    else:
        os.kill(pid, signal.SIGKILL)
        fail("talvor %s did not end within %d s" % (" ".join(args), timeout))
    _, status = os.waitpid(pid, 0)
    os.close(master)
    code = os.waitstatus_to_exitcode(status)
    return code, b"".join(chunks).decode("utf-8", "replace")


def screen(text):
    """The lines a terminal shows after the text: carriage return, erase to the
    end of the line and line feeds (the terminal turns LF into CR LF)."""
    lines = []
    for raw in text.split("\n"):
        line = ""
        for segment in raw.split("\r"):
            col = 0
            parts = segment.split("\x1b[K")
            for j, part in enumerate(parts):
                line = line[:col] + part + line[col + len(part):]
                col += len(part)
                if j < len(parts) - 1:
                    line = line[:col]
        lines.append(line)
    return lines


BAR = re.compile(r"\[[#.]{30}\] +\d+%")

# A scan draws the bar while it runs and leaves none of it on the screen.
code, out = run_on_terminal(["scan", "--machine", demo, "--modules", "run"])
if code != 0:
    fail("scan on a terminal exited %d: %s" % (code, out))
if not BAR.search(out):
    fail("no progress bar was drawn: %r" % out)
shown = screen(out)
if any(BAR.search(line) for line in shown):
    fail("the progress bar stays on the screen: %r" % [l for l in shown if BAR.search(l)])
if not any(line.startswith("REF ") for line in shown):
    fail("the listing is not on the screen: %r" % shown)

# report draws it too, and takes it away.
code, out = run_on_terminal(["report", "--machine", demo, "--modules", "run", "--sections", "none"])
if code != 0:
    fail("report on a terminal exited %d: %s" % (code, out))
if not BAR.search(out):
    fail("report drew no progress bar: %r" % out)
if any(BAR.search(line) for line in screen(out)):
    fail("report leaves the progress bar on the screen")

# A machine whose startup stage takes a while: many Run values.
work = tempfile.mkdtemp()
try:
    slow = os.path.join(work, "slow")
    shutil.copytree(demo, slow)
    with open(os.path.join(slow, "registry", "90-slow.reg"), "w") as reg:
        reg.write("Windows Registry Editor Version 5.00\n\n"
                  "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\n")
        for i in range(30000):
            reg.write('"Slow%05d"="C:\\\\evil\\\\evil%d.exe /n"\n' % (i, i))

    def interrupt(times):
        def on_output(text, write):
            # Ctrl-C once the first stage is under way.
            if not BAR.search(text):
                return False
            for _ in range(times):
                write(b"\x03")
                time.sleep(0.05)
            return True
        return on_output

    stopping = "stopping after this stage"
    # One Ctrl-C: one notice, the first stage's items, then 130.
    code, out = run_on_terminal(["scan", "--machine", slow], interrupt(1))
    if code != 130:
        fail("a scan stopped with Ctrl-C exited %d, not 130" % code)
    if out.count(stopping) != 1:
        fail("the notice '%s' was shown %d times" % (stopping, out.count(stopping)))
    if "scan stopped by the user" not in out:
        fail("no line says the scan was stopped")
    if "Slow29999" not in out:
        fail("the items of the stage that ran are not listed")
    steps = [int(s) for s in re.findall(r"\] +(\d+)%", out)]
    if steps and max(steps) > 7:
        fail("the scan went on after the stage: steps %s" % steps)
    if any(BAR.search(line) for line in screen(out)):
        fail("the progress bar stays on the screen after the stop")

    # Two Ctrl-C: the program ends at once, before any listing.
    started = time.time()
    code, out = run_on_terminal(["scan", "--machine", slow], interrupt(2))
    if code != 130:
        fail("a second Ctrl-C gave exit %d, not 130" % code)
    if "Slow29999" in out or "REF " in out:
        fail("after a second Ctrl-C the scan still listed its items")
    if out.count(stopping) != 1:
        fail("the notice was shown %d times" % out.count(stopping))
finally:
    shutil.rmtree(work)

if failures:
    print("%d check(s) failed" % len(failures))
    sys.exit(1)
print("all terminal checks passed")
