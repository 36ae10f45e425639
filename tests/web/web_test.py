#!/usr/bin/env python3
"""The verifier compiled to WebAssembly against `ovrin-tool verify`, the reference.

web_test.py node TOOL NODE_PROGRAM: the Node.js program's verdict lines and exit status equal
the tool's, case by case, on the known-answer records of both versions, records of both versions
made by `prove` and tampered ones; its locate and cell print what the tool's do.
web_test.py page TOOL PAGE SCREENSHOT: the page in headless Chromium writes into #verdicts what
the tool prints for the same records, openings and context, and a screenshot of it is kept.
"""
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
KAT = os.path.join(TOP, "tests", "data", "location-proof-kat.jsonl")
KAT2 = os.path.join(TOP, "tests", "data", "location-proof-v2-kat.jsonl")
# The nonce the verifier of the records made here sent for their version 2 openings.
NONCE = "6e6f6e63652d3432"


def run(command, stdin=b""):
    done = subprocess.run(command, input=stdin, capture_output=True, timeout=120, check=False)
    return done.returncode, done.stdout


class Fixture:
    """Records and openings on disk: the known answers, made by `prove`, and tampered."""

    def __init__(self, tool, folder):
        self.tool, self.folder = tool, folder
        self.kat = [json.loads(line) for line in open(KAT, encoding="utf-8")]
        self.kat2 = [json.loads(line) for line in open(KAT2, encoding="utf-8")]
        kat_records = [compact(k["record"]) for k in self.kat]
        # The line form is the one the vectors' digests were taken of.
        for k, line in zip(self.kat, kat_records):
            assert hashlib.sha512(line.encode()).hexdigest() == k["recordSha512"], k["kat"]
        self.write("kat.jsonl", kat_records)
        self.write("kat-openings.jsonl", [compact(k["opening"]) for k in self.kat])
        # Version 2's vectors, each opening for a nonce of its own: one file each.
        self.write("kat2.jsonl", [compact(k["record"]) for k in self.kat2])
        for i, k in enumerate(self.kat2):
            self.write(f"kat2-{i}.jsonl", [compact(k["record"])])
            self.write(f"kat2-{i}-opening.jsonl", [compact(k["opening"])])
        city = ["--lat-range", "48.80,48.90", "--lon-range", "2.25,2.42", "--context", "venue 42"]
        city_positions = ["48.8566,2.3522", "48.80,2.42", "48.9 2.25"]
        earth = ["--bbox", "-180,-90,180,90"]
        earth_positions = ["-33.8688,151.2093", "64.1466,-21.9426"]
        # Version 2, the tool's default, opened for NONCE; and version 1.
        self.city, self.city_openings = self.prove("city", city, city_positions, NONCE)
        self.earth, self.earth_openings = self.prove("earth", earth, earth_positions, NONCE)
        self.city1, self.city1_openings = self.prove("city1", city + ["--format", "1"],
                                                     city_positions)
        self.earth1, self.earth1_openings = self.prove("earth1", earth + ["--format", "1"],
                                                       earth_positions)
        self.write("city.jsonl", self.city)
        self.write("made.jsonl", self.city + self.earth1 + self.city1 + self.earth)
        self.write("made-openings.jsonl", self.city_openings + self.earth1_openings +
                   self.city1_openings + self.earth_openings)
        # The second opening of each pair opens the other record.
        self.write("swapped-openings.jsonl",
                   [self.city_openings[1], self.city_openings[0]] + self.city_openings[2:])
        # The openings of the version 1 records beside version 2 ones.
        self.write("version-openings.jsonl", self.city1_openings)
        self.write("tampered.jsonl", self.tampered())

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, lines, ending="\n"):
        with open(self.path(name), "w", encoding="utf-8", newline="") as f:
            f.write("".join(line + ending for line in lines))

    def prove(self, name, box, positions, nonce=None):
        secret = self.path(name + ".secret")
        with open(self.path(name + ".positions"), "w", encoding="utf-8") as f:
            f.write("\n".join(positions) + "\n")
        status, out = run([self.tool, "prove", "--input", self.path(name + ".positions"), *box,
                           "--secret-out", secret, "--jobs", "2"])
        assert status == 0, (name, status)
        records = out.decode().splitlines()
        openings = []
        for n in range(1, len(records) + 1):
            status, out = run([self.tool, "open", "--secret", secret, "--record", str(n)] +
                              (["--nonce", nonce] if nonce else []))
            assert status == 0, (name, n, status)
            openings.append(out.decode().strip())
        return records, openings

    def tampered(self):
        """Each way a record can be spoiled, for one record of each version, and lines that are
        no record."""
        lines = []
        for good in (self.city1[0], self.city[0]):
            lines += self.spoiled(good)
        lines.append("not a record at all")
        lines.append("{}")
        lines.append("[1,2,3]")
        lines.append("  # a comment is skipped")
        lines.append("")
        lines.append("\t")
        lines.append(self.city1[0])
        lines.append(self.city[0])
        return lines

    @staticmethod
    def spoiled(good):
        obj = json.loads(good)
        lines = []

        def with_field(key, value):
            changed = dict(obj)
            changed[key] = value
            return json.dumps(changed, separators=(",", ":"))

        proof = obj["proof"]
        flip = lambda text, at: text[:at] + ("0" if text[at] != "0" else "1") + text[at + 1:]
        lines.append(with_field("proof", flip(proof, len(proof) // 2)))  # a bit of the proof
        lines.append(with_field("proof", flip(proof, 5)))
        lines.append(with_field("proof", proof[:-128]))  # a part of the proof left out
        lines.append(with_field("latCommitment", flip(obj["latCommitment"], 3)))
        lines.append(with_field("lonCommitment", "00" * 32))
        lines.append(with_field("publicKey", "ff" * 32))
        lines.append(with_field("context", ""))
        lines.append(with_field("context", "ab" * 1025))
        lines.append(with_field("version", 3 - obj["version"]))  # the other version's
        lines.append(with_field("version", 3))
        lines.append(with_field("kind", "box-opening"))
        edges = ("latMin", "latMax", "lonMin", "lonMax")

        def with_box(*values):
            changed = dict(obj)
            changed.update(zip(edges, values))
            return json.dumps(changed, separators=(",", ":"))

        box = [obj[e] for e in edges]
        lines.append(with_box(box[0] + 1, *box[1:]))  # the same bit lengths: only the proof tells
        lines.append(with_box(box[1], box[0], *box[2:]))
        lines.append(with_box(-91000000, 0, 0, 1))
        version = f'"version":{obj["version"]}'
        lines.append(good.replace(version, version.replace(":", ": ")))
        lines.append(good[:-1])
        lines.append(good + " ")
        # Every hex digit of the key's last byte: some give no point, some another key.
        for digit in "0123456789abcdef".replace(obj["publicKey"][-1], ""):
            lines.append(with_field("publicKey", obj["publicKey"][:-1] + digit))
        return lines


def compact(value):
    return json.dumps(value, separators=(",", ":"))


def node_cases(fx):
    """(name, records file, verify's arguments, stdin or None)."""
    p = fx.path
    kat = p("kat.jsonl")
    kat2 = p("kat2.jsonl")
    cases = [
        ("kat, any context", kat, ["--any-context"], None),
        ("kat, no context: only the empty one", kat, [], None),
        ("kat, its own context", kat, ["--context", "test-context"], None),
        ("kat, context as hex", kat, ["--context-hex", "00"], None),
        ("kat with openings", kat, ["--any-context", "--opening", p("kat-openings.jsonl")], None),
        ("kat v2, any context", kat2, ["--any-context"], None),
        ("kat v2, no context", kat2, [], None),
        ("kat v2, its own context", kat2, ["--context", "test-context"], None),
        ("kat v2, with the openings of version 1", kat2,
         ["--any-context", "--opening", p("kat-openings.jsonl")], None),
        ("made, both versions", p("made.jsonl"), ["--any-context"], None),
        ("made, city context", p("made.jsonl"), ["--context", "venue 42"], None),
        ("made with openings", p("made.jsonl"),
         ["--any-context", "--opening", p("made-openings.jsonl"), "--nonce", NONCE, "--jobs", "3"],
         None),
        ("made with openings, another nonce", p("made.jsonl"),
         ["--any-context", "--opening", p("made-openings.jsonl"), "--nonce", NONCE[:-2]], None),
        ("made with openings, no nonce", p("made.jsonl"),
         ["--any-context", "--opening", p("made-openings.jsonl")], None),
        ("city, swapped openings", p("city.jsonl"),
         ["--context", "venue 42", "--opening", p("swapped-openings.jsonl"), "--nonce", NONCE],
         None),
        ("city, the version 1 records' openings", p("city.jsonl"),
         ["--context", "venue 42", "--opening", p("version-openings.jsonl"), "--nonce", NONCE],
         None),
        ("openings but not one each", p("made.jsonl"),
         ["--any-context", "--opening", p("kat-openings.jsonl")], None),
        ("an opening that is none", p("kat.jsonl"),
         ["--any-context", "--opening", p("tampered.jsonl")], None),
        ("a nonce that is not hexadecimal", kat2, ["--any-context", "--nonce", "0g"], None),
        ("tampered", p("tampered.jsonl"), ["--context", "venue 42"], None),
        ("tampered, any context", p("tampered.jsonl"), ["--any-context"], None),
        ("standard input", "-", ["--any-context"], open(p("made.jsonl"), "rb").read()),
        ("context over 1024 bytes", kat, ["--context", "x" * 1025], None),
    ]
    # Each version 2 vector with its opening, for its nonce and for another.
    for i, k in enumerate(fx.kat2):
        opening = ["--any-context", "--opening", p(f"kat2-{i}-opening.jsonl")]
        cases.append((f"{k['kat']} opened", p(f"kat2-{i}.jsonl"), opening + ["--nonce", k["nonce"]],
                      None))
        cases.append((f"{k['kat']} opened for another nonce", p(f"kat2-{i}.jsonl"),
                      opening + ["--nonce", "ff" + k["nonce"]], None))
    # Windows line ends and a byte order mark: the records keep them, and are refused for them.
    for name, path in [("kat", kat), ("kat v2", kat2)]:
        text = open(path, "rb").read()
        cases.append((f"{name}, CR LF and a byte order mark", "-", ["--any-context"],
                      b"\xef\xbb\xbf" + text.replace(b"\n", b"\r\n")))
        cases.append((f"{name}, no line end at the end", "-", ["--any-context"],
                      text.rstrip(b"\n")))
    return cases


class ToolDialect:
    """The tool as built: a tool that predates --any-context takes any context without
    --context, and the empty one with --context ''; one whose verdicts do not yet carry the
    record's context is compared without it."""

    def __init__(self, tool):
        _, help_text = run([tool, "verify", "--help"])
        self.any_flag = b"--any-context" in help_text

    def arguments(self, args):
        if self.any_flag:
            return args
        if "--any-context" in args:
            return [a for a in args if a != "--any-context"]
        if "--context" not in args and "--context-hex" not in args:
            return args + ["--context", ""]
        return args

    @staticmethod
    def comparable(tool_out, node_out):
        if b'"context":' in tool_out or not tool_out:
            return node_out
        return re.sub(rb',"context":("[0-9a-f]*"|null)', b"", node_out)


def test_node(tool, node_program):
    failures = 0
    dialect = ToolDialect(tool)
    with tempfile.TemporaryDirectory() as folder:
        fx = Fixture(tool, folder)
        for name, records, args, stdin in node_cases(fx):
            source = [] if records == "-" else ["--input", records]
            want_status, want = run([tool, "verify", *source, *dialect.arguments(args)],
                                    stdin or b"")
            got_status, got = run(["node", node_program, *source, *args], stdin or b"")
            got = dialect.comparable(want, got)
            if (got_status, got) != (want_status, want):
                failures += 1
                print(f"FAIL {name}: status {got_status}, the tool's {want_status}")
                for w, g in zip(want.splitlines() + [b""] * 99, got.splitlines()):
                    if w != g:
                        print(f"  tool: {w[:300]!r}\n  node: {g[:300]!r}")
                        break
            elif name.startswith("tampered") and want.count(b'"valid":true') != 2:
                failures += 1  # only the unspoiled records of the tampered ones hold
                print(f"FAIL {name}: the tool passed a spoiled record")
        failures += test_address(tool, node_program, folder)
        # No record read is a failure of its own (status 1), whatever the tool does today.
        status, out = run(["node", node_program, "--any-context"], b"# nothing\n\n")
        if (status, out) != (1, b""):
            failures += 1
            print(f"FAIL no record read: status {status}, output {out!r}")
        # Every verdict names the record's context as hexadecimal bytes.
        _, out = run(["node", node_program, "--any-context", "--input", fx.path("kat.jsonl")])
        contexts = [json.loads(line)["context"] for line in out.splitlines()]
        if contexts != [k["context"] for k in fx.kat]:
            failures += 1
            print(f"FAIL the verdicts' contexts: {contexts}")
    return failures


def test_address(tool, node_program, folder):
    """locate and cell of the Node.js program against the tool's, on addresses made by
    `generate`: the equator, the poles, both sides of the antimeridian, a city."""
    coordinates = [(48.8566, 2.3522), (0, 0), (-33.8688, 151.2093), (89.9999, 179.9999),
                   (-90, -180), (0.0004, -0.0004), (64.1466, -21.9426)]
    positions = os.path.join(folder, "address.positions")
    with open(positions, "w", encoding="utf-8") as f:
        f.write("".join(f"{lat},{lon}\n" for lat, lon in coordinates))
    status, out = run([tool, "generate", "--input", positions, "--bits", "64"])
    assert status == 0, status
    addresses = os.path.join(folder, "addresses.jsonl")
    with open(addresses, "wb") as f:
        f.write(out)
    first = json.loads(out.splitlines()[0])
    cases = [
        ("locate, a file of records", ["locate", "--input", addresses]),
        ("locate, one record", ["locate", "--public-key", first["publicKey"], "--commitment",
                                first["locationCommitment"]]),
        # A key that is no point, and a commitment to no cell.
        ("locate, a key that is no point", ["locate", "--public-key", "ff" * 32, "--commitment",
                                            first["locationCommitment"]]),
        ("locate, a commitment to no cell", ["locate", "--public-key", first["publicKey"],
                                             "--commitment", first["publicKey"]]),
    ]
    cases += [(f"cell of {lat},{lon}", ["cell", "--lat", str(lat), "--lon", str(lon)])
              for lat, lon in coordinates + [(37.5, -122.25)]]
    failures = 0
    for name, args in cases:
        tool_args = args + (["--jobs", "2"] if args[0] == "locate" else [])
        want = run([tool, *tool_args])
        got = run(["node", node_program, *args])
        if got != want:
            failures += 1
            print(f"FAIL {name}:\n tool: {want!r}\n node: {got!r}")
    return failures


def test_page(tool, page, screenshot):
    dialect = ToolDialect(tool)
    with tempfile.TemporaryDirectory() as folder:
        fx = Fixture(tool, folder)
        # Two city records of version 2 with their openings for NONCE and a spoiled one of
        # version 1, bound to the city's context, and the whole Earth, whose context is the
        # empty one: it fails for its context; and a known-answer record of version 1 whose
        # context (one zero byte) is no text; and a city record opened by a version 1 opening.
        earth_kat = json.dumps(fx.kat[2]["record"], separators=(",", ":"))
        records = fx.city[:2] + [fx.tampered()[0]] + fx.earth[:1] + [earth_kat, fx.city[2]]
        openings = fx.city_openings[:2] + [fx.city_openings[0], fx.earth_openings[0],
                                           json.dumps(fx.kat[2]["opening"], separators=(",", ":")),
                                           fx.city1_openings[2]]
        fx.write("page.jsonl", records)
        fx.write("page-openings.jsonl", openings)
        # The second case opens the file as a person would, through the page's file chooser.
        cases = [
            ("with openings", ["--context", "venue 42"], True),
            ("any context, from a file", ["--any-context"], False),
        ]
        failures = 0
        for i, (name, args, with_openings) in enumerate(cases):
            tool_args = ["--input", fx.path("page.jsonl"), *dialect.arguments(args)]
            if with_openings:
                tool_args += ["--opening", fx.path("page-openings.jsonl"), "--nonce", NONCE]
            _, want = run([tool, "verify", *tool_args])
            request = {
                "page": page,
                "records": "\n".join(records) + "\n" if i == 0 else "",
                "file": fx.path("page.jsonl") if i == 1 else "",
                "openings": "\n".join(openings) + "\n" if with_openings else "",
                "context": args[1] if args[0] == "--context" else "",
                "nonce": NONCE if with_openings else "",
                "anyContext": "--any-context" in args,
                "screenshot": screenshot if i == 0 else "",
                "select": 1,
            }
            status, out = run(["node", os.path.join(HERE, "page_driver.js")],
                              json.dumps(request).encode())
            if status != 0:
                print(f"FAIL {name}: the driver ended with {status}")
                failures += 1
                continue
            result = json.loads(out)
            got = dialect.comparable(want, result["verdicts"].encode())
            if got != want:
                failures += 1
                print(f"FAIL {name}:\n tool: {want!r}\n page: {got!r}")
            for error in result["errors"]:
                failures += 1
                print(f"FAIL {name}: the page reported {error[:300]}")
            if result["requests"]:
                failures += 1
                print(f"FAIL {name}: the page asked the network for {result['requests']}")
            if with_openings and result["marks"] != 2:
                failures += 1
                print(f"FAIL {name}: {result['marks']} opened positions marked, not 2")
            # What a person reads, against the boxes and contexts the records were made with.
            shown = result["shown"]
            expected = [
                (0, "valid, and the opening shows where it was made" if with_openings else
                 "Proof 1: valid."),
                (0, "latitude 48.8° N to 48.9° N, longitude 2.25° E to 2.42° E"),
                (0, "In micro-degrees: latitude 48800000 to 48900000, longitude 2250000 to "
                    "2420000"),
                (0, "Made for: “venue 42”"),
                (2, "changed"),
                (3, "another purpose" if with_openings else "Proof 4: valid."),
                (3, "latitude 90° S to 90° N, longitude 180° W to 180° E"),
                (3, "Made for: none"),
                (4, "Made for: 00 (hexadecimal)"),
                # A version 1 opening for a version 2 record.
                (5, "opening is of another kind" if with_openings else "Proof 6: valid."),
            ]
            if with_openings:
                expected.append((0, "Opened position: 48.8566° N, 2.3522° E"))
            for index, text in expected:
                if len(shown) <= index or text not in shown[index]:
                    failures += 1
                    print(f"FAIL {name}: proof {index + 1} does not say {text!r}: "
                          f"{shown[index] if len(shown) > index else None!r}")
            if result["boxes"] != len(records):
                failures += 1
                print(f"FAIL {name}: {result['boxes']} boxes drawn for {len(records)} records")
    if screenshot and os.path.exists(screenshot) and not failures:
        small_copy(screenshot.replace(".png", "-map.png"), screenshot.replace(".png", "-small.png"))
    return failures


def small_copy(source, target):
    """The verdicts and the map at three quarters of their size in few colours: the README's
    picture (doc/web-verifier.png is a copy of it)."""
    try:
        from PIL import Image  # pylint: disable=import-outside-toplevel
    except ImportError:
        return
    image = Image.open(source).convert("RGB")
    image = image.resize((image.width * 3 // 4, image.height * 3 // 4), Image.LANCZOS)
    image.quantize(colors=64, method=Image.Quantize.FASTOCTREE).save(target, optimize=True)


def main():
    mode, tool, *rest = sys.argv[1:]
    failures = test_node(tool, *rest) if mode == "node" else test_page(tool, *rest)
    if failures:
        sys.exit(f"{failures} failed")
    print("all equal")


if __name__ == "__main__":
    main()
