# End-to-end tests of the shipped programs: one source file per behaviour,
# RUN lines calling the program, CHECK lines for its exact output.
#
# One suite serves both systems. --param target=windows runs the Windows
# build under wine; tests state what they need with the features "posix" and
# "windows" (REQUIRES:/UNSUPPORTED:).
import os
import shlex
import shutil

import lit.formats

config.name = "hxt4"
config.test_format = lit.formats.ShTest(execute_external=True)
config.suffixes = [".cg", ".cgfx", ".test", ".ir"]
config.excludes = ["Inputs"]
config.test_source_root = os.path.dirname(__file__)

params = lit_config.params
target = params.get("target", "posix")
if target not in ("posix", "windows"):
    lit_config.fatal("target must be posix or windows, not %r" % target)
config.available_features.add(target)
# The programs of the dev build (windows-x64 for target=windows) unless
# --param bin_dir names another; set among the parameters, where the folders'
# own configurations read it. What a run writes (Output/ folders,
# .lit_test_times.txt, the stand-ins below) goes into that build's tree,
# never into the sources.
source_tree = os.path.dirname(os.path.dirname(config.test_source_root))
preset = "windows-x64" if target == "windows" else "dev"
bin_dir = os.path.abspath(params.get("bin_dir", os.path.join(source_tree, "build", preset, "bin")))
params["bin_dir"] = bin_dir
config.test_exec_root = os.path.abspath(
    params.get("exec_root", os.path.join(os.path.dirname(bin_dir), "tests", "lit")))
tools = params.get("llvm_tools", "/usr/lib/llvm-14/bin")

# Messages are English unless a test asks otherwise; the machine's locale never leaks in.
for name in ("LANG", "LC_ALL", "LC_MESSAGES", "LC_CTYPE"):
    config.environment.pop(name, None)
config.environment["LC_ALL"] = "C.UTF-8"
config.environment["ASAN_OPTIONS"] = params.get("asan_options", "detect_leaks=1")

path = [bin_dir, tools]


def write_script(directory, name, text):
    # Every folder's lit run writes the same scripts while others may be
    # running them: replace each whole, never truncate it in place.
    script = os.path.join(directory, name)
    scratch = "%s.%d" % (script, os.getpid())
    with open(scratch, "w") as out:
        out.write("#!/bin/sh\n" + text)
    os.chmod(scratch, 0o755)
    os.replace(scratch, script)


