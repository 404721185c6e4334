#!/usr/bin/env python3
"""The scanner's --json, -H and total as a script reads them.

json_listing.py SCANNER DEMO FOLDER CHECK

Makes files of hostile names (a control character, a quote, a backslash, a
name that is not UTF-8) holding complete, cut short, broken and overlapping
containers in FOLDER, runs SCANNER over them, parses every line of --json
with Python's json and holds it against the text listing of the same run.
CHECK is one of the functions below named check_*."""

import base64
import errno
import json
import os
import re
import shutil
import subprocess
import sys

SCANNER, DEMO, FOLDER, CHECK = sys.argv[1:5]

with open(DEMO, "rb") as f:
    demo = f.read()
# The demo's second chunk starts past the lead-in and the first chunk, whose
# size is the word at 64; a type other than 3 there breaks the chain.
second = 84 + int.from_bytes(demo[64:68], "big")
broken = bytearray(demo)
broken[second + 3] = 4


def word(value):
    return value.to_bytes(4, "big")


# One stream whose first chunk's piece is the demo, then a chunk of type 9:
# broken where the demo ends, and overlapping it.
cover = (b"\x48" * 48 + word(1) + b"\x48" * 12 + word(12 + len(demo)) + b"\x00" * 16 + word(3) + word(17) + word(len(demo)) +
         demo + word(9) + word(0) + word(5) + b"\x01" * 5)

# name (bytes) -> content
files = {
    b"plain.bin": b"\x55" * 1001 + demo + b"\x00" * 7 + demo,
    b"two\nlines \"quoted\" \\back.bin": demo + bytes(broken),
    b"caf\xc3\xa9 \xe2\x82\xac.bin": bytes(broken) + demo[:-10],
    b"latin1 caf\xe9 \x1b[31m.bin": demo[:-10] + demo,
    b"empty.bin": b"",
    b"cover\x7f.bin": cover,
}


def make():
    shutil.rmtree(FOLDER, ignore_errors=True)
    os.makedirs(FOLDER)
    for name, content in files.items():
        with open(os.path.join(os.fsencode(FOLDER), name), "wb") as f:
            f.write(content)
    return sorted(files)


def run(*args, stdin=None):
    r = subprocess.run([SCANNER, *args], cwd=FOLDER, stdin=stdin, capture_output=True)
    return r.returncode, r.stdout, r.stderr


def parse(out):
    """Every line, parsed; a line that is not one JSON object fails."""
    objects = []
    for line in out.split(b"\n")[:-1]:
        text = line.decode("utf-8")  # a JSON text is UTF-8
        obj = json.loads(text)
        assert isinstance(obj, dict) and "type" in obj, line
        objects.append(obj)
    assert out.endswith(b"\n"), out[-100:]
    return objects


def name_of(value):
    """A file or folder value back to its bytes."""
    if isinstance(value, dict):
        assert list(value) == ["bytes"], value
        return base64.b64decode(value["bytes"], validate=True)
    assert isinstance(value, str), value
    return value.encode("utf-8")


def printable(name):
    """A name as the text listing prints it."""
    out = b""
    for c in name:
        if c >= 0x20 and c != 0x7F:
            out += bytes([c])
        elif 7 <= c <= 13:
            out += b"\\" + b"abtnvfr"[c - 7 : c - 6]
        else:
            out += b"\\x%02x" % c
    return out


STATES = {"complete": "complete", "cut short by the end of the file": "cut", "not settled within the memory bound": "unsettled"}


