#!/usr/bin/env python3
"""The set-up scripts, each in a copy of scripts/ in a tree of its own: `make
run`'s set-up asks for no kit, a fetch that cannot reach the network says so,
and the dev tree is configured only when it has to be.

apt reads a configuration of the test's own (APT_CONFIG) that sends every
download to a local port where nothing listens: the fetch fails as it does
without the network, whether or not this machine has one, and without root.

usage: setup_test.py"""
import os
import pathlib
import shutil
import socket
import subprocess
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]


class TreeTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = pathlib.Path(folder.name)
        self.tree = self.folder / "tree"
        shutil.copytree(ROOT / "scripts", self.tree / "scripts")

    def run_script(self, arguments, environment=None):
        return subprocess.run(["bash"] + arguments, cwd=self.tree, env=environment or os.environ,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              timeout=300)


class OfflineTest(TreeTest):
    def setUp(self):
        super().setUp()
        # Bound but not listening: every connection is refused.
        self.closed = socket.socket()
        self.addCleanup(self.closed.close)
        self.closed.bind(("127.0.0.1", 0))
        port = self.closed.getsockname()[1]
        parts = self.folder / "apt.conf.d"
        parts.mkdir()
        configuration = self.folder / "apt.conf"
        configuration.write_text(
            'Dir::Etc::Parts "%s";\nDir::Etc::Main "/dev/null";\n'
            'Acquire::http::Proxy "http://127.0.0.1:%d";\n'
            'Acquire::https::Proxy "http://127.0.0.1:%d";\n'
            'Acquire::Retries "0";\n' % (parts, port, port))
        self.environment = dict(os.environ, APT_CONFIG=str(configuration))
        for name in ("http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY"):
            self.environment.pop(name, None)

    def test_fetching_the_kit_without_the_network_says_so(self):
        done = self.run_script(["scripts/setup-mojoshader.sh"], self.environment)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("setup: cannot reach the network: apt-get update could not download",
                      done.stderr)
        self.assertIn("Connection refused", done.stderr)
        self.assertNotIn("is not in Debian's", done.stderr)
        self.assertFalse((self.tree / "build/deps/mojoshader").exists())

    # make check has installed every package: make run's set-up then has
    # nothing to do, and fetches no kit.
    def test_the_checker_set_up_fetches_no_kit(self):
        done = self.run_script(["scripts/setup.sh", "--checker"], self.environment)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout + done.stderr, "")
        self.assertFalse((self.tree / "build").exists())


PRESETS = """{
  "version": 6,
  "configurePresets": [
    {"name": "t", "generator": "Ninja", "binaryDir": "${sourceDir}/build/${presetName}"}
  ]
}
"""


class ConfigureTest(TreeTest):
    def setUp(self):
        super().setUp()
        # Each configure adds a line to build/t/runs.
        (self.tree / "CMakeLists.txt").write_text(
            "cmake_minimum_required(VERSION 3.25)\nproject(t LANGUAGES NONE)\n"
            "file(APPEND ${CMAKE_BINARY_DIR}/runs \"run\\n\")\n")
        (self.tree / "CMakePresets.json").write_text(PRESETS)
        self.cache = self.tree / "build/t/CMakeCache.txt"

    def configure(self, *settings):
        done = self.run_script(["scripts/configure.sh", "t"] + list(settings))
        self.assertEqual(done.returncode, 0, done.stderr)
        return len((self.tree / "build/t/runs").read_text().splitlines())

    def test_configures_only_when_needed(self):
        self.assertEqual(self.configure("-DA=1", "-DFLAGS=-g -O0", "-DEMPTY="), 1)
        self.assertIn("FLAGS:UNINITIALIZED=-g -O0", self.cache.read_text())
        # The same settings, or fewer: nothing to do.
        self.assertEqual(self.configure("-DA=1", "-DFLAGS=-g -O0", "-DEMPTY="), 1)
        self.assertEqual(self.configure("-DA=1"), 1)
        # A changed setting, a new one, a changed preset file, a tree without
        # its build file: each configures again, once.
        self.assertEqual(self.configure("-DA=2"), 2)
        self.assertIn("A:UNINITIALIZED=2", self.cache.read_text())
        self.assertEqual(self.configure("-DA=2", "-DB=x"), 3)
        presets = self.tree / "CMakePresets.json"
        # Both in the past, the preset file the newer.
        earlier = presets.stat().st_mtime_ns - 10 * 10**9
        os.utime(self.tree / "build/t/configured", ns=(earlier, earlier))
        os.utime(presets, ns=(earlier + 10**9, earlier + 10**9))
        self.assertEqual(self.configure("-DA=2"), 4)
        self.assertEqual(self.configure("-DA=2"), 4)
        (self.tree / "build/t/build.ninja").unlink()
        self.assertEqual(self.configure("-DA=2"), 5)
        self.assertEqual(self.configure("-DA=2"), 5)


if __name__ == "__main__":
    unittest.main()
