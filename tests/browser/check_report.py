#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Renders a page written by srcsearch in headless Chromium and checks the
document the browser built from it: the two tables and their cell texts,
source text shown exactly as written, every link a file:// URL of its file,
and a file name full of markup shown as text with nothing injected.

Usage: check_report.py SRCSEARCH_BINARY CHROMIUM"""

import html.parser
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

HOSTILE = "q'\"<img src=x onerror=document.title=666>&amp;.c"


class Document(html.parser.HTMLParser):
    """Collects the tables (rows of cell texts), the link targets and every
    tag name of a serialized DOM."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tables, self.links, self.tags = [], [], []
        self.title = ""
        self._cell = None
        self._in_title = False

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        if tag == "table":
            self.tables.append([])
        elif tag == "tr":
            self.tables[-1].append([])
        elif tag in ("td", "th"):
            self._cell = ""
        elif tag == "a":
            self.links.append(dict(attrs).get("href"))
        elif tag == "title":
            self._in_title = True

    def handle_endtag(self, tag):
        if tag in ("td", "th"):
            self.tables[-1][-1].append(self._cell)
            self._cell = None
        elif tag == "title":
            self._in_title = False

    def handle_data(self, data):
        if self._cell is not None:
            self._cell += data
        if self._in_title:
            self.title += data


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def expect(actual, wanted, what):
    if actual != wanted:
        fail(f"{what}:\n  got    {actual!r}\n  wanted {wanted!r}")


def main():
    binary, chromium = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="srcsearch-browser-")
    try:
        os.makedirs(os.path.join(work, "src"))
        with open(os.path.join(work, "config.txt"), "w") as f:
            f.write("Search roots: src\n")
        with open(os.path.join(work, "src", "a.c"), "wb") as f:
            f.write(b"if (a < b && c > d) notify();\nx = &notify;\nnone\n")
        with open(os.path.join(work, "src", HOSTILE), "wb") as f:
            f.write(b"<script>document.title='pwned'</script> notify\n")
        env = dict(os.environ, SRCSEARCH_NO_OPEN="1")
        subprocess.run([binary, "notify"], cwd=work, env=env, check=True,
                       stdout=subprocess.DEVNULL)
        page = os.path.join(work, "out.html")
        profile = os.path.join(work, "profile")
        dom = subprocess.run(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu",
             "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync",
             f"--user-data-dir={profile}", "--virtual-time-budget=2000",
             "--dump-dom", "file://" + page],
            capture_output=True, check=True, timeout=120).stdout.decode()

        doc = Document()
        doc.feed(dom)
        expect(len(doc.tables), 2, "number of tables")
        expect(set(doc.tags) - {"html", "head", "style", "body", "table",
                                "tbody", "tr", "td", "th", "a"},
               set(), "elements other than the page's own")
        expect(doc.title, "", "document title (set only by injected script)")

        summary = doc.tables[0]
        expect(summary[0], ["", "notify"], "header row")
        expect(sorted(summary[1:]),
               sorted([[os.path.join("src", "a.c"), "2"],
                       [os.path.join("src", HOSTILE), "1"]]),
               "summary rows")
        details = sorted(doc.tables[1])
        expect(details, sorted([
            [os.path.join("src", "a.c"), "1", "if (a < b && c > d) notify();"],
            [os.path.join("src", "a.c"), "2", "x = &notify;"],
            [os.path.join("src", HOSTILE), "1",
             "<script>document.title='pwned'</script> notify"],
        ]), "detail rows")

        expect(len(doc.links), 5, "number of links")
        for href in doc.links:
            parsed = urllib.parse.urlsplit(href)
            expect(parsed.scheme, "file", "link scheme")
            target = urllib.parse.unquote_to_bytes(parsed.path)
            if not os.path.isfile(target):
                fail(f"link {href!r} names no file")
        targets = {os.path.basename(urllib.parse.unquote(
            urllib.parse.urlsplit(h).path)) for h in doc.links}
        expect(targets, {"a.c", HOSTILE}, "files the links name")
        print("browser check passed: 2 tables, 5 links, no injected markup")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
