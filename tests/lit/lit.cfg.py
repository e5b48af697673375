# End-to-end tests of the shipped programs: one source file per behaviour,
# RUN lines calling the program, CHECK lines for its exact output.
#
# One suite serves both systems. --param target=windows runs the Windows
# build under wine; tests state what they need with the features "posix" and
# "windows" (REQUIRES:/UNSUPPORTED:).
import os
import pwd
import lit.formats

config.name = "hxt4"
config.test_format = lit.formats.ShTest(execute_external=True)
config.suffixes = [".cg", ".cgfx", ".test"]
config.excludes = ["Inputs"]
config.test_source_root = os.path.dirname(__file__)

params = lit_config.params
config.test_exec_root = params.get("exec_root", config.test_source_root)
tools = params.get("llvm_tools", "/usr/lib/llvm-14/bin")
bin_dir = params.get("bin_dir", "")
target = params.get("target", "posix")
if target not in ("posix", "windows"):
    lit_config.fatal("target must be posix or windows, not %r" % target)
config.available_features.add(target)

# Messages are English unless a test asks otherwise; the machine's locale never leaks in.
for name in ("LANG", "LC_ALL", "LC_MESSAGES", "LC_CTYPE"):
    config.environment.pop(name, None)
config.environment["LC_ALL"] = "C.UTF-8"
config.environment["ASAN_OPTIONS"] = params.get("asan_options", "detect_leaks=1")

path = [bin_dir, tools]


def write_script(directory, name, text):
    script = os.path.join(directory, name)
    with open(script, "w") as out:
        out.write("#!/bin/sh\n" + text)
    os.chmod(script, 0o755)


if target == "windows":
    # wine's locale gives the programs their code page: C.UTF-8 is English
    # with code page 1252 (and UTF-8 file names on the Unix side); tests that
    # need code page 932 set LC_ALL=ja_JP.UTF-8 themselves.
    wine = params.get("wine", "wine")
    config.environment["WINEPREFIX"] = params["wineprefix"]
    config.environment["WINEDEBUG"] = "-all"
    # Stand-ins that go first on PATH: the test-only programs run under wine,
    # and FileCheck reads text whose lines end in CR-LF as Unix text.
    stand_ins = os.path.join(config.test_exec_root, "windows-bin")
    os.makedirs(stand_ins, exist_ok=True)
    write_script(stand_ins, "fatal-probe",
                 'exec %s "%s" "$@"\n' % (wine, os.path.join(bin_dir, "fatal-probe.exe")))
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
sed 's/\\r$//' ${input:+"$input"} | exec "%s" "$@"
""" % os.path.join(tools, "FileCheck"))
    path.insert(0, stand_ins)
    shadelint = "%s %s" % (wine, os.path.join(bin_dir, "shadelint.exe"))
    # Japanese console text: code page 932 (wine takes it from LC_CTYPE) with an
    # English user interface (from LC_MESSAGES), read back as UTF-8.
    ja_console = "env LC_ALL= LANG= LC_CTYPE=ja_JP.UTF-8 LC_MESSAGES=C"
    from_ja_console = "iconv -f CP932 -t UTF-8"
    config.substitutions.append(("%shadelint_exe", os.path.join(bin_dir, "shadelint.exe")))
    config.substitutions.append(("%wine", wine))
    # The TEMP directory of the prefix's user, where crash dumps go.
    config.substitutions.append(("%wintemp", os.path.join(
        params["wineprefix"], "drive_c", "users", pwd.getpwuid(os.getuid()).pw_name, "Temp")))
else:
    shadelint = os.path.join(bin_dir, "shadelint")
    # The console writes UTF-8 unchanged whatever the locale.
    ja_console = "env"
    from_ja_console = "cat"

config.environment["PATH"] = os.pathsep.join(
    p for p in path + [config.environment.get("PATH", os.environ.get("PATH", ""))] if p)
config.substitutions.append(("%shadelint", shadelint))
# Run a program whose console output holds Japanese text, and turn that output
# into UTF-8 for FileCheck: "%ja-console PROGRAM | %from-ja-console | FileCheck".
config.substitutions.append(("%ja-console", ja_console))
config.substitutions.append(("%from-ja-console", from_ja_console))
config.substitutions.append(("%inputs", os.path.join(config.test_source_root, "Inputs")))
