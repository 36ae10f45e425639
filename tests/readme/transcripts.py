#!/usr/bin/env python3
"""Runs every ```console block of README.md as a transcript and compares what it prints.

Usage: transcripts.py README.md BINDIR...

Each "$ " line of a block is a command (a line ending in a backslash goes on to the next); the
lines after it, up to the next command or the end of the block, are what it prints on standard
output and standard error together. The commands of all blocks run in order, each in its own
bash, in one scratch directory with BINDIR... first on PATH, so a file that one block writes is
there for the next.

Input files: a command "cat FILE" whose FILE no earlier command made shows the file as the reader
is to write it, so the harness writes the text shown as FILE before the command runs (so the
README's places.txt comes to be). No other fixture exists.

Comparison: each line is cut into plain text, which must be the same, and values that change from
run to run, which are matched by their shape:
  - runs of 16 or more lower-case hexadecimal digits. The whole README is run twice, in two
    scratch directories; a value the two runs agree on is the program's own (a location point)
    and must be the one shown, and a value they do not agree on is random (a key, a commitment, a
    proof) and must have the shape shown: as many digits, or for one half of a proof "r|P", from
    1 to 64, since leading zero digits are dropped. A random value shown twice in the README must
    come out the same both times, and two different ones different;
  - times as bash's `time` prints them (0m0.113s) and the log line's date and time.
"""

import os
import re
import subprocess
import sys
import tempfile

HEX = r"[0-9a-f]{16,}"
TIME = r"\d+m\d+\.\d+s"
DATE = r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d"
VOLATILE = re.compile(f"({HEX}|{TIME}|{DATE})")


def read_blocks(path):
    """The console blocks as (line number, [(command, [expected lines])]). A block inside a
    list item is indented as its fence is; the indent is not part of the lines."""
    blocks, block, start, indent = [], None, 0, ""
    with open(path, encoding="utf-8") as readme:
        lines = readme.read().split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        if block is None:
            if line.strip() == "```console":
                block, start = [], i + 1
                indent = line[: len(line) - len(line.lstrip())]
            i += 1
            continue
        line = line[len(indent):] if line.startswith(indent) else line
        if line.strip() == "```":
            blocks.append((start, block))
            block = None
        elif line.startswith("$ "):
            command = line[2:]
            while command.endswith("\\") and i + 1 < len(lines):
                i += 1
                command = command[:-1] + "\n" + lines[i][len(indent):]
            block.append((command, []))
        elif not block:
            sys.exit(f"README.md:{i + 1}: output before the first command of a console block")
        else:
            block[-1][1].append(line)
        i += 1
    if block is not None:
        sys.exit(f"README.md:{start}: a console block that does not end")
    return blocks


def run_all(blocks, bindirs):
    """Every command in one scratch directory; what each printed, as lines."""
    scratch = tempfile.mkdtemp(prefix="ovrin-readme-")
    env = dict(os.environ)
    env["PATH"] = os.pathsep.join(bindirs + [env.get("PATH", "")])
    outputs = []
    for _, block in blocks:
        for command, expected in block:
            shown = re.fullmatch(r"cat (\S+)", command)
            if shown and not os.path.exists(os.path.join(scratch, shown.group(1))):
                with open(os.path.join(scratch, shown.group(1)), "w", encoding="utf-8") as f:
                    f.write("".join(line + "\n" for line in expected))
            done = subprocess.run(["bash", "-c", command], cwd=scratch, env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=600, check=False)
            text = done.stdout.decode("utf-8", errors="replace")
            if text.endswith("\n"):
                text = text[:-1]
            outputs.append(text.split("\n") if text else [])
    subprocess.run(["rm", "-rf", scratch], check=False)
    return outputs


class Bindings:
    """Random values shown in the README and what each run made of them: one to one."""

    def __init__(self):
        self.forward, self.backward = {}, {}

    def bind(self, shown, actual):
        if self.forward.setdefault(shown, actual) != actual:
            return f"{shown} came out as {self.forward[shown]} before and as {actual} now"
        if self.backward.setdefault(actual, shown) != shown:
            return f"{actual} stands for both {self.backward[actual]} and {shown}"
        return None


def compare_line(shown, first, second, bindings):
    """Why the line of each run does not fit the line shown, or None."""
    pieces = [VOLATILE.split(line) for line in (shown, first, second)]
    if len({len(p) for p in pieces}) != 1:
        return "the values that change from run to run are not where the README shows them"
    want, got, again = pieces
    for k in range(0, len(want), 2):  # plain text
        if got[k] != want[k] or again[k] != want[k]:
            return f"{got[k]!r} where the README shows {want[k]!r}"
    for k in range(1, len(want), 2):
        if re.fullmatch(TIME, want[k]) or re.fullmatch(DATE, want[k]):
            kind = TIME if re.fullmatch(TIME, want[k]) else DATE
            if not (re.fullmatch(kind, got[k]) and re.fullmatch(kind, again[k])):
                return f"{got[k]!r} is not a time like {want[k]!r}"
            continue
        if not (re.fullmatch(HEX, got[k]) and re.fullmatch(HEX, again[k])):
            return f"{got[k]!r} where the README shows the hexadecimal {want[k]}"
        if got[k] == again[k]:
            if got[k] != want[k]:
                return f"{got[k]} where the README shows {want[k]} (the same in both runs)"
            continue
        half_of_proof = want[k - 1].endswith("|") or want[k + 1].startswith("|")
        for bound, run in ((bindings[0], got[k]), (bindings[1], again[k])):
            if half_of_proof:
                if not 1 <= len(run) <= 64:
                    return f"the proof value {run} has {len(run)} digits"
            elif len(run) != len(want[k]):
                return f"{run} has {len(run)} digits where the README shows {len(want[k])}"
            problem = bound.bind(want[k], run)
            if problem:
                return problem
    return None


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    blocks = read_blocks(sys.argv[1])
    if not blocks:
        sys.exit("README.md has no console block")
    bindirs = [os.path.abspath(d) for d in sys.argv[2:]]
    runs = [run_all(blocks, bindirs), run_all(blocks, bindirs)]
    bindings = (Bindings(), Bindings())
    failures, commands = 0, 0
    for start, block in blocks:
        for command, expected in block:
            first, second = runs[0][commands], runs[1][commands]
            commands += 1
            problem = None
            if len(first) != len(expected) or len(second) != len(expected):
                problem = f"{len(first)} lines where the README shows {len(expected)}"
            for n, (want, got, again) in enumerate(zip(expected, first, second)):
                if problem:
                    break
                why = compare_line(want, got, again, bindings)
                if why:
                    problem = f"line {n + 1}: {why}"
            if problem:
                failures += 1
                print(f"{os.path.basename(sys.argv[1])}:{start}: $ {command}\n  {problem}\n  printed:")
                print("".join(f"    {line}\n" for line in first), end="")
    print(f"transcripts: {commands - failures} of {commands} commands print what README.md shows")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
