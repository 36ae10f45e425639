#!/usr/bin/env python3
"""Generates platform/unicode_table.cpp from UnicodeData.txt of Unicode 15.0.0.

The table lists, as sorted maximal ranges, every code point above U+00FF whose general
category is a letter, mark, number, punctuation or symbol (L*, M*, N*, P*, S*). The code
points up to U+00FF are decided by a fixed rule in platform/unicode.cpp.

Usage: gen_unicode_table.py [UnicodeData.txt] [-o OUTPUT]
The default input is /usr/share/unicode/UnicodeData.txt; the default output is standard output.
A data file of any other Unicode version is refused with exit status 1.
"""

import argparse
import os
import re
import sys

VERSION = "15.0.0"
DEFAULT_INPUT = "/usr/share/unicode/UnicodeData.txt"
PRINTABLE_CATEGORY_CLASSES = "LMNPS"
RANGES_PER_LINE = 4

# Characters are never removed from Unicode, so a file that has every character first
# assigned in 15.0 and none first assigned in 15.1 is a 15.0 file.
FIRST_ASSIGNED_IN_15_0 = {
    0x0CF3: "KANNADA SIGN COMBINING ANUSVARA ABOVE RIGHT",
    0x1E030: "MODIFIER LETTER CYRILLIC SMALL A",
    0x1FAE8: "SHAKING FACE",
    0x31350: "<CJK Ideograph Extension H, First>",
    0x323AF: "<CJK Ideograph Extension H, Last>",
}
FIRST_ASSIGNED_IN_15_1 = {
    0x2EBF0: "first of CJK Ideograph Extension I",
    0x2FFC: "IDEOGRAPHIC DESCRIPTION CHARACTER SURROUND FROM RIGHT",
    0x2FFF: "IDEOGRAPHIC DESCRIPTION CHARACTER ROTATION",
    0x31EF: "CJK STROKE HXG",
}


class DataError(Exception):
    pass


def parse(path):
    """Returns {code point: general category} with the First/Last ranges expanded."""
    categories = {}
    range_start = None
    previous = -1
    with open(path, encoding="utf-8") as data:
        for number, line in enumerate(data, 1):
            line = line.rstrip("\n")
            if not line:
                continue
            fields = line.split(";")
            if len(fields) != 15:
                raise DataError(f"{path}:{number}: expected 15 fields, found {len(fields)}")
            try:
                cp = int(fields[0], 16)
            except ValueError:
                raise DataError(f"{path}:{number}: bad code point {fields[0]!r}") from None
            name, category = fields[1], fields[2]
            if cp <= previous or cp > 0x10FFFF:
                raise DataError(f"{path}:{number}: code point {cp:04X} out of order or range")
            if not re.fullmatch(r"[A-Z][a-z]", category):
                raise DataError(f"{path}:{number}: bad general category {category!r}")
            previous = cp
            if name.endswith(", First>"):
                if range_start is not None:
                    raise DataError(f"{path}:{number}: range opened inside another range")
                range_start = (cp, name[: -len(", First>")], category)
            elif name.endswith(", Last>"):
                if range_start is None or range_start[1] != name[: -len(", Last>")]:
                    raise DataError(f"{path}:{number}: range end without its start")
                if range_start[2] != category:
                    raise DataError(f"{path}:{number}: range ends differ in category")
                for member in range(range_start[0], cp + 1):
                    categories[member] = category
                range_start = None
            else:
                if range_start is not None:
                    raise DataError(f"{path}:{number}: range start without its end")
                categories[cp] = category
    if range_start is not None:
        raise DataError(f"{path}: range start without its end at the end of the file")
    return categories


def named_version(path, pattern):
    """The version that a companion file of the database names, or None."""
    try:
        with open(path, encoding="utf-8", errors="replace") as companion:
            match = re.search(pattern, companion.read(4096))
    except FileNotFoundError:
        return None
    return match.group(1) if match else None


def check_version(path, categories):
    missing = [f"U+{cp:04X} {name}" for cp, name in FIRST_ASSIGNED_IN_15_0.items()
               if cp not in categories]
    if missing:
        raise DataError(f"{path} is older than Unicode {VERSION}: it lacks " + ", ".join(missing))
    present = [f"U+{cp:04X} ({name})" for cp, name in FIRST_ASSIGNED_IN_15_1.items()
               if cp in categories]
    if present:
        raise DataError(f"{path} is newer than Unicode {VERSION}: it assigns " + ", ".join(present))
    # The database's other files, when they are at hand, must agree.
    directory = os.path.dirname(os.path.abspath(path))
    for companion, pattern in (
        ("DerivedAge.txt", r"DerivedAge-(\d+\.\d+\.\d+)\.txt"),
        ("ReadMe.txt", r"Version (\d+\.\d+\.\d+) of the Unicode Standard"),
    ):
        version = named_version(os.path.join(directory, companion), pattern)
        if version is not None and version != VERSION:
            raise DataError(f"{os.path.join(directory, companion)} names Unicode {version}, "
                            f"not {VERSION}")


def printable_ranges(categories):
    ranges = []
    for cp in sorted(categories):
        if cp <= 0xFF or categories[cp][0] not in PRINTABLE_CATEGORY_CLASSES:
            continue
        if ranges and ranges[-1][1] == cp - 1:
            ranges[-1][1] = cp
        else:
            ranges.append([cp, cp])
    return ranges


def render(ranges):
    count = sum(last - first + 1 for first, last in ranges)
    lines = [
        f"// Generated by tools/gen_unicode_table.py from UnicodeData.txt {VERSION}. Do not edit.",
        "//",
        "// The printable code points above U+00FF (general category L, M, N, P or S), "
        f"{count} in all,",
        f"// as {len(ranges)} sorted, disjoint, maximal ranges [first, last].",
        "",
        "#include <array>",
        "#include <span>",
        "",
        '#include "platform/unicode_table.hpp"',
        "",
        "namespace ovrin::unicode::detail {",
        "namespace {",
        "",
        f"constexpr std::array<CodePointRange, {len(ranges)}> kRanges = {{{{",
    ]
    for start in range(0, len(ranges), RANGES_PER_LINE):
        row = ranges[start : start + RANGES_PER_LINE]
        lines.append("    " + " ".join(f"{{0x{first:06x}, 0x{last:06x}}}," for first, last in row))
    lines += [
        "}};",
        "",
        "}  // namespace",
        "",
        "constinit const std::span<const CodePointRange> kPrintableRanges = kRanges;",
        "",
        "}  // namespace ovrin::unicode::detail",
    ]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("data", nargs="?", default=DEFAULT_INPUT,
                        help=f"UnicodeData.txt of Unicode {VERSION} (default: {DEFAULT_INPUT})")
    parser.add_argument("-o", "--output", help="file to write (default: standard output)")
    args = parser.parse_args()
    try:
        categories = parse(args.data)
        check_version(args.data, categories)
    except (OSError, UnicodeDecodeError, DataError) as error:
        print(f"gen_unicode_table.py: {error}", file=sys.stderr)
        return 1
    text = render(printable_ranges(categories))
    if args.output:
        with open(args.output, "w", encoding="ascii", newline="\n") as output:
            output.write(text)
    else:
        sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
