#!/usr/bin/env python3
"""Finds divisions in the functions that handle secrets, from the object code.

memcheck sees what steers a branch or a memory address, but not an instruction whose time
depends on its operands: a division. This reads `objdump -d` of the given objects, archives or
programs and reports, in each function named in the list (and in the clones split off it), every
division instruction, integer or floating-point, and every call of a division routine: the
compiler's 128-bit helpers (__udivti3, __umodti3, ...) and GMP's divisions, which take time by
their operands too. Its side-channel silent functions (mpn_sec_*) are allowed.

    divisions.py [--present-only] FUNCTIONS OBJECT...

Every entry of FUNCTIONS must name a function in the objects, so that a renamed or inlined one
cannot drop out of the check unseen; --present-only skips that, for an object that holds only
part of the library.
"""
import re
import subprocess
import sys

# AT&T mnemonics: div, idiv with their size suffixes, and the SSE/AVX divisions of floats.
DIVISION = re.compile(r"^(i?div[bwlq]?|v?div[sp][sd])$")
# A division routine, as a call's target in a program or a relocation in an object.
ROUTINE = re.compile(r"^(__u?(div|mod)[dt]i3|__u?divmod[dt]i4|__gmp[nz]_(?!sec_)\w*(div|mod|rem)\w*)$")
FUNCTION = re.compile(r"^[0-9a-f]+ <(.+)>:$")
INSTRUCTION = re.compile(r"^\s*[0-9a-f]+:\t(\S+)\s*(.*)$")
TARGET = re.compile(r"<([^<>+@]+)(@plt)?(\+0x[0-9a-f]+)?>")
RELOCATION = re.compile(r"\sR_\w+\s+([^\s+-]+)")


def entries(path):
    with open(path, encoding="utf-8") as listing:
        lines = (line.strip() for line in listing)
        return [line for line in lines if line and not line.startswith("#")]


def named(symbol, entry):
    """Whether the demangled symbol is the listed function (any overload, any clone)."""
    return symbol.startswith(entry + "(") or (" " + entry + "(") in symbol


def findings(listed, objects):
    found = {entry: 0 for entry in listed}
    reports = []
    dump = subprocess.run(["objdump", "-d", "-r", "-C", "--no-show-raw-insn", "-w", *objects],
                          check=True, capture_output=True, text=True).stdout
    current = None  # the listed entry whose function is being read, if any
    for line in dump.splitlines():
        header = FUNCTION.match(line)
        if header:
            symbol = header.group(1)
            current = next((entry for entry in listed if named(symbol, entry)), None)
            if current:
                found[current] += 1
            continue
        instruction = INSTRUCTION.match(line) if current else None
        if not instruction:
            continue
        mnemonic, operands = instruction.groups()
        targets = [m.group(1) for m in TARGET.finditer(operands)]
        targets += RELOCATION.findall(operands)
        if DIVISION.match(mnemonic) or any(ROUTINE.match(t) for t in targets):
            reports.append(f"division in {symbol}: {line.strip()}")
    return found, reports


def main(argv):
    present_only = "--present-only" in argv
    args = [a for a in argv if a != "--present-only"]
    if len(args) < 2:
        print("usage: divisions.py [--present-only] FUNCTIONS OBJECT...", file=sys.stderr)
        return 2
    listed = entries(args[0])
    found, reports = findings(listed, args[1:])
    missing = [] if present_only else [entry for entry, count in found.items() if count == 0]
    for report in reports:
        print("ct: " + report)
    for entry in missing:
        print(f"ct: {entry} is not in the object code: renamed, or inlined into its callers?")
    if reports or missing:
        return 1
    checked = sum(1 for count in found.values() if count)
    print(f"ct: no division in the {checked} functions that handle secrets")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
