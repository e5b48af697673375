"""Kills the engine while the plug-in's child works, and fails when a child
outlives it.

usage: kill_engine.py MARK CHILD OUTPUT COMMAND...

Runs COMMAND (plughost compiling a shader; its output goes to OUTPUT), waits
until the plug-in's child CHILD (shadeprep or shadelint, whose command line
holds MARK, the test's own folder) runs, and kills COMMAND's process as a
crash would (SIGKILL). Then it looks for the plug-in's children until none is
left, for at most a few seconds (far less than the child would run on its
own), and prints what it saw."""
import os
import signal
import subprocess
import sys
import time

CHILDREN = ("shadeprep", "shadeprep.exe", "shadelint", "shadelint.exe")
# Generous bounds on a loaded machine, never waited out when all is well; the
# children the test kills would run for longer than VANISH_SECONDS of
# processor time on their own.
APPEAR_SECONDS = 300
VANISH_SECONDS = 10


def children(mark, engine, wanted=CHILDREN):
    """Process ids of the plug-in's children: their program is one of
    `wanted` (under wine a Windows path) and their command line holds MARK."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == engine:
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as stream:
                words = stream.read().decode("utf-8", "replace").split("\0")
            with open("/proc/%s/stat" % entry) as stream:
                state = stream.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if state == "Z":
            continue
        line = " ".join(words).replace("\\", "/")
        names = [word.replace("\\", "/").rsplit("/", 1)[-1].lower() for word in words[:2]]
        if mark in line and any(name in wanted for name in names):
            found.append(int(entry))
    return found


def main():
    mark = os.path.realpath(sys.argv[1])
    wanted = (sys.argv[2], sys.argv[2] + ".exe")
    with open(sys.argv[3], "wb") as output:
        engine = subprocess.Popen(sys.argv[4:], stdout=output, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + APPEAR_SECONDS
    seen = []
    while not seen and engine.poll() is None and time.monotonic() < deadline:
        seen = children(mark, engine.pid, wanted)
        time.sleep(0.05)
    if not seen:
        print("no %s of the plug-in was seen running" % sys.argv[2])
        engine.kill()
        engine.wait()
        return 1
    print("child seen running")
    engine.send_signal(signal.SIGKILL)
    engine.wait()
    print("engine killed")
    deadline = time.monotonic() + VANISH_SECONDS
    left = children(mark, engine.pid)
    while left and time.monotonic() < deadline:
        time.sleep(0.1)
        left = children(mark, engine.pid)
    print("children left: %d" % len(left))
    for pid in left:
        os.kill(pid, signal.SIGKILL)
    return 1 if left else 0


if __name__ == "__main__":
    sys.exit(main())
