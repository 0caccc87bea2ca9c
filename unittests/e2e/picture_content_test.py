#!/usr/bin/env python3
"""What the --picture read map says, read back with Python's XML parser.

usage: picture_content_test.py --list
       picture_content_test.py --runner RUNNER CASE

RUNNER is build/<preset>/dvdtest or scripts/dvdtest-emu (with
DVDTEST_EMU_IMAGE naming its image). The cases:

  markup-in-the-path   a disc path holding markup characters, control
                       characters and a byte outside UTF-8: the parsed
                       heading says the path with each as XML can hold it
  geometry             the picture's size, every element's attribute names,
                       each failed block's rectangle at the place computed
                       from its offset, the edge labels' lower-case hex
                       offsets at their places, the legend's counts
  time-strip           the strip's outline against the report's drive
                       times, scaled to the slowest block

Every run is under a file-size limit.
"""
import argparse
import json
import os
import re
import resource
import subprocess
import sys
import tempfile

from case_main import SKIPPED, Failure, Skip, run_cases
import xml.etree.ElementTree as ElementTree

RUN_TIMEOUT = 120
FILE_SIZE_LIMIT = 4 << 20
SVG = "{http://www.w3.org/2000/svg}"

RANGE_START = 0x40000
RANGE_END = 0x240000
BLOCK = 1024
BLOCKS = 2048
COLUMNS = 64
ROWS = 32

# The layout, in pixels: cells of 14 from (96, 96), the legend 16 below the
# grid, the time strip 60 below the legend, 80 high.
CELL = 14
GRID_X = GRID_Y = 96
GRID_WIDTH = COLUMNS * CELL
LEGEND_Y = GRID_Y + ROWS * CELL + 16
STRIP_Y = LEGEND_Y + 60
STRIP_HEIGHT = 80
WIDTH = GRID_X + GRID_WIDTH + 24
HEIGHT = STRIP_Y + STRIP_HEIGHT + 40


def limit_file_size():
    resource.setrlimit(resource.RLIMIT_FSIZE,
                       (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))


class Runner:
    def __init__(self, path, tmp):
        if not os.access(path, os.X_OK):
            raise Skip(f"runner {path} not found; build it first")
        self.path = path
        self.tmp = tmp

    def picture(self, args):
        """Runs with --picture and --report; the parsed picture's root and
        the report."""
        svg = os.path.join(self.tmp, "run.svg")
        report = os.path.join(self.tmp, "run.json")
        try:
            done = subprocess.run(
                [self.path, "--picture", svg, "--report", report] + args,
                capture_output=True, timeout=RUN_TIMEOUT,
                preexec_fn=limit_file_size)
        except subprocess.TimeoutExpired:
            raise Failure(f"the runner did not finish: {args}")
        if done.returncode != 0:
            raise Failure(f"{args}: status {done.returncode}: "
                          f"{done.stderr.decode('latin-1')}")
        with open(report, "rb") as f:
            facts = json.loads(f.read().decode("utf-8"))
        return ElementTree.parse(svg).getroot(), facts


def expect(what, got, wanted):
    if got != wanted:
        raise Failure(f"{what}: {got!r}, expected {wanted!r}")


def faults(*specs):
    return [a for spec in specs for a in ("--fault", spec)]


def group(root, name):
    return next(g for g in root.iter(SVG + "g") if g.get("id") == name)


def texts(root):
    """Every text element outside the legend: (x, y, anchor, content)."""
    legend = set(group(root, "legend").iter())
    return [(int(t.get("x")), int(t.get("y")), t.get("text-anchor"),
             "".join(t.itertext()))
            for t in root.iter(SVG + "text") if t not in legend]


# --- markup-in-the-path -------------------------------------------------------

def case_markup_in_the_path(runner):
    image = os.path.join(runner.tmp, "built-in.iso")
    subprocess.run([runner.path, "--write-disc", image], check=True,
                   preexec_fn=limit_file_size)
    # Each byte that XML cannot take as it is, between plain text.
    name = b"a<b>c&d\"e'f\x01g\x1fh\ti\x7fj\xffk\xc3\xa9l]]>m\xfen.iso"
    path = os.fsencode(runner.tmp) + b"/" + name
    os.rename(image, path)
    root, report = runner.picture(["--disc", os.fsdecode(path)])
    shown = ("a<b>c&d\"e'f\ufffdg\ufffdh\ufffdi\x7fj\u00ffk\u00e9l]]>m\u00fen.iso")
    heading = next(t for t in root.iter(SVG + "text")
                   if t.get("y") == "26")
    bold = heading.find(SVG + "tspan")
    runner_name = report["runner"]["name"]
    version = report["runner"]["version"]
    expect("the heading's bold part", bold.text,
           f"{runner_name} {version} read map")
    expect("the heading after it", bold.tail,
           " of " + runner.tmp + "/" + shown)
    expect("the title", root.find(SVG + "title").text,
           f"{runner_name} read map")
    print(f"the path {name!r} shown as {shown!r}")