def text_finds(out):
    """The text listing's sections: name -> (finds, summary counts)."""
    sections = {}
    name = None
    for line in out.split(b"\n")[:-1]:
        if line.startswith(b"# ") and name is None:
            name = line[2:]
            sections[name] = ([], None)
            continue
        if line.startswith(b"#     offset"):
            continue
        if name is not None and line.startswith(b"# " + name + b": ") and b" found: " in line:
            sections[name] = (sections[name][0], line[len(name) + 4 :].decode())
            name = None
            continue
        if line.startswith(b"#"):
            continue
        fields = line.decode().split(None, 6)
        offset, _, streams, chunks, data, end, state = fields
        find = {"offset": int(offset), "streams": int(streams), "chunks": int(chunks), "data": int(data), "end": int(end),
                "broken_at": None, "rule": None, "overlaps": None}
        m = re.fullmatch(r"(.*), overlaps 0x([0-9a-f]+)", state)
        if m:
            state, find["overlaps"] = m.group(1), int(m.group(2), 16)
        m = re.fullmatch(r"broken at (\d+) \(0x[0-9a-f]+\): (.*)", state)
        if m:
            find["state"], find["broken_at"], find["rule"] = "broken", int(m.group(1)), m.group(2)
        else:
            find["state"] = STATES[state]
        sections[name][0].append(find)
    return sections


def counts_of(summary):
    """The numbers of a summary line's counts, by JSON key."""
    m = re.match(r"(\d+) found: (\d+) complete, (\d+) cut short, (\d+) broken(?:, (\d+) not settled)?; "
                 r"false starts: (\d+); inside complete ones: (\d+)(?:; (\d+) split, (\d+) failed)?", summary)
    assert m, summary
    keys = ["found", "complete", "cut", "broken", "unsettled", "false_starts", "inside", "split", "split_failed"]
    values = [int(v) if v is not None else None for v in m.groups()]
    values[4] = values[4] or 0
    return dict(zip(keys, values))


def check_every_line_parses_and_names_keep_their_bytes():
    names = make()
    status, out, _ = run("--json", *map(os.fsdecode, names))
    assert status == 0, status
    objects = parse(out)
    types = [o["type"] for o in objects]
    # Each file: its begin, its finds and its summary, in the order named;
    # the total last.
    at = 0
    for name in names:
        assert types[at] == "begin" and name_of(objects[at]["file"]) == name, (objects[at], name)
        at += 1
        while types[at] == "find":
            assert name_of(objects[at]["file"]) == name
            at += 1
        assert types[at] == "summary" and name_of(objects[at]["file"]) == name, objects[at]
        at += 1
    assert types[at:] == ["total"], types[at:]
    # A name that is UTF-8 is a string, and one that is not keeps its bytes.
    kinds = {name_of(o["file"]): type(o["file"]) for o in objects if o["type"] == "begin"}
    assert kinds[b"caf\xc3\xa9 \xe2\x82\xac.bin"] is str and kinds[b"latin1 caf\xe9 \x1b[31m.bin"] is dict, kinds
    # No raw control character reaches a line.
    assert not re.search(rb"[\x00-\x09\x0b-\x1f\x7f]", out)


def check_finds_and_counts_are_the_texts():
    names = make()
    _, text, _ = run(*map(os.fsdecode, names))
    _, out, _ = run("--json", *map(os.fsdecode, names))
    sections = text_finds(text)
    objects = parse(out)
    states = set()
    for name in names:
        finds = [{k: v for k, v in o.items() if k not in ("type", "file")}
                 for o in objects if o["type"] == "find" and name_of(o["file"]) == name]
        for f in finds:
            states.add(f["state"])
            if f["overlaps"] is not None:
                states.add("overlaps")
        assert finds == sections[printable(name)][0], (name, finds, sections[printable(name)][0])
        summary = next(o for o in objects if o["type"] == "summary" and name_of(o["file"]) == name)
        assert {k: v for k, v in summary.items() if k not in ("type", "file")} == counts_of(sections[printable(name)][1])
    # The inputs reached every state and an overlap.
    assert states == {"complete", "cut", "broken", "overlaps"}, states


