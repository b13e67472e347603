#!/usr/bin/env python3
"""Code built for one instruction set stays in its kernel set. Run by CTest (tests/kernel_isolation).

The NN stages' AVX2 and AVX-512 sets are each compiled in their own file
(codec/nn/nn_kernels_<set>.cpp) for their instruction set. Anything such a file emits with
external linkage (an inline function or template of a shared header, a library template) is
one copy among several that the linker picks from: were it the set's copy, every caller would
run the set's instructions, on any processor. So:

  check_kernel_sets.py objects NM OBJECT...
      Each OBJECT is a kernel set's object file (named nn_kernels_<set>.cpp.o or .obj). Fails on
      any defined global or weak symbol other than the set's own entry (Create<Set>NNStage),
      and on an object that does not define its entry (not a set's object at all).

  check_kernel_sets.py image OBJDUMP IMAGE
      IMAGE is an unstripped Windows library (PE symbol tables group each object's symbols
      after its .file record). Fails on any function that runs AVX or AVX-512 instructions
      outside a kernel set's file, on one inside it that is not local to it (other than the
      set's entry), on one that uses instructions its set does not have, and when a set's
      file or its instructions are not found at all (a stripped image, say).

Prints each finding and exits 1 when there is one; 0 otherwise.
"""
import os
import re
import subprocess
import sys

# The kernel sets by file: the one name each may give the program, and the instruction
# families its code may use.
SETS = {
    "avx2": {"entry": "CreateAvx2NNStage", "allows": {"avx"}},
    "avx512": {"entry": "CreateAvx512NNStage", "allows": {"avx", "avx512"}},
}
SET_FILE = re.compile(r"nn_kernels_(\w+?)\.cpp(?:\.o|\.obj)?$")
# What the compiler itself adds to position-independent objects: the program counter thunks of
# 32-bit code (one load and a return, the same bytes whatever the target) and the pointer to
# the exception-handling personality routine (data), weak and hidden.
COMPILER_HELPERS = re.compile(r"^(__x86\.get_pc_thunk\.[a-z]{2}|DW\.ref\.__gxx_personality_v0)$")


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def is_entry(mangled, entry):
    """Whether a mangled name is the function (template) `entry` at global scope."""
    return re.match(r"^_*Z%d%s" % (len(entry), entry), mangled) is not None


def set_of(path):
    match = SET_FILE.search(os.path.basename(path))
    return match.group(1) if match else None


def check_objects(nm, arguments):
    # CTest passes a generated list of objects as one argument, separated by semicolons.
    objects = [path for argument in arguments for path in argument.split(";") if path]
    problems = []
    if not objects:
        problems.append("no kernel set's object given")
    for obj in objects:
        kernel_set = set_of(obj)
        if kernel_set not in SETS:
            problems.append(f"{obj}: not a known kernel set's object")
            continue
        entry = SETS[kernel_set]["entry"]
        found_entry = False
        for line in run(nm, "--defined-only", "-g", obj).splitlines():
            fields = line.split()
            if len(fields) < 3:
                continue
            kind, name = fields[1], fields[2]
            if is_entry(name, entry):
                found_entry = True
            elif not COMPILER_HELPERS.match(name):
                problems.append(f"{os.path.basename(obj)}: {kind} {name} has external linkage "
                                f"(only {entry} may)")
        if not found_entry:
            problems.append(f"{obj}: does not define {entry}")
    given = {set_of(obj) for obj in objects}
    for kernel_set in SETS:
        if kernel_set not in given:
            problems.append(f"the {kernel_set} set's object (nn_kernels_{kernel_set}.cpp) was not given")
    return problems


SYMBOL = re.compile(r"^\[\s*\d+\]\(sec\s+(-?\d+)\)\(fl 0x[0-9a-f]+\)\(ty\s+([0-9a-f]+)\)\(scl\s+(\d+)\) "
                    r"\(nx \d+\) 0x([0-9a-f]+) (.*)$")
