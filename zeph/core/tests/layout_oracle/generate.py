#!/usr/bin/env python3
"""Computes the expected rectangles of the layout oracle fixtures.

Each `*.cases.json` here holds cases: a style tree (CSS declarations per box,
for measured leaves the widths of a row of 10 px tall inline-block boxes, and
for a scroll container the width of its scroll bar)
and the space offered to the root. This script turns every case into an HTML
page with `box-sizing: border-box`, lets a headless browser on this machine
lay it out, and writes `<suite>.json` beside the cases with each box's
rectangle relative to its parent's border box. Tests read only the written
files; they never need a browser.

Usage: generate.py [--browser PATH] [suite ...]
"""

import argparse
import html
import json
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent

PAGE_STYLE = """
html, body { margin: 0; padding: 0; }
div { box-sizing: border-box; margin: 0; padding: 0; border: 0 solid; position: relative; }
.space { position: relative; display: flow-root; }
/* The engine's root holds its children's margins, as a root element does. */
.space > div { display: flow-root; }
.items { font-size: 0; line-height: 0; }
.item { display: inline-block; height: 10px; vertical-align: top; }
"""

MEASURE_SCRIPT = """
<script>
const cases = [];
for (const space of document.querySelectorAll('.space')) {
  const walk = (el) => {
    // A box that is not displayed takes no room; the engine gives it an empty rectangle.
    if (getComputedStyle(el).display === 'none') return {rect: [0, 0, 0, 0], children: []};
    const r = el.getBoundingClientRect();
    const p = el.parentElement.getBoundingClientRect();
    const kids = [...el.children].filter(c => c.tagName === 'DIV');
    return {rect: [r.x - p.x, r.y - p.y, r.width, r.height], children: kids.map(walk)};
  };
  cases.push(walk(space.firstElementChild));
}
document.body.textContent = 'ORACLE' + JSON.stringify(cases) + 'ORACLE';
</script>
"""


def scrollbar_class(box):
    # A box's scroll bar width has no CSS property of its own; the browser's
    # scroll bar pseudo-element sets it, through a class per width.
    width = box.get("scrollbar")
    return "" if width is None else f' class="bar{width}"'


def scrollbar_widths(boxes):
    widths = set()
    for box in boxes:
        if "scrollbar" in box:
            widths.add(box["scrollbar"])
        widths |= scrollbar_widths(box.get("children", []))
    return widths


def box_html(box):
    style = html.escape(box.get("style", ""), quote=True)
    items = box.get("items")
    if items is not None:
        spans = "".join(f'<span class="item" style="width:{w}px"></span>' for w in items)
        return f'<div class="items" style="{style}">{spans}</div>'
    inner = "".join(box_html(child) for child in box.get("children", []))
    return f'<div{scrollbar_class(box)} style="{style}">{inner}</div>'


def space_css(space):
    width, height = space
    parts = []
    parts.append(f"width:{width}px" if isinstance(width, (int, float)) else f"width:{width}")
    if isinstance(height, (int, float)):
        parts.append(f"height:{height}px")
    return ";".join(parts)


def page(cases):
    body = "".join(
        f'<div class="space" style="{space_css(case["space"])}">{box_html(case["root"])}</div>' for case in cases)
    bars = "".join(f".bar{w}::-webkit-scrollbar {{ width: {w}px; height: {w}px; }}\n"
                   for w in sorted(scrollbar_widths([case["root"] for case in cases])))
    return (f"<!doctype html><html><head><style>{PAGE_STYLE}{bars}</style></head>"
            f"<body>{body}{MEASURE_SCRIPT}</body></html>")


def attach(box, measured):
    out = dict(box)
    out["expected"] = [round(v * 64) / 64 for v in measured["rect"]]
    if "children" in box:
        kids = measured["children"] or [{"rect": [0, 0, 0, 0], "children": []}] * len(box["children"])
        out["children"] = [attach(child, m) for child, m in zip(box["children"], kids)]
    return out


def browser_version(browser):
    text = subprocess.run([browser, "--version"], capture_output=True, text=True, check=True).stdout
    return text.strip().splitlines()[-1]


def generate(suite, browser):
    cases = json.loads((HERE / f"{suite}.cases.json").read_text())
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "page.html"
        path.write_text(page(cases))
        dom = subprocess.run(
            [browser, "--headless", "--no-sandbox", "--disable-gpu", "--force-device-scale-factor=1",
             "--window-size=4000,4000", "--dump-dom", path.as_uri()],
            capture_output=True, text=True, check=True, timeout=120).stdout
    measured = json.loads(dom.split("ORACLE")[1])
    fixtures = {
        "browser": browser_version(browser),
        "cases": [dict(case, root=attach(case["root"], m)) for case, m in zip(cases, measured)],
    }
    # One case a line keeps the file short and its diffs readable.
    lines = ",\n".join(json.dumps(case, separators=(",", ":")) for case in fixtures["cases"])
    (HERE / f"{suite}.json").write_text(
        f'{{"browser":{json.dumps(fixtures["browser"])},\n"cases":[\n{lines}\n]}}\n')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--browser", default="chromium")
    parser.add_argument("suites", nargs="*")
    args = parser.parse_args()
    suites = args.suites or sorted(p.name[: -len(".cases.json")] for p in HERE.glob("*.cases.json"))
    for suite in suites:
        generate(suite, args.browser)
    return 0


if __name__ == "__main__":
    sys.exit(main())
