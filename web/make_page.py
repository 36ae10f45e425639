#!/usr/bin/env python3
"""The page as one file: make_page.py [--coastlines WORLD_DAT] [--wasm WASM] TEMPLATE SCRIPT... OUT.

The scripts (the compiled verifier's loader, then the page's own) take the place of the
template's <!--SCRIPTS--> line, after the WebAssembly, gzipped and in base64 as OVRIN_WASM_GZ,
so that the page needs no other file and no network; the coastlines (longitude and latitude pairs, outlines apart by blank lines), drawn as
one SVG path, take the place of <!--COASTLINES-->.
"""
import base64
import gzip
import os
import re
import sys


def coastline_path(path: str) -> str:
    """The outlines at a tenth of a degree, north up: a few kilobytes."""
    if not os.path.exists(path):
        return ""
    outlines, current = [], []
    for line in open(path, encoding="latin-1"):
        fields = line.split()
        if not fields or fields[0].startswith("#"):
            if current:
                outlines.append(current)
            current = []
            continue
        lon, lat = float(fields[0]), float(fields[1])
        current.append(f"{lon:.1f} {-lat:.1f}".replace(".0 ", " ").removesuffix(".0"))
    if current:
        outlines.append(current)
    d = "".join("M" + " ".join(points) for points in outlines if len(points) > 1)
    return f'<path id="coast" d="{d}" fill="none" stroke="#7c8a6a" stroke-width="0.35"/>'


def main() -> None:
    args = sys.argv[1:]
    coastlines = ""
    if args[0] == "--coastlines":
        coastlines = coastline_path(args[1])
        args = args[2:]
    wasm = ""
    if args[0] == "--wasm":
        with open(args[1], "rb") as f:
            packed = gzip.compress(f.read(), 9, mtime=0)
        wasm = f'const OVRIN_WASM_GZ = "{base64.b64encode(packed).decode()}";\n'
        args = args[2:]
    template, *scripts, out = args
    with open(template, encoding="utf-8") as f:
        page = f.read()
    code = wasm + "\n".join(open(s, encoding="utf-8").read() for s in scripts)
    # Inside <script> the HTML parser looks only for these; neither may appear in the code.
    if re.search(r"</script|<!--", code, re.IGNORECASE):
        sys.exit("make_page.py: a script holds </script or <!--, which would end it early")
    marker = "<!--SCRIPTS-->"
    if page.count(marker) != 1:
        sys.exit(f"make_page.py: {template} must hold {marker} once")
    page = page.replace(marker, "<script>\n" + code + "\n</script>")
    page = page.replace("<!--COASTLINES-->", coastlines)
    with open(out + ".new", "w", encoding="utf-8") as f:
        f.write(page)
    os.replace(out + ".new", out)


if __name__ == "__main__":
    main()