SECTION = re.compile(r"^\s*(\d+) (\S+)\s+[0-9a-f]+\s+([0-9a-f]+)\s")
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+([a-z][a-z0-9.]*)\s*(.*)$")
STORAGE_EXTERNAL = "2"
STORAGE_FILE = "103"
TYPE_FUNCTION = "20"


def family(mnemonic, operands):
    """'avx512' for EVEX code (512-bit or mask registers, the upper sixteen vector registers,
    masking or broadcast), 'avx' for other VEX code, None for anything else."""
    if re.search(r"%zmm|%k[0-7]\b|%[xy]mm(1[6-9]|2[0-9]|3[01])\b|\{", operands):
        return "avx512"
    if "%ymm" in operands or (mnemonic.startswith("v") and mnemonic not in ("verr", "verw")):
        return "avx"
    return None


def check_image(objdump, image):
    problems = []
    vma = {}
    for line in run(objdump, "-h", image).splitlines():
        match = SECTION.match(line)
        if match:
            vma[int(match.group(1)) + 1] = int(match.group(3), 16)
    # Functions by start address: (name, file, external).
    functions = {}
    current_file = None
    files = set()
    for line in run(objdump, "-t", image).splitlines():
        match = SYMBOL.match(line)
        if not match:
            continue
        section, kind, storage, value, name = match.groups()
        if storage == STORAGE_FILE:
            current_file = name.strip()
            files.add(current_file)
        elif kind == TYPE_FUNCTION and int(section) in vma:
            address = vma[int(section)] + int(value, 16)
            functions.setdefault(address, (name, current_file, storage == STORAGE_EXTERNAL))
    for kernel_set in SETS:
        if f"nn_kernels_{kernel_set}.cpp" not in files:
            problems.append(f"{image}: no symbols of nn_kernels_{kernel_set}.cpp (stripped?)")
    starts = sorted(functions)
    used = {}  # function start -> families it uses
    index = 0
    for line in run(objdump, "-d", "--no-show-raw-insn", image).splitlines():
        match = INSTRUCTION.match(line)
        if not match:
            continue
        kind = family(match.group(2), match.group(3))
        if kind is None:
            continue
        address = int(match.group(1), 16)
        while index + 1 < len(starts) and starts[index + 1] <= address:
            index += 1
        if index < len(starts) and starts[index] <= address:
            used.setdefault(starts[index], set()).add(kind)
        else:
            problems.append(f"{image}: {kind} instruction at {address:#x} outside any function")
    seen = {name: set() for name in SETS}
    for start, families in sorted(used.items()):
        name, source, external = functions[start]
        kernel_set = set_of(source or "")
        where = f"{name} ({source or 'no file'})"
        if kernel_set not in SETS:
            problems.append(f"{where} runs {'/'.join(sorted(families))} instructions outside every kernel set")
            continue
        seen[kernel_set] |= families
        if external and not is_entry(name, SETS[kernel_set]["entry"]):
            problems.append(f"{where} runs {'/'.join(sorted(families))} instructions and is shared "
                            f"with the rest of the library (only the set's entry may be)")
        extra = families - SETS[kernel_set]["allows"]
        if extra:
            problems.append(f"{where} runs {'/'.join(sorted(extra))} instructions, "
                            f"which the {kernel_set} set does not have")
    for kernel_set, families in seen.items():
        if not families:
            problems.append(f"{image}: the {kernel_set} set's code was not found")
    return problems


def main(argv):
    if len(argv) >= 3 and argv[1] == "objects":
        problems = check_objects(argv[2], argv[3:])
    elif len(argv) == 4 and argv[1] == "image":
        problems = check_image(argv[2], argv[3])
    else:
        print(__doc__.strip().splitlines()[0] + "\nusage: check_kernel_sets.py objects NM OBJECT... | "
              "image OBJDUMP IMAGE", file=sys.stderr)
        return 2
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