if target == "windows":
    # wine's locale gives the programs their ANSI code page: C.UTF-8 is an
    # English Windows with code page 1252 (and UTF-8 file names on the Unix
    # side); %ja-console gives code page 932.
    wine = params.get("wine", "wine")
    config.environment["WINEPREFIX"] = params.get(
        "wineprefix", os.path.join(os.path.dirname(bin_dir), "wineprefix"))
    config.environment["WINEDEBUG"] = "-all"
    # Stand-ins that go first on PATH: the test-only program runs under wine,
    # FileCheck reads text whose lines end in CR-LF as Unix text, and console
    # text in the two code pages becomes UTF-8. Lines that wine writes itself
    # to a program's streams (WINEDEBUG silences only its debug channels; a
    # process that ends while its connection to the server is torn down can
    # print "wine client error:..." at random) are no output of the program:
    # FileCheck and the console filters never see them.
    no_wine_lines = ("sed -e 's/\\r$//' -e '/^wine client error:/d' -e '/^wine: /d'"
                     " -e '/^[0-9a-f]\\{4\\}:\\(err\\|fixme\\|warn\\|trace\\):/d'")
    stand_ins = os.path.join(config.test_exec_root, "windows-bin")
    os.makedirs(stand_ins, exist_ok=True)
    # wine finds the prefix's server in a folder under TMPDIR. lit gives each
    # test a TMPDIR of its own after this file is read, and a program that
    # runs with it starts a second server of its own, which ends whenever no
    # program is left on it; one that starts as it ends is ended with it, exit
    # code 0 and no output. So wine always runs with the TMPDIR of whoever
    # started lit (ctest, whose fixture keeps one server for the whole run),
    # whatever a test sets; the programs take their temporary folder from TMP
    # (see fatal-probe below), never from TMPDIR.
    real_wine = shutil.which(wine) or wine
    server_tmpdir = os.environ.get("TMPDIR")
    write_script(stand_ins, "wine", "%s\nexec %s \"$@\"\n" % (
        "export TMPDIR=%s" % shlex.quote(server_tmpdir) if server_tmpdir else "unset TMPDIR",
        shlex.quote(real_wine)))
    wine = os.path.join(stand_ins, "wine")
    params["wine"] = wine
    # The programs run through "under-wine": where their error stream goes
    # apart from their output (the tests that want it empty), wine's lines
    # are dropped from it; where the two are one, FileCheck drops them. A run
    # that fails keeps them: when wine itself could not start the program or
    # lost it (a broken connection to its server, a missing library), they are
    # all that says so, and the test would otherwise show only a program that
    # printed nothing. FileCheck still drops them from what it checks.
    write_script(stand_ins, "under-wine", """\
if [ /dev/fd/1 -ef /dev/fd/2 ]; then
  exec %s "$@"
fi
errors=$(mktemp /tmp/under-wine.XXXXXX) || exit 125
%s "$@" 2> "$errors"
status=$?
if [ "$status" -eq 0 ]; then
  sed -e '/^wine client error:/d' -e '/^wine: /d' \\
    -e '/^[0-9a-f]\\{4\\}:\\(err\\|fixme\\|warn\\|trace\\):/d' "$errors" >&2
else
  cat "$errors" >&2
fi
rm -f "$errors"
exit $status
""" % (wine, wine))
    # The TMPDIR a test runs with (lit gives each its own) becomes the
    # program's TMP, which wine only takes from cmd.
    probe = os.path.join(bin_dir, "fatal-probe.exe")
    write_script(stand_ins, "fatal-probe", """\
if [ -n "$TMPDIR" ]; then
  exec under-wine cmd /c "set TMP=Z:$TMPDIR&& Z:%s $*"
fi
exec under-wine "%s" "$@"
""" % (probe, probe))
    write_script(stand_ins, "FileCheck", """\
input=
n=$#
while [ "$n" -gt 0 ]; do
  argument=$1; shift; n=$((n - 1))
  case $argument in
    --input-file=*|-input-file=*) input=${argument#*=} ;;
    --input-file|-input-file) input=$1; shift; n=$((n - 1)) ;;
    *) set -- "$@" "$argument" ;;
  esac
done
%s ${input:+"$input"} | exec "%s" "$@"
""" % (no_wine_lines, os.path.join(tools, "FileCheck")))
    write_script(stand_ins, "from-console", "iconv -f CP1252 -t UTF-8 | %s\n" % no_wine_lines)
    write_script(stand_ins, "from-ja-console", "iconv -f CP932 -t UTF-8 | %s\n" % no_wine_lines)
    path.insert(0, stand_ins)
    shadelint = "under-wine %s" % os.path.join(bin_dir, "shadelint.exe")
    ir_dump = "%s %s" % (wine, os.path.join(bin_dir, "ir-dump.exe"))
    # wine takes the code page from LC_CTYPE and the user's language from
    # LC_MESSAGES: Japanese text, English user interface.
    ja_console = "env LC_ALL= LANG= LC_CTYPE=ja_JP.UTF-8 LC_MESSAGES=C"
    from_console = "from-console"
    from_ja_console = "from-ja-console"
    # For the Windows-only tests: the programs themselves and wine.
    config.substitutions.append(("%shadelint_exe", os.path.join(bin_dir, "shadelint.exe")))
    config.substitutions.append(("%fatal-probe_exe", os.path.join(bin_dir, "fatal-probe.exe")))
    config.substitutions.append(("%wine", wine))
else:
    shadelint = os.path.join(bin_dir, "shadelint")
    ir_dump = os.path.join(bin_dir, "ir-dump")
    # The console writes UTF-8 unchanged whatever the locale.
    ja_console = "env"
    from_ja_console = "cat"
    from_console = "cat"

config.environment["PATH"] = os.pathsep.join(
    p for p in path + [config.environment.get("PATH", os.environ.get("PATH", ""))] if p)
config.substitutions.append(("%shadelint", shadelint))
# The test-only IR printer: the checker's options, then the module on stdout.
config.substitutions.append(("%ir-dump", ir_dump))
# Console text as UTF-8 with LF line ends, whatever the system wrote
# ("PROGRAM | %from-console | grep ..."), and the same for Japanese text:
# "%ja-console PROGRAM | %from-ja-console | FileCheck ...".
config.substitutions.append(("%from-console", from_console))
config.substitutions.append(("%ja-console", ja_console))
config.substitutions.append(("%from-ja-console", from_ja_console))
config.substitutions.append(("%inputs", os.path.join(config.test_source_root, "Inputs")))
# The check prefix for what a crash dump holds: a text report on POSIX, a
# minidump on Windows.
config.substitutions.append(("%dump-kind", "WINDOWS-DUMP" if target == "windows" else "POSIX-DUMP"))
