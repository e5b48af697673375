#!/usr/bin/env python3
"""`make run`'s script: with a shader it ends with the check's own exit code,
so that scripts can use it; without one it shows every example and ends
with 0; its own errors end it with 125.

usage: run_examples_test.py SHADELINT"""
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SCRIPT = ROOT / "scripts" / "run-examples.sh"
SHADELINT = None

# (shader, PROFILE, ENTRY, options, the exit code the check gives)
CASES = [
    ("examples/lit_fp.cg", "", "", [], 0),
    ("examples/draft_fp.cg", "", "main", ["-Iexamples", "-DTINT_SCALE=2"], 1),
    ("three-errors.cg", "orv_fp_hxt4", "", [], 3),
    # A bad command line.
    ("examples/lit_vp.cg", "", "", ["-Wsuppress=D5202"], 1),
]

THREE_ERRORS = """\
float4 main() : COLOR {
  float a = first;
  float b = second;
  float c = third;
  return float4(a, b, c, 1.0);
}
"""


class RunExamplesTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        pathlib.Path(self.folder.name, "three-errors.cg").write_text(THREE_ERRORS)
        self.environment = dict(os.environ, SHADELINT=SHADELINT, LC_ALL="C.UTF-8")
        self.environment.pop("LANG", None)

    def run_in(self, folder, arguments):
        return subprocess.run(arguments, cwd=folder, env=self.environment,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def test_ends_with_the_check_exit_code(self):
        for shader, profile, entry, options, expected in CASES:
            with self.subTest(shader=shader, options=options):
                folder = ROOT if shader.startswith("examples/") else self.folder.name
                named = profile or ("orv_vp_hxt4" if shader.endswith("_vp.cg") else "orv_fp_hxt4")
                direct = self.run_in(folder, [SHADELINT, "-profile", named]
                                     + (["-entry", entry] if entry else []) + options + [shader])
                self.assertEqual(direct.returncode, expected, direct.stdout)
                shown = self.run_in(folder, ["bash", str(SCRIPT), shader, profile, entry] + options)
                self.assertEqual(shown.returncode, expected, shown.stdout)
                self.assertIn("[exit code %d]" % expected, shown.stdout)

    def test_own_errors_end_with_125_before_any_check(self):
        unbuilt = dict(self.environment, SHADELINT=os.path.join(self.folder.name, "none"))
        cases = [
            (["no-such.cg"], self.environment, "no shader file no-such.cg"),
            (["three-errors.cg"], self.environment, "give PROFILE="),
            (["examples/lit_fp.cg"], unbuilt, "is not built"),
            ([], unbuilt, "is not built"),
        ]
        for arguments, environment, message in cases:
            with self.subTest(arguments=arguments):
                folder = ROOT if arguments and arguments[0].startswith("examples/") else self.folder.name
                shown = subprocess.run(["bash", str(SCRIPT)] + arguments, cwd=folder, env=environment,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                self.assertEqual(shown.returncode, 125, shown.stderr)
                self.assertIn("run-examples: ", shown.stderr)
                self.assertIn(message, shown.stderr)
                self.assertNotIn("[exit code", shown.stdout)

    def test_without_a_shader_shows_every_example_and_ends_with_0(self):
        shown = self.run_in(self.folder.name, ["bash", str(SCRIPT)])
        self.assertEqual(shown.returncode, 0, shown.stdout)
        # draft_fp.cg is shown with its error: the run's own code stays 0.
        self.assertIn("[exit code 1]", shown.stdout)
        for example in sorted(ROOT.glob("examples/*.cg")):
            self.assertIn("examples/%s\n" % example.name, shown.stdout)


if __name__ == "__main__":
    SHADELINT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
