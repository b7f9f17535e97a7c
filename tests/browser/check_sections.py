#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Renders a page written by srcsearch with "Page style: sections" in
headless Chromium and checks the document the browser built from it: a
section per matching file with its heading, link and counts, its lines with
their numbers and the search words marked, the summary's links to the
sections and to the files, the head's keys and totals, and file names,
lines and a word full of markup shown as text with nothing injected. Then
the page's own script: a link to a line (#fN-lL) marks that line, also in
a later block of a long section, and a click on a line's number links it;
and the layout: each heading shows above its lines, and the boxes a
browser may skip while off screen are skippable.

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
    text, counts, lines with their numbers, texts and marks), the rows of
    the tables, every link, every tag name, the title and the attributes
    of <body>."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.sections, self.tables, self.links, self.tags = [], [], [], []
        self.title, self.body = "", {}
        self.marked = []  # (section, line) of each number with class h
        self._in = []           # open elements of interest
        self._cell = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.tags.append(tag)
        if tag == "body":
            self.body = attrs
        elif tag == "section":
            self.sections.append({"id": attrs.get("id"), "href": None,
                                  "heading": "", "counts": [], "lines": [],
                                  "block_count": 0})
        elif tag == "pre" and self.sections:
            self.sections[-1]["block_count"] += 1
        elif tag == "table":
            self.tables.append({"class": attrs.get("class"), "rows": []})
        elif tag == "tr":
            self.tables[-1]["rows"].append([])
        elif tag in ("td", "th"):
            self._cell = {"text": "", "links": []}
        elif tag == "a":
            self.links.append(attrs.get("href"))
            if self._cell is not None:
                self._cell["links"].append(attrs)
            if "pre" in self._in:
                # A line's number starts the line.
                self.sections[-1]["lines"].append(
                    {"number": "", "text": "", "marks": []})
                if attrs.get("class") == "h":
                    self.marked.append((len(self.sections) - 1,
                                        len(self.sections[-1]["lines"]) - 1))
            elif "h2" in self._in and self.sections[-1]["href"] is None:
                self.sections[-1]["href"] = attrs.get("href")
        elif tag == "b" and "pre" in self._in:
            self.sections[-1]["lines"][-1]["marks"].append("")
        elif tag == "span" and "h2" in self._in:
            self.sections[-1]["counts"].append("")
        self._in.append(tag)

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self._cell is not None:
            self.tables[-1]["rows"][-1].append(self._cell)
            self._cell = None
        if tag in self._in:
            del self._in[len(self._in) - 1 - self._in[::-1].index(tag)]

    def handle_data(self, data):
        if self._cell is not None:
            self._cell["text"] += data
        if "title" in self._in:
            self.title += data
        if "pre" in self._in and self.sections[-1]["lines"]:
            line = self.sections[-1]["lines"][-1]
            if "a" in self._in:
                line["number"] += data
            else:
                line["text"] += data
                if "b" in self._in:
                    line["marks"][-1] += data
        if "h2" in self._in and self.sections:
            self.sections[-1]["heading"] += data
            if "span" in self._in:
                self.sections[-1]["counts"][-1] += data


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
  var seen = {};
  var section = document.querySelector('section');
  seen.headingAbove = section.querySelector('h2').getBoundingClientRect()
      .bottom <= section.querySelector('pre').getBoundingClientRect().top;
  seen.skippable = ['.s', '.g', 'pre'].map(function (s) {
    return getComputedStyle(document.querySelector(s)).contentVisibility;
  });
  var numbers = document.querySelectorAll('pre > a');
  var last = numbers[numbers.length - 1];
  var id = last.closest('section').id;
  addEventListener('hashchange', function () {
    var marked = document.querySelectorAll('pre a.h');
    var box = marked.length == 1 && marked[0].getBoundingClientRect();
    seen.steps.push([location.hash, marked.length,
                     marked.length && marked[0].textContent,
                     box && box.top >= 0 && box.bottom <= innerHeight]);
    if (seen.steps.length == 1) {
      numbers[1].click();
    } else {
      document.body.setAttribute('data-probe', JSON.stringify(seen));
    }
  });
  seen.steps = [];
  seen.lastId = id;
  seen.lastNumber = last.textContent;
  seen.firstId = numbers[1].closest('section').id;
  seen.firstNumber = numbers[1].textContent;
  location.hash = '#' + id + '-l' + last.textContent;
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
                  "Matching lines": "405"}, "keys and totals")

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
        # Each line's text ends with its line end.
        expect([(line["number"], line["text"], line["marks"])
                for line in section["lines"]],
               [(number, text + "\n", marks)
                for number, text, marks in LINES[name]], f"lines of {name}")
    expect(sorted(by_name), sorted(FILES), "files with a section")
    expect(by_name["many.c"]["block_count"], 2, "<pre> blocks of many.c")
    ids = [section["id"] for section in doc.sections]
    expect(len(set(ids)), len(ids), "distinct section ids")

    # The summary: a row per file linking to its section and its file.
    summary = [t for t in doc.tables if t["class"] == "t"]
    rows = [row for t in summary for row in t["rows"]]
    expect([cell["text"] for cell in rows[0]], ["File"] + WORDS, "header")
    expect([cell["text"] for cell in rows[1]], ["All files", "404", "2"],
           "totals row")
    seen = {}
    for row in rows[2:]:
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
    expect(doc.tags.count("a"),
           3 * len(FILES) + sum(len(v) for v in LINES.values()),
           "links and line numbers")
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
        expect(doc.marked, [], "lines marked without a link to one")

        # Opened at a link to a line in many.c's second block: the page's
        # script marks that line alone.
        linked = Document()
        linked.feed(dump_dom(chromium, work,
                             "file://" + page + sections["many.c"] + "-l500"))
        expect([("#" + linked.sections[s]["id"],
                 linked.sections[s]["lines"][i]["number"])
                for s, i in linked.marked],
               [(sections["many.c"], "500")], "lines #fN-l500 marks")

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
        expect(seen["steps"], [
            [f"#{seen['lastId']}-l{seen['lastNumber']}", 1,
             seen["lastNumber"], True],
            [f"#{seen['firstId']}-l{seen['firstNumber']}", 1,
             seen["firstNumber"], True],
        ], "a link to a line, then a click on a number")
        print(f"browser check passed: {len(doc.sections)} sections, "
              f"{len(doc.links)} links, line links work, nothing injected")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