# --- geometry -----------------------------------------------------------------

GEOMETRY_FAULTS = faults("read:0x100000-0x110000=error",
                         "read:0x123400-0x123c00=timeout",
                         "read@2048=0x55", "read:0x40000-0x40400=error",
                         "read:0x4fc00-0x50400=timeout")

# Failed blocks by class, as numbers within the range.
FAILED = {
    "error": set(range(768, 832)) | {0},
    "timeout": {909, 910, 63, 64},
    "other": {2047},
}

# Each element's attributes, by where it is.
ATTRIBUTES = {
    "cell": {"x", "y", "width", "height", "class", "fill"},
    "legend": {"x", "y", "width", "height", "class", "fill"},
    "text": {"x", "y"},
    "edge": {"x", "y", "text-anchor"},
}


def place(index):
    """The picture's pixel of block `index`'s top-left corner."""
    return GRID_X + (index % COLUMNS) * CELL, GRID_Y + (index // COLUMNS) * CELL


def case_geometry(runner):
    root, report = runner.picture(GEOMETRY_FAULTS)
    expect("the picture's size",
           (root.get("width"), root.get("height"), root.get("viewBox")),
           (str(WIDTH), str(HEIGHT), f"0 0 {WIDTH} {HEIGHT}"))
    cells = group(root, "cells")
    transform = re.fullmatch(r"translate\((\d+),(\d+)\) scale\((\d+)\)",
                             cells.get("transform") or "")
    if not transform:
        raise Failure(f"the cells' transform {cells.get('transform')!r}")
    x0, y0, scale = (int(v) for v in transform.groups())
    # Every cell's pixels, from the rectangle's own numbers and the group's
    # transform, against the place each block's offset gives it.
    drawn = {}
    for rect in cells.iter(SVG + "rect"):
        expect("a cell's attributes", set(rect.attrib), ATTRIBUTES["cell"])
        x, y, w, h = (int(rect.get(a)) for a in ("x", "y", "width",
                                                 "height"))
        if h != 1:
            raise Failure(f"a cell {rect.attrib} of height {h}")
        for k in range(w):
            corner = (x0 + (x + k) * scale, y0 + y * scale)
            drawn[corner] = rect.get("class")
    for kind, indexes in FAILED.items():
        for index in indexes:
            expect(f"block {index} (offset {RANGE_START + index * BLOCK:#x})"
                   f" at {place(index)}", drawn.get(place(index)), kind)
    failed = {p for p, kind in drawn.items() if kind != "ok"}
    expect("the failed cells' places", sorted(failed),
           sorted(place(i) for ix in FAILED.values() for i in ix))
    expect("the cells drawn", len(drawn), BLOCKS)

    # The labels: offsets within a row along the top, every fourth row's
    # first offset at the left, the range's end under the last row.
    edges = [(x, y, anchor, s) for x, y, anchor, s in texts(root)
             if s.startswith("+0x") or re.fullmatch(r"0x[0-9a-fA-F]{6}", s)]
    wanted = [(GRID_X + c * CELL, GRID_Y - 6, None, f"+0x{c * BLOCK:04x}")
              for c in range(0, COLUMNS, 16)]
    wanted += [(GRID_X - 6, GRID_Y + r * CELL + CELL - 3, "end",
                f"0x{RANGE_START + r * COLUMNS * BLOCK:06x}")
               for r in range(0, ROWS, 4)]
    wanted.append((GRID_X - 6, GRID_Y + ROWS * CELL + 4, "end",
                   f"0x{RANGE_END:06x}"))
    expect("the edge labels", edges, wanted)
    for t in root.iter(SVG + "text"):
        kind = "edge" if t.get("text-anchor") else "text"
        expect(f"a text's attributes ({''.join(t.itertext())!r})",
               set(t.attrib), ATTRIBUTES[kind])
    heading = [s for x, y, _, s in texts(root) if (x, y) == (16, 46)]
    counts = report["counts"]
    expect("the digest and counts line", heading,
           [f"MD5 {report['digest']}; {counts['sent']} blocks read: "
            f"{counts['ok']} ok, {counts['error']} error, "
            f"{counts['timeout']} timeout, {counts['other']} other, "
            f"{counts['corrupt']} corrupt"])
    # The legend: four to a row, 224 pixels apart, each box's count.
    order = ["ok", "corrupt", "error", "real", "timeout", "other", "unread"]
    count = {k: len(v) for k, v in FAILED.items()}
    count.update(ok=BLOCKS - sum(count.values()), corrupt=0, real=0, unread=0)
    legend = group(root, "legend")
    boxes = legend.findall(SVG + "rect")
    labels = legend.findall(SVG + "text")
    for i, (box, label) in enumerate(zip(boxes, labels)):
        x, y = GRID_X + (i % 4) * (GRID_WIDTH // 4), LEGEND_Y + (i // 4) * 20
        expect("a legend box's attributes", set(box.attrib),
               ATTRIBUTES["legend"])
        expect(f"legend box {i}", (int(box.get("x")), int(box.get("y")),
                                   box.get("class")), (x, y, order[i]))
        expect(f"legend label {i}", (int(label.get("x")),
                                     int(label.get("y")),
                                     label.text.rsplit(": ", 1)[1]),
               (x + 20, y + 12, str(count[order[i]])))
    expect("the legend's entries", len(boxes), len(order))
    print(f"{len(drawn)} cells at their places, {len(edges)} edge labels, "
          f"the legend's counts {count}")


# --- time-strip ---------------------------------------------------------------

def heights_of(path):
    """The strip's outline "M0 0 H i V h ... H2048V0Z" as one height a
    block."""
    m = re.fullmatch(r"M0 0((?:H\d+V\d+)*)H2048V0Z", path)
    if not m:
        raise Failure(f"the strip's outline {path!r}")
    steps = [(int(i), int(h)) for i, h in re.findall(r"H(\d+)V(\d+)",
                                                      m.group(1))]
    heights = []
    for n, (start, height) in enumerate(steps):
        end = steps[n + 1][0] if n + 1 < len(steps) else BLOCKS
        if end <= start:
            raise Failure(f"the outline goes back at block {start}: {path}")
        heights += [height] * (end - start)
    if not steps or steps[0][0] != 0:
        raise Failure(f"the outline does not start at block 0: {path}")
    return heights


def case_time_strip(runner):
    root, report = runner.picture(faults("read@10=slow:30", "read@700=slow:15",
                                         "read@701=slow:15"))
    times = report["driveMicros"]
    most = max(times)
    if most < 30000:
        raise Failure(f"the slowed read took {most} us")
    # Shifted down as the writer's 32-bit arithmetic does when the slowest
    # time needs more than 16 bits.
    shift = max(0, most.bit_length() - 16)
    wanted = [(min(t, most) >> shift) * STRIP_HEIGHT // (most >> shift)
              for t in times]
    strip = group(root, "times")
    expect("the strip's transform", strip.get("transform"),
           f"translate({GRID_X},{STRIP_Y + STRIP_HEIGHT}) "
           f"scale({GRID_WIDTH / BLOCKS},-1)")
    got = heights_of(strip.find(SVG + "path").get("d"))
    if got != wanted:
        wrong = [i for i in range(BLOCKS) if got[i] != wanted[i]][:5]
        raise Failure(f"strip heights at blocks {wrong}: "
                      f"{[got[i] for i in wrong]}, expected "
                      f"{[wanted[i] for i in wrong]} (slowest {most} us)")
    expect("the tallest blocks", [i for i, h in enumerate(got)
                                  if h == STRIP_HEIGHT], [9])
    label = [s for x, y, _, s in texts(root) if (x, y) == (GRID_X,
                                                          STRIP_Y - 6)]
    expect("the strip's label", label,
           [f"drive time per block, 0 to {most} \u00b5s"])
    frame = [r for r in root.findall(SVG + "rect")
             if r.get("y") == str(STRIP_Y)]
    expect("the strip's frame",
           [(r.get("x"), r.get("width"), r.get("height")) for r in frame],
           [(str(GRID_X), str(GRID_WIDTH), str(STRIP_HEIGHT))])
    print(f"the strip's {BLOCKS} heights as the report's times give them, "
          f"0 to {most} us")


CASES = {
    "markup-in-the-path": case_markup_in_the_path,
    "geometry": case_geometry,
    "time-strip": case_time_strip,
}


def main(argv):
    return run_cases(argv, CASES, "dvdtest-picture-",
                     lambda case, options, scratch: case(Runner(options.runner, scratch)))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
