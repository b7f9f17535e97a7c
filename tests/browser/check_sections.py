#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Renders a page written by srcsearch with "Page style: sections" in
headless Chromium and checks the document the browser built from it: a
section per matching file with its heading, link and counts, its lines with
their numbers and the search words marked, the summary's links to the
sections and to the files, the head's keys and totals, file names, lines
and a word full of markup shown as text with nothing injected, and empty
lines kept. Then the page's own script: a link to a line (#fN-lL) marks
that line, also in a later block of a long section, and a click on a
line's number links it; and the layout: each heading shows above its
lines, each number level with its line, and the boxes a browser may skip
while off screen are skippable.

Usage: check_sections.py SRCSEARCH_BINARY CHROMIUM"""

import html.parser
import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

HOSTILE = "q'\"<img src=x onerror=document.title=666>&amp;.c"
WORDS = ["notify", "<i>"]
TITLE = "srcsearch: notify <i>"

# The fixture: file name -> bytes. Every line that holds a word, with its
# number, its text and the texts of its marks.
FILES = {
    "a.c": b"if (a < b && c > d) notify();\nx = &notify;\nnone\n"
           b"<i>Notify</i> NOTIFY<i>\n",
    HOSTILE: b"<script>document.title='pwned'</script> notify\n"
             b"<img src=x onerror=document.title=666> <i>\n",
    "many.c": b"".join(b"notify %d\n" % n if n % 3 else b"other\n"
                       for n in range(1, 601)),
}
LINES = {
    "a.c": [
        ("1", "if (a < b && c > d) notify();", ["notify"]),
        ("2", "x = &notify;", ["notify"]),
        ("4", "<i>Notify</i> NOTIFY<i>", ["<i>", "Notify", "NOTIFY", "<i>"]),
    ],
    HOSTILE: [
        ("1", "<script>document.title='pwned'</script> notify", ["notify"]),
        ("2", "<img src=x onerror=document.title=666> <i>", ["<i>"]),
    ],
    "many.c": [(str(n), "notify %d" % n, ["notify"])
               for n in range(1, 601) if n % 3],
}
COUNTS = {"a.c": [("notify", "3"), ("<i>", "1")],
          HOSTILE: [("notify", "1"), ("<i>", "1")],
          "many.c": [("notify", "400")]}
CELLS = {"a.c": ["3", "1"], HOSTILE: ["1", "1"], "many.c": ["400", ""]}
# The elements the page is made of; any other was injected.
PAGE_TAGS = {"html", "head", "meta", "title", "style", "script", "body", "h1",
             "code", "table", "tbody", "tr", "th", "td", "a", "div",
             "section", "pre", "b", "h2", "span"}


class Document(html.parser.HTMLParser):
    """Collects from a serialized DOM: the sections (id, heading link and
    text, counts, blocks of lines: the texts, the numbers, the marks and
    the style the page's script gives a block), the rows of the tables,
    every link, every tag name, the title and the attributes of <body>."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.sections, self.tables, self.links, self.tags = [], [], [], []
        self.title, self.body = "", {}
        self._in = []  # the open elements, as (tag, class)
        self._cell = None

    def _inside(self, tag, cls=None):
        return any(t == tag and (cls is None or c == cls) for t, c in self._in)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.tags.append(tag)
        cls = attrs.get("class")
        if tag == "body":
            self.body = attrs
        elif tag == "section":
            self.sections.append({"id": attrs.get("id"), "href": None,
                                  "heading": "", "counts": [], "blocks": []})
        elif tag == "div" and cls == "b":
            self.sections[-1]["blocks"].append(
                {"text": "", "numbers": "", "marks": [],
                 "style": attrs.get("style")})
        elif tag == "table":
            self.tables.append({"class": cls, "rows": []})
        elif tag == "tr":
            self.tables[-1]["rows"].append([])
        elif tag in ("td", "th"):
            self._cell = {"text": "", "links": []}
        elif tag == "a":
            self.links.append(attrs.get("href"))
            if self._cell is not None:
                self._cell["links"].append(attrs)
            elif self._inside("h2") and self.sections[-1]["href"] is None:
                self.sections[-1]["href"] = attrs.get("href")
        elif tag == "b" and self._inside("pre"):
            block = self.sections[-1]["blocks"][-1]
            block["marks"].append([block["text"].count("\n"), ""])
        elif tag == "span" and self._inside("h2"):
            self.sections[-1]["counts"].append("")
        self._in.append((tag, cls))

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self._cell is not None:
            self.tables[-1]["rows"][-1].append(self._cell)
            self._cell = None
        for i in range(len(self._in) - 1, -1, -1):
            if self._in[i][0] == tag:
                del self._in[i]
                break

    def handle_data(self, data):
        if self._cell is not None:
            self._cell["text"] += data
        if self._inside("title"):
            self.title += data
        if self._inside("pre", "n"):
            self.sections[-1]["blocks"][-1]["numbers"] += data
        elif self._inside("pre"):
            block = self.sections[-1]["blocks"][-1]
            block["text"] += data
            if self._inside("b"):
                block["marks"][-1][1] += data
        if self._inside("h2") and self.sections:
            self.sections[-1]["heading"] += data
            if self._inside("span"):
                self.sections[-1]["counts"][-1] += data

    @staticmethod
    def lines(section):
        """The section's lines as (number, text, marks), and the blocks'
        line counts; fails when a block has not one number per line."""
        lines = []
        for block in section["blocks"]:
            texts = block["text"].split("\n")
            numbers = block["numbers"].split("\n")
            # Each line, and each number, ends with a line end.
            expect((texts[-1], numbers[-1], len(texts)),
                   ("", "", len(numbers)), "lines and numbers of a block")
            marks = [[] for _ in texts]
            for line, text in block["marks"]:
                marks[line].append(text)
            lines += zip(numbers[:-1], texts[:-1], marks[:-1])
        return [tuple(line) for line in lines]

    def marked(self):
        """The lines the page's script marks: (section id, number)."""
        found = []
        for section in self.sections:
            for block in section["blocks"]:
                style = block["style"] or ""
                if "--line" in style:
                    k = int(style.split(":")[1].strip().rstrip(";"))
                    found.append((section["id"],
                                  block["numbers"].split("\n")[k]))
        return found


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def expect(actual, wanted, what):
    if actual != wanted:
        fail(f"{what}:\n  got    {actual!r}\n  wanted {wanted!r}")


def file_of(href):
    """The file a file:// link names, which must exist."""
    parsed = urllib.parse.urlsplit(href)
    expect(parsed.scheme, "file", f"scheme of {href!r}")
    target = urllib.parse.unquote_to_bytes(parsed.path)
    if not os.path.isfile(target):
        fail(f"link {href!r} names no file")
    return os.fsdecode(os.path.basename(target))


def dump_dom(chromium, work, url):
    profile = tempfile.mkdtemp(prefix="profile-", dir=work)
    return subprocess.run(
        [chromium, "--headless", "--no-sandbox", "--disable-gpu",
         "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync",
         f"--user-data-dir={profile}", "--virtual-time-budget=5000",
         "--dump-dom", url],
        capture_output=True, check=True, timeout=120).stdout.decode()


# Appended to a copy of the page: reads the layout and uses the page's
# script as a reader would, and leaves what it saw on <body>.
PROBE = """<script>
addEventListener('load', function () {
  var seen = {steps: []};
  var section = document.querySelector('section');
  seen.headingAbove = section.querySelector('h2').getBoundingClientRect()
      .bottom <= section.querySelector('.b').getBoundingClientRect().top;
  seen.skippable = ['.s', '.g', '.b'].map(function (s) {
    return getComputedStyle(document.querySelector(s)).contentVisibility;
  });
  var blocks = document.querySelectorAll('.b');
  var last = blocks[blocks.length - 1];
  var lastNumbers = last.lastChild.textContent.split('\\n');
  seen.lastId = last.closest('section').id;
  seen.lastNumber = lastNumbers[lastNumbers.length - 2];
  addEventListener('hashchange', function () {
    var marked = document.querySelectorAll('.b[style]');
    var step = [location.hash, marked.length];
    if (marked.length == 1) {
      var block = marked[0];
      var k = parseInt(block.style.getPropertyValue('--line'));
      var top = block.getBoundingClientRect().top + k * 16;
      step.push(block.lastChild.textContent.split('\\n')[k],
                top >= 0 && top + 16 <= innerHeight,
                getComputedStyle(block).backgroundImage.indexOf(
                    'gradient') >= 0);
      // The block is on screen, laid out: its numbers stand left of its
      // lines, level with them, a line high each.
      var code = block.firstChild.getBoundingClientRect();
      var numbers = block.lastChild.getBoundingClientRect();
      var count = block.lastChild.textContent.split('\\n').length - 1;
      step.push([numbers.right <= code.left, numbers.top == code.top,
                 numbers.height == count * 16, code.height == count * 16]);
    }
    seen.steps.push(step);
    if (seen.steps.length == 1) {
      // A click on the second number of the first block.
      var first = document.querySelector('.n');
      var box = first.getBoundingClientRect();
      seen.clickedId = first.closest('section').id;
      seen.clickedNumber = first.textContent.split('\\n')[1];
      first.dispatchEvent(new MouseEvent('click', {
          bubbles: true, clientX: box.left + 2, clientY: box.top + 16 + 8}));
    } else {
      document.body.setAttribute('data-probe', JSON.stringify(seen));
    }
  });
  location.hash = '#' + seen.lastId + '-l' + seen.lastNumber;
});
</script>"""


def check_page(doc):
    expect(doc.title, TITLE, "title (changed only by injected script)")
    expect(set(doc.tags) - PAGE_TAGS, set(), "elements the page does not make")
    expect(doc.tags.count("script"), 1, "scripts: the page's own only")

    keys = {row[0]["text"]: row[1]["text"]
            for t in doc.tables if t["class"] == "k" for row in t["rows"]}
    expect(keys, {"Search roots": "src", "File types": ".c",
                  "Skip directories": "none", "Whole words (Y/N)": "N",
                  "Match case (Y/N)": "N", "Page style": "sections",
                  "Files searched": "4", "Files matched": "3",
                  "Matching lines": "405 (notify 404, <i> 2)"},
           "keys and totals")

    # The sections, by file: heading link, counts and lines.
    by_name = {}
    for section in doc.sections:
        name = file_of(section["href"])
        by_name[name] = section
        expect(section["heading"],
               os.path.join("src", name) + "".join(
                   f" {word} {count}" for word, count in COUNTS[name]),
               f"heading of {name}")
        expect(section["counts"],
               [f"{word} {count}" for word, count in COUNTS[name]],
               f"counts of {name}")
        expect(Document.lines(section), LINES[name], f"lines of {name}")
    expect(sorted(by_name), sorted(FILES), "files with a section")
    expect([len(by_name[name]["blocks"]) for name in sorted(FILES)],
           [1, 2, 1], "blocks of lines (256 lines at most)")
    ids = [section["id"] for section in doc.sections]
    expect(len(set(ids)), len(ids), "distinct section ids")

    # The summary: a row per file linking to its section and its file.
    summary = [t for t in doc.tables if t["class"] == "t"]
    rows = [row for t in summary for row in t["rows"]]
    expect([cell["text"] for cell in rows[0]], ["File"] + WORDS, "header")
    seen = {}
    for row in rows[1:]:
        links = row[0]["links"]
        expect(len(links), 2, "links of a summary row")
        target = links[0]["href"]
        if not target.startswith("#") or target[1:] not in ids:
            fail(f"summary link {target!r} leads to no section")
        section = doc.sections[ids.index(target[1:])]
        name = file_of(links[1]["href"])
        expect(file_of(section["href"]), name, f"section {target}'s file")
        expect(row[0]["text"], os.path.join("src", name) + " open",
               f"summary cell of {name}")
        expect([cell["text"] for cell in row[1:]], CELLS[name],
               f"summary counts of {name}")
        seen[name] = target
    expect(sorted(seen), sorted(FILES), "files in the summary")
    for href in doc.links:
        if href is not None and not href.startswith("#"):
            file_of(href)
    expect(doc.tags.count("a"), 3 * len(FILES), "links")
    return seen


def main():
    binary, chromium = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="srcsearch-sections-")
    try:
        os.makedirs(os.path.join(work, "src"))
        with open(os.path.join(work, "config.txt"), "w") as f:
            f.write("Search roots: src\nPage style: sections\n")
        for name, content in FILES.items():
            with open(os.path.join(work, "src", name), "wb") as f:
                f.write(content)
        with open(os.path.join(work, "src", "empty.c"), "wb") as f:
            f.write(b"nothing to see\n")
        env = dict(os.environ, SRCSEARCH_NO_OPEN="1")
        subprocess.run([binary] + WORDS, cwd=work, env=env, check=True,
                       stdout=subprocess.DEVNULL)
        page = os.path.join(work, "out.html")
        doc = Document()
        doc.feed(dump_dom(chromium, work, "file://" + page))
        sections = check_page(doc)
        expect(doc.marked(), [], "lines marked without a link to one")

        # Opened at a link to a line in many.c's second block: the page's
        # script marks that line alone.
        linked = Document()
        linked.feed(dump_dom(chromium, work,
                             "file://" + page + sections["many.c"] + "-l500"))
        expect(linked.marked(), [(sections["many.c"][1:], "500")],
               "lines #fN-l500 marks")

        # The layout and the script as a reader uses them.
        probe = os.path.join(work, "probe.html")
        with open(page, "rb") as f, open(probe, "wb") as out:
            out.write(f.read() + PROBE.encode())
        probed = Document()
        probed.feed(dump_dom(chromium, work, "file://" + probe))
        if "data-probe" not in probed.body:
            fail("the probe saw no hashchange")
        seen = json.loads(probed.body["data-probe"])
        expect(seen["headingAbove"], True, "heading shown above its lines")
        expect(seen["skippable"], ["auto", "auto", "auto"],
               "content-visibility of summary parts, groups and blocks")
        # Each step: the address, the blocks marked, the number of the
        # line marked, whether it is on screen and banded, and whether the
        # block's numbers stand left of its lines, level with them, a line
        # high each.
        level = [True, True, True, True]
        expect(seen["steps"], [
            [f"#{seen['lastId']}-l{seen['lastNumber']}", 1,
             seen["lastNumber"], True, True, level],
            [f"#{seen['clickedId']}-l{seen['clickedNumber']}", 1,
             seen["clickedNumber"], True, True, level],
        ], "a link to a line, then a click on a number")
        # The empty word: every line matches, empty ones too, and a block
        # that starts with an empty line keeps it.
        empty = os.path.join(work, "empty")
        os.makedirs(os.path.join(empty, "src"))
        with open(os.path.join(empty, "config.txt"), "w") as f:
            f.write("Search roots: src\nPage style: sections\n")
        with open(os.path.join(empty, "src", "e.c"), "wb") as f:
            f.write(b"\nx\n\n")
        subprocess.run([binary, ""], cwd=empty, env=env, check=True,
                       stdout=subprocess.DEVNULL)
        blank = Document()
        blank.feed(dump_dom(chromium, work,
                            "file://" + os.path.join(empty, "out.html")))
        expect([Document.lines(s) for s in blank.sections],
               [[("1", "", []), ("2", "x", []), ("3", "", [])]],
               "lines of the empty word")

        print(f"browser check passed: {len(doc.sections)} sections, "
              f"{len(doc.links)} links, line links work, nothing injected")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