def check_total_is_the_sum():
    names = make()
    _, text, _ = run(*map(os.fsdecode, names), "missing.bin")
    status, out, _ = run("--json", *map(os.fsdecode, names), "missing.bin")
    assert status == 1, status
    objects = parse(out)
    errors = [o for o in objects if o["type"] == "error"]
    assert len(errors) == 1 and name_of(errors[0]["file"]) == b"missing.bin" and errors[0]["message"] == os.strerror(errno.ENOENT)
    total = objects[-1]
    assert total["type"] == "total" and total["files"] == len(names) + 1 and total["unscanned"] == 1, total
    summaries = [o for o in objects if o["type"] == "summary"]
    for key in ("found", "complete", "cut", "broken", "unsettled", "false_starts", "inside"):
        assert total[key] == sum(s[key] for s in summaries), key
    # The text's total line gives the same counts.
    last = text.split(b"\n")[-2].decode()
    prefix = "# total of %d files: " % (len(names) + 1)
    assert last.startswith(prefix) and last.endswith("; not scanned to their end: 1"), last
    counts = counts_of(last[len(prefix) :])
    assert counts == {k: v for k, v in total.items() if k in counts}, (counts, total)
    # One file: a total in JSON, none in the text.
    _, one, _ = run("plain.bin")
    assert b"# total" not in one, one
    _, one, _ = run("--json", "plain.bin")
    assert parse(one)[-1]["type"] == "total"


def check_standard_input_and_splits():
    make()
    with open(os.path.join(FOLDER, "plain.bin"), "rb") as f:
        _, out, _ = run("--json", "-", stdin=f)
    objects = parse(out)
    assert [o["offset"] for o in objects if o["type"] == "find"] == [1001, 1001 + len(demo) + 7]
    assert all(o["file"] == "-" for o in objects if "file" in o)
    # A split made, one in the way, and one an earlier run made: each its
    # folder, DIR/<file>/<hex>, and what became of it.
    odd = "two\nlines \"quoted\" \\back.bin"
    os.makedirs(os.path.join(FOLDER, "parts", odd, "0x0"))
    status, out, _ = run("--json", "--split", "parts", odd)
    assert status == 1, status
    splits = [o["split"] for o in parse(out) if o["type"] == "find" and o["state"] == "complete"]
    folder = os.path.join("parts", odd, "0x0")
    # The reason is the text's, its names escaped as the text prints them.
    shown = folder.replace("\n", "\\n")
    assert splits == [{"folder": folder, "made": False, "already": False, "reason": shown + " is in the way"}], splits
    assert all("split" not in o for o in parse(out) if o["type"] == "find" and o["state"] != "complete")
    second = hex(1001 + len(demo) + 7)
    for already in (False, True):
        status, out, _ = run("--json", "--split", "parts", "plain.bin")
        objects = parse(out)
        assert status == 0, status
        folders = [o["split"] for o in objects if o["type"] == "find"]
        assert folders == [{"folder": os.path.join("parts", "plain.bin", h), "made": True, "already": already, "reason": None}
                           for h in ("0x3e9", second)], folders
    summary = next(o for o in objects if o["type"] == "summary")
    assert (summary["split"], summary["split_failed"]) == (2, 0), summary


def check_an_input_that_fails_midway():
    """A terminal whose other end has closed fails the read after its bytes."""
    import tty

    make()
    master, slave = os.openpty()
    tty.setraw(slave)
    os.write(slave, demo[:-40])
    os.close(slave)
    status, out, _ = run("--json", "-", "plain.bin", stdin=master)
    os.close(master)
    assert status == 1, status
    objects = parse(out)
    assert [o["type"] for o in objects[:4]] == ["begin", "error", "summary", "begin"], objects
    assert objects[1] == {"type": "error", "file": "-", "message": "could not be read past byte 0: the scan ended there, "
                          "and the finds it had not settled are not listed"}, objects[1]
    assert objects[2]["found"] == 0 and objects[-1]["unscanned"] == 1 and objects[-1]["complete"] == 2, objects


def check_with_filename():
    names = make()
    _, plain, _ = run(*map(os.fsdecode, names))
    _, named, _ = run("-H", *map(os.fsdecode, names))
    plain_lines, named_lines = plain.split(b"\n"), named.split(b"\n")
    assert len(plain_lines) == len(named_lines)
    current = None
    rows = 0
    for p, n in zip(plain_lines, named_lines):
        if p.startswith(b"# ") and current is None:
            current = p[2:]
        elif p.startswith(b"# " + (current or b"") + b": "):
            current = None
        if p.startswith(b"#") or not p:
            assert n == p, (n, p)
        else:
            assert n == current + b":" + p, (n, p)
            rows += 1
    assert rows > 5, rows


globals()["check_" + CHECK]()
