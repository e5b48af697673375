#!/usr/bin/env python3
"""Runs the layering check over small trees, one include per case."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check_layering.py"

# (file, the header it includes, whether the check must refuse it)
CASES = [
    # The one order.
    ("shadelint/diagnostics/A.cpp", "support/Arena.h", False),
    ("shadelint/support/A.cpp", "diagnostics/SourceManager.h", True),
    ("shadelint/target/A.h", "preprocessor/Token.h", True),
    ("shadelint/driver/A.cpp", "passes/PassControl.h", False),
    ("shadelint/ast/A.cpp", "sema/Scope.h", True),
    ("shadelint/parse/A.cpp", "sema/Actions.h", False),
    ("shadelint/irgen/A.cpp", "sema/Types.h", False),
    ("shadelint/ir/A.def", "ast/Node.h", True),
    # passes sees only ir and below.
    ("shadelint/passes/A.cpp", "ir/Module.h", False),
    ("shadelint/passes/A.cpp", "ast/Node.h", True),
    ("shadelint/passes/A.cpp", "irgen/Lower.h", True),
    # irgen never includes parse, though parse comes first.
    ("shadelint/irgen/A.cpp", "parse/Parser.h", True),
    # The other deliverables share nothing with the checker.
    ("shadeplug/plugin/A.cpp", "preprocessor/Preprocessor.h", True),
    ("shadeplug/plugin/A.cpp", "support/Arena.h", True),
    ("shadeplug/plugin/A.cpp", "ir/Module.h", True),
    ("iapdialog/A.cpp", "support/Arena.h", True),
    ("iapdialog/A.cpp", "shadeplug/Plugin.h", True),
    ("edbridge/A.cpp", "iapdialog/Dialog.h", True),
    ("edbridge/A.cpp", "edbridge/Bridge.h", False),
    ("edbridge/A.cpp", "platform/Process.h", False),
    # The platform layer includes only the text codec of the checker.
    ("platform/posix/A.cpp", "support/TextConversion.h", False),
    ("platform/posix/A.cpp", "support/Allocator.h", True),
    ("platform/win32/A.cpp", "shadeplug/Plugin.h", True),
]


class LayeringCheck(unittest.TestCase):
    def run_over(self, file, header):
        with tempfile.TemporaryDirectory() as root:
            path = pathlib.Path(root) / file
            path.parent.mkdir(parents=True)
            path.write_text(f'#include "{header}"\n', encoding="utf-8")
            return subprocess.run([sys.executable, str(SCRIPT), root], capture_output=True,
                                  text=True)

    def test_each_rule(self):
        for file, header, refused in CASES:
            with self.subTest(file=file, header=header):
                result = self.run_over(file, header)
                self.assertEqual(result.returncode, 1 if refused else 0, result.stdout)
                if refused:
                    self.assertIn(f"{file}:1:", result.stdout)
                    self.assertIn(header, result.stdout)
                else:
                    self.assertEqual(result.stdout, "")


if __name__ == "__main__":
    unittest.main()
