# End-to-end tests of the shipped programs: one source file per behaviour,
# RUN lines calling the program, CHECK lines for its exact output.
import os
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
config.environment["PATH"] = os.pathsep.join(
    p for p in (bin_dir, tools, config.environment.get("PATH", os.environ.get("PATH", ""))) if p)

# Messages are English unless a test asks otherwise; the machine's locale never leaks in.
for name in ("LANG", "LC_ALL", "LC_MESSAGES"):
    config.environment.pop(name, None)
config.environment["LC_ALL"] = "C.UTF-8"
config.environment["ASAN_OPTIONS"] = params.get("asan_options", "detect_leaks=1")

config.substitutions.append(("%shadelint", os.path.join(bin_dir, "shadelint")))
config.substitutions.append(("%inputs", os.path.join(config.test_source_root, "Inputs")))
