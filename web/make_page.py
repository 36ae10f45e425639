#!/usr/bin/env python3
"""The page as one file: make_page.py TEMPLATE SCRIPT... OUT.

The scripts (the compiled verifier, whose WebAssembly is inside it, then the page's own) take
the place of the template's <!--SCRIPTS--> line, so that the page needs no other file and no
network.
"""
import os
import re
import sys


def main() -> None:
    template, *scripts, out = sys.argv[1:]
    with open(template, encoding="utf-8") as f:
        page = f.read()
    code = "\n".join(open(s, encoding="utf-8").read() for s in scripts)
    # Inside <script> the HTML parser looks only for these; neither may appear in the code.
    if re.search(r"</script|<!--", code, re.IGNORECASE):
        sys.exit("make_page.py: a script holds </script or <!--, which would end it early")
    marker = "<!--SCRIPTS-->"
    if page.count(marker) != 1:
        sys.exit(f"make_page.py: {template} must hold {marker} once")
    page = page.replace(marker, "<script>\n" + code + "\n</script>")
    with open(out + ".new", "w", encoding="utf-8") as f:
        f.write(page)
    os.replace(out + ".new", out)


if __name__ == "__main__":
    main()
