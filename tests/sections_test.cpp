// SPDX-License-Identifier: MIT
// The sections style of the page: the marking of the words in a line, whole
// and in pieces, and the page against a plain reference. The reference
// reads each file with read_line(), finds the words on every line by
// comparing at every byte, and builds the rows as std::strings; the tool's
// page must match it byte for byte under every tuning of the pipeline.
#include "app/output/sections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/config.h"
#include "app/pipeline.h"
#include "app/search/file_search.h"
#include "app/search/search.h"
#include "app/term_list.h"
#include "platform/platform.h"
#include "platform/tool_io.h"
#include "tests/app_test_util.h"
#include "tests/page_model.h"
#include "tests/test_util.h"
#include "text/line_reader.h"
#include "text/str.h"

namespace {

// ---- The reference marking ------------------------------------------------

unsigned char Fold(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_';
}

// `line` HTML-escaped with every run of overlapping matches of the words in
// <b> and </b>: every start of every word is tried, its bytes compared as
// `match` says, and with whole words its neighbours looked at.
std::string RefMarked(const std::vector<std::string> &words,
                      const std::string &line, WordMatch match = {0, 0}) {
  std::vector<std::pair<size_t, size_t>> matches;
  for (size_t at = 0; at < line.size(); ++at) {
    for (const std::string &word : words) {
      if (word.empty() || at + word.size() > line.size()) {
        continue;
      }
      bool same = true;
      for (size_t i = 0; i < word.size() && same; ++i) {
        const unsigned char a = static_cast<unsigned char>(line[at + i]);
        const unsigned char b = static_cast<unsigned char>(word[i]);
        same = match.match_case ? a == b : Fold(a) == Fold(b);
      }
      const size_t end = at + word.size();
      if (same && match.whole_words) {
        same = (at == 0 || !IsWordByte(line[at - 1])) &&
               (end == line.size() || !IsWordByte(line[end]));
      }
      if (same) {
        matches.push_back({at, end});
      }
    }
  }
  std::vector<std::pair<size_t, size_t>> marks;
  for (const auto &match : matches) {
    if (!marks.empty() && match.first < marks.back().second) {
      marks.back().second = std::max(marks.back().second, match.second);
    } else {
      marks.push_back(match);
    }
  }
  std::string out;
  size_t written = 0;
  for (const auto &mark : marks) {
    out += HtmlEscape(line.substr(written, mark.first - written)) + "<b>" +
           HtmlEscape(line.substr(mark.first, mark.second - mark.first)) +
           "</b>";
    written = mark.second;
  }
  return out + HtmlEscape(line.substr(written));
}

// ---- Marking a line ---------------------------------------------------------

// The words of a test, prepared as the search prepares them.
struct Marker {
  WordSet *set;
};

Marker MakeMarker(DynArray terms, WordMatch match) {
  return Marker{word_set_make_matching(terms, match)};
}

void FreeMarker(Marker *marker) {
  word_set_free(marker->set);
}

// The spans of `line`, as the search hands them on with a matching line.
std::vector<MatchSpan> SpansOf(const Marker &marker, const std::string &line) {
  std::vector<char> bytes(line.begin(), line.end());
  bytes.resize(line.size() + kSearchSpare, '\0');
  SpanList list = span_list_init();
  search_spans(marker.set, bytes.data(), line.size(), SearchEdges{0, 0}, 0,
               line.size(), 0, &list);
  std::vector<MatchSpan> spans(list.items, list.items + list.count);
  span_list_free(&list);
  return spans;
}

// The piece [from, to) of `line` with the spans of `spans` that start in
// it, which `kept` holds for the piece's life.
LinePiece PieceOf(const std::string &line, size_t from, size_t to,
                  const std::vector<MatchSpan> &spans,
                  std::vector<MatchSpan> *kept) {
  kept->clear();
  for (const MatchSpan &span : spans) {
    if (span.start >= from && span.start < to) {
      kept->push_back(span);
    }
  }
  return LinePiece{line.data() + from, to - from, from, kept->data(),
                   kept->size()};
}

// The line as its marks draw it from its spans, in one piece.
std::string Marked(const Marker &words, const std::string &line) {
  std::vector<MatchSpan> kept;
  const LinePiece piece =
      PieceOf(line, 0, line.size(), SpansOf(words, line), &kept);
  ByteBuf out = bytebuf_init();
  LineMarks marks = line_marks_init();
  line_marks_append(&out, &marks, piece);
  line_marks_end(&out, &marks);
  std::string marked(out.data, out.length);
  bytebuf_release(&out);
  return marked;
}

// The row of `line` as its section's rows give it, whole or in pieces cut
// at `cuts` (offsets in increasing order), as a long line comes.
std::string SectionRow(const Marker &words, const std::string &line,
                       const std::vector<size_t> &cuts, bool whole) {
  const std::vector<MatchSpan> spans = SpansOf(words, line);
  std::vector<MatchSpan> kept;
  SectionRows section = section_rows_init();
  section_rows_start(&section, 7);
  ByteBuf rows = bytebuf_init();
  if (whole) {
    section_append_line(&rows, &section, 42,
                        PieceOf(line, 0, line.size(), spans, &kept));
  } else {
    section_append_line_start(&rows, &section, 42);
    size_t at = 0;
    for (size_t cut : cuts) {
      section_append_line_piece(&rows, &section,
                                PieceOf(line, at, cut, spans, &kept));
      at = cut;
    }
    section_append_line_piece(&rows, &section,
                              PieceOf(line, at, line.size(), spans, &kept));
    section_append_line_end(&rows, &section);
  }
  // The rows, then the numbers kept for the block's end.
  std::string row = std::string(rows.data, rows.length) + "|" +
                    std::string(section.numbers.data, section.numbers.length);
  bytebuf_release(&rows);
  section_rows_free(&section);
  return row;
}

// Words and lines, the marked line written out by hand: case folded for
// the ASCII letters only, matches that overlap in one mark, matches that
// touch in two, text escaped inside and outside the marks.
TEST(Highlight, MarksEveryMatchAsTheSearchFindsIt) {
  struct Case {
    std::vector<std::string> words;
    std::string line;
    std::string marked;
  };
  const Case cases[] = {
      {{"ab"}, "xxabyy", "xx<b>ab</b>yy"},
      {{"ab"}, "ab", "<b>ab</b>"},
      {{"AB"}, "aB Ab", "<b>aB</b> <b>Ab</b>"},
      {{"kmalloc"}, "KMALLOC(kmalloc)", "<b>KMALLOC</b>(<b>kmalloc</b>)"},
      {{"abc", "bcd"}, "xabcdx", "x<b>abcd</b>x"},
      {{"ab", "cd"}, "abcd", "<b>ab</b><b>cd</b>"},
      {{"aa"}, "aaaa", "<b>aaaa</b>"},
      {{"a"}, "aaa", "<b>a</b><b>a</b><b>a</b>"},
      {{"kmalloc", "malloc", "mall"}, "kmalloc", "<b>kmalloc</b>"},
      {{"mall", "kmalloc"}, "vmalloc kmalloc", "v<b>mall</b>oc <b>kmalloc</b>"},
      {{"<"}, "a<b && c<d", "a<b>&lt;</b>b &amp;&amp; c<b>&lt;</b>d"},
      {{"&amp"}, "x = &amp;y;", "x = <b>&amp;amp</b>;y;"},
      {{"'\""}, "'\"'", "<b>&#39;&quot;</b>&#39;"},
      {{"\xc4"}, "\xe4\xc4", "\xe4<b>\xc4</b>"},
      {{"@"}, "` @ `", "` <b>@</b> `"},
      {{"[", "{"}, "[{", "<b>[</b><b>{</b>"},
      {{""}, "anything", "anything"},
      {{"", "y"}, "xyz", "x<b>y</b>z"},
      {{"longer than the line"}, "longer", "longer"},
      {{}, "no words", "no words"},
      {{"x"}, "", ""},
      {{"b\nc", "\r"}, "b c", "b c"},
      // Lines of 16 bytes and more, tested 16 positions at a time where
      // the words start with no more than four pairs of bytes.
      {{"ab"}, "xxxxxxxxxxxxxxxxxxxxAB", "xxxxxxxxxxxxxxxxxxxx<b>AB</b>"},
      {{"ab"},
       "xxxxxxxxxxxxxxxAbxxxxxxxxxxxxxxxx",
       "xxxxxxxxxxxxxxx<b>Ab</b>xxxxxxxxxxxxxxxx"},
      {{"q"},
       "xxxxxxxxxxxxxxxxQxxxxxxxxxxxxxxxxq",
       "xxxxxxxxxxxxxxxx<b>Q</b>xxxxxxxxxxxxxxxx<b>q</b>"},
      {{"@a", "`a"},
       "``````````````````@A`a@a",
       "``````````````````<b>@A</b><b>`a</b><b>@a</b>"},
      {{"ab", "ac", "ad", "ae", "af"},
       "xxxxxxxxxxxxxxxxxxAFxaeab",
       "xxxxxxxxxxxxxxxxxx<b>AF</b>x<b>ae</b><b>ab</b>"},
      {{"a1", "b2", "c3", "d4", "d"},
       "xxxxxxxxxxxxxxxxxxxxxxd4 C3 b",
       "xxxxxxxxxxxxxxxxxxxxxx<b>d4</b> <b>C3</b> b"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    DynArray terms = MakeList(c.words);
    Marker words = MakeMarker(terms, WordMatch{0, 0});
    EXPECT_EQ((std::vector<std::string>{Marked(words, c.line),
                                        RefMarked(c.words, c.line)}),
              (std::vector<std::string>{c.marked, c.marked}));
    FreeMarker(&words);
    term_list_free(&terms);
  }
}

// The exact case and whole words mark what the search counts, nothing
// wider: a word standing alone beside a longer word that fails, words
// that start or end with bytes that are no word bytes, and both tests on
// lines long enough for the 16-position test.
TEST(Highlight, MarksOnlyWhatTheOptionsMatch) {
  const WordMatch kCase = {0, 1};
  const WordMatch kWhole = {1, 0};
  const WordMatch kBoth = {1, 1};
  struct Case {
    std::vector<std::string> words;
    WordMatch match;
    std::string line;
    std::string marked;
  };
  const Case cases[] = {
      {{"free"}, kCase, "free Free FREE", "<b>free</b> Free FREE"},
      {{"Free"}, kCase, "free Free", "free <b>Free</b>"},
      {{"free"},
       kWhole,
       "kfree free free_x (FREE) free1 free",
       "kfree <b>free</b> free_x (<b>FREE</b>) free1 <b>free</b>"},
      {{"free", "kfree"}, kWhole, "kfree(free)", "<b>kfree</b>(<b>free</b>)"},
      {{"abc", "ab"}, kWhole, "abc_ ab abc", "abc_ <b>ab</b> <b>abc</b>"},
      {{"_lock"}, kWhole, "spin_lock _lock", "spin_lock <b>_lock</b>"},
      {{"a-b"}, kWhole, "xa-bx a-b", "xa-bx <b>a-b</b>"},
      {{"-"}, kWhole, "a-b - x", "a-b <b>-</b> x"},
      {{"Free"},
       kBoth,
       "Free free kFree Free",
       "<b>Free</b> free kFree <b>Free</b>"},
      {{"free"},
       kWhole,
       "xxxxxxxxxxxxxxxxxxxfree free",
       "xxxxxxxxxxxxxxxxxxxfree <b>free</b>"},
      {{"Ab"},
       kCase,
       "xxxxxxxxxxxxxxxxxxab Ab AB",
       "xxxxxxxxxxxxxxxxxxab <b>Ab</b> AB"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    DynArray terms = MakeList(c.words);
    Marker words = MakeMarker(terms, c.match);
    EXPECT_EQ((std::vector<std::string>{Marked(words, c.line),
                                        RefMarked(c.words, c.line, c.match)}),
              (std::vector<std::string>{c.marked, c.marked}));
    FreeMarker(&words);
    term_list_free(&terms);
  }
}

// The four ways words match: anywhere or whole, case folded or exact.
const WordMatch kEveryMatch[] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};

// A line in pieces is marked as the whole line is, wherever the pieces are
// cut: inside a word, inside a mark, between two marks that touch, beside
// a word that stands alone, in every way of matching.
TEST(Highlight, PiecesMarkAsTheWholeLine) {
  struct Case {
    std::vector<std::string> words;
    std::string line;
  };
  const Case cases[] = {
      {{"free"}, "kfree free free_ FREE free"},
      {{"ab", "abc"}, "abc_ab abc ab_abc"},
      {{"kmalloc"}, "x kmalloc(kmalloc) kmallo KMALLOC"},
      {{"abc", "bcd", "cdef"}, "zabcdefz abc bcd cdefabc"},
      {{"aa"}, "aaaaaaa b aa"},
      {{"a", "aaaa"}, "baaaaab"},
      {{"ab", "cd"}, "abcdabcd"},
      {{"<&>"}, "<&><&>x<&"},
      {{"abababab", "ba"}, "abababababababab"},
      {{"", "q"}, "qqxq"},
      {{}, "nothing marked"},
  };
  for (const Case &c : cases) {
    for (const WordMatch &match : kEveryMatch) {
      SCOPED_TRACE(c.line + " whole words " +
                   std::to_string(match.whole_words) + " match case " +
                   std::to_string(match.match_case));
      DynArray terms = MakeList(c.words);
      Marker words = MakeMarker(terms, match);
      const std::string whole = SectionRow(words, c.line, {}, true);
      EXPECT_EQ(whole, "<section id=f7><div class=b><pre>\n" +
                           RefMarked(c.words, c.line, match) + "\n|42\n");
      std::vector<std::string> differ;
      for (size_t a = 0; a <= c.line.size(); ++a) {
        for (size_t b = a; b <= c.line.size(); ++b) {
          if (SectionRow(words, c.line, {a, b}, false) != whole) {
            differ.push_back(std::to_string(a) + "," + std::to_string(b));
          }
        }
      }
      EXPECT_EQ(differ, std::vector<std::string>{});
      FreeMarker(&words);
      term_list_free(&terms);
    }
  }
}

// Random lines over a small alphabet and random words cut from it, whole
// and in random pieces, in a random way of matching, against the
// reference.
TEST(Highlight, RandomLinesAndWords) {
  std::mt19937 random(3);
  static const char kAlphabet[] = "aAbB<&_ ";
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
  std::uniform_int_distribution<size_t> word_length(0, 5);
  std::uniform_int_distribution<size_t> line_length(0, 60);
  auto text = [&](size_t length) {
    std::string s;
    for (size_t i = 0; i < length; ++i) {
      s += kAlphabet[pick(random)];
    }
    return s;
  };
  int failures = 0;
  for (int round = 0; round < 2000 && failures < 5; ++round) {
    std::vector<std::string> word_list;
    for (size_t w = random() % 7; w > 0; --w) {
      word_list.push_back(text(word_length(random)));
    }
    const std::string line = text(line_length(random));
    const WordMatch match = kEveryMatch[random() % 4];
    DynArray terms = MakeList(word_list);
    Marker words = MakeMarker(terms, match);
    std::vector<size_t> cuts;
    for (size_t k = random() % 5; k > 0; --k) {
      cuts.push_back(line.empty() ? 0 : random() % (line.size() + 1));
    }
    std::sort(cuts.begin(), cuts.end());
    const std::string expected = "<section id=f7><div class=b><pre>\n" +
                                 RefMarked(word_list, line, match) + "\n|42\n";
    const std::string whole = SectionRow(words, line, {}, true);
    const std::string pieces = SectionRow(words, line, cuts, false);
    if (whole != expected || pieces != expected) {
      ++failures;
      ADD_FAILURE() << "line " << line << " words " << word_list.size()
                    << "\n  whole  " << whole << "\n  pieces " << pieces
                    << "\n  wanted " << expected;
    }
    FreeMarker(&words);
    term_list_free(&terms);
  }
}

// The rows of a section: its opening before the first line, a new <pre>
// block every kSectionLinesPerBlock lines, and its end with the heading,
// the counts of the words the file holds and the summary row.
TEST(SectionRowsTest, OpeningBlocksAndEnd) {
  DynArray terms = MakeList({"ab", "<q>", "zz"});
  Marker words = MakeMarker(terms, WordMatch{0, 0});
  SectionRows section = section_rows_init();
  section_rows_start(&section, 4294967295u);
  ByteBuf rows = bytebuf_init();
  std::string expected = "<section id=f4294967295><div class=b><pre>\n";
  std::string numbers;
  for (int64_t n = 1; n <= 2 * kSectionLinesPerBlock + 1; ++n) {
    std::vector<MatchSpan> kept;
    section_append_line(&rows, &section, n * 10,
                        PieceOf("ab", 0, 2, SpansOf(words, "ab"), &kept));
    if (n > 1 && (n - 1) % kSectionLinesPerBlock == 0) {
      expected +=
          "</pre><pre class=n>" + numbers + "</pre></div><div class=b><pre>\n";
      numbers.clear();
    }
    expected += "<b>ab</b>\n";
    numbers += std::to_string(n * 10) + "\n";
  }
  EXPECT_EQ(FirstDifference(std::string(rows.data, rows.length), expected), "");

  const std::string path = "dir/a'<&>.c";
  const int64_t counts[] = {513, 0, 1};
  ByteBuf end = bytebuf_init();
  ByteBuf summary = bytebuf_init();
  section_append_end(&end, &summary, section, path.c_str(), nullptr, counts,
                     terms);
  char *absolute = platform_absolute_path(path.c_str());
  const std::string url = FileUrl(absolute);
  free(absolute);
  EXPECT_EQ(std::string(end.data, end.length),
            "</pre><pre class=n>" + numbers + "</pre></div><h2><a href='" +
                url +
                "'>dir/a&#39;&lt;&amp;&gt;.c</a> <span><code>ab</code> "
                "513</span> <span><code>zz</code> 1</span></h2></section>\n");
  EXPECT_EQ(std::string(summary.data, summary.length),
            "<tr><th><a href='#f4294967295'>dir/a&#39;&lt;&amp;&gt;.c</a> "
            "<a class=o href='" +
                url + "'>open</a></th><td>513</td><td></td><td>1</td></tr>\n");
  bytebuf_release(&rows);
  bytebuf_release(&end);
  bytebuf_release(&summary);
  section_rows_free(&section);
  FreeMarker(&words);
  term_list_free(&terms);
}

// ---- The page against the reference ----------------------------------------

// What the reference finds in a run.
struct RefRun {
  std::string body;    // the page from the first file's summary row on
  std::string totals;  // the key rows and the summary's rows of totals
  std::string console;
};

RefRun ReferenceSections(const std::vector<std::string> &files,
                         const std::vector<std::string> &terms) {
  RefRun run;
  std::string summary;
  std::string details;
  int64_t searched = 0;
  int64_t matched_files = 0;
  int64_t matched_lines = 0;
  std::vector<int64_t> word_lines(terms.size(), 0);
  for (size_t f = 0; f < files.size(); ++f) {
    FILE *file = platform_open_regular(files[f].c_str());
    if (file == nullptr) {
      continue;
    }
    ++searched;
    run.console += files[f] + "\n";
    std::vector<int64_t> counts(terms.size(), 0);
    std::string lines;
    std::string numbers;
    int64_t line_count = 0;
    int64_t number = 1;
    char *line;
    while ((line = read_line(file)) != nullptr) {
      bool line_matched = false;
      for (size_t w = 0; w < terms.size(); ++w) {
        if (str_find_nocase(line, terms[w].c_str()) != nullptr) {
          ++counts[w];
          line_matched = true;
        }
      }
      if (line_matched) {
        if (line_count > 0 && line_count % kSectionLinesPerBlock == 0) {
          lines += "</pre><pre class=n>" + numbers +
                   "</pre></div><div class=b><pre>\n";
          numbers.clear();
        }
        ++line_count;
        lines += RefMarked(terms, line) + "\n";
        numbers += std::to_string(number) + "\n";
      }
      free(line);
      ++number;
    }
    fclose(file);
    if (line_count == 0) {
      continue;
    }
    ++matched_files;
    matched_lines += line_count;
    const std::string url = RefUrl(files[f]);
    const std::string id = "f" + std::to_string(f);
    summary += "<tr><th><a href='#" + id + "'>" + HtmlEscape(files[f]) +
               "</a> <a class=o href='" + url + "'>open</a></th>";
    details += "<section id=" + id + "><div class=b><pre>\n" + lines +
               "</pre><pre class=n>" + numbers + "</pre></div><h2><a href='" +
               url + "'>" + HtmlEscape(files[f]) + "</a>";
    for (size_t w = 0; w < terms.size(); ++w) {
      word_lines[w] += counts[w];
      summary +=
          "<td>" + (counts[w] != 0 ? std::to_string(counts[w]) : "") + "</td>";
      if (counts[w] != 0) {
        details += " <span><code>" + HtmlEscape(terms[w]) + "</code> " +
                   std::to_string(counts[w]) + "</span>";
      }
    }
    summary += "</tr>\n";
    details += "</h2></section>\n";
    if (matched_files % kSectionsPerGroup == 0) {
      summary += "</table></div>\n<div class=s><table class=t>\n";
      details += "</div>\n<div class=g>\n";
    }
  }
  run.body = summary + "</table></div>\n<div class=g>\n" + details +
             "</div>\n</body></html>\n";
  run.totals =
      "<tr><th>Search roots</th><td><code>src</code> "
      "<code>&lt;lib&gt;</code></td></tr>\n"
      "<tr><th>File types</th><td><code>.c</code></td></tr>\n"
      "<tr><th>Skip directories</th><td>none</td></tr>\n"
      "<tr><th>Whole words (Y/N)</th><td>N</td></tr>\n"
      "<tr><th>Match case (Y/N)</th><td>N</td></tr>\n"
      "<tr><th>Page style</th><td>sections</td></tr>\n"
      "<tr><th>Files searched</th><td>" +
      std::to_string(searched) + "</td></tr>\n<tr><th>Files matched</th><td>" +
      std::to_string(matched_files) +
      "</td></tr>\n<tr><th>Matching lines</th><td>" +
      std::to_string(matched_lines);
  for (size_t w = 0; w < terms.size(); ++w) {
    run.totals += (w == 0 ? " (<code>" : ", <code>") + HtmlEscape(terms[w]) +
                  "</code> " + std::to_string(word_lines[w]);
  }
  run.totals += std::string(terms.empty() ? "" : ")") +
                "</td></tr>\n</table>\n<div class=s><table class=t>\n"
                "<tr><th>File</th>";
  for (const std::string &term : terms) {
    run.totals += "<th>" + HtmlEscape(term) + "</th>";
  }
  run.totals += "</tr>\n";
  return run;
}

// The tunings of the comparison besides the default: one thread and
// several, rows streamed after every row and never, everything spilled to
// scratch files or held in memory, blocks of a few bytes so that long
// lines come in many pieces, and blocks of many.
struct NamedTuning {
  const char *name;
  ReportTuning tuning;
};
const NamedTuning kTunings[] = {
    {"one thread, everything spilled, blocks of 1 byte",
     {1, 1, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0}},
    {"three threads, then six, rows streamed, blocks of 7 bytes",
     {3, 6, 1, 1, 1, 1, 1, 1, 7, 0, 0, 0}},
    {"two threads, memory only, baseline scans, blocks of 64 bytes",
     {2, 2, 0, 1 << 20, 1 << 20, 1 << 20, 0, 0, 64, 0, 0, 0}},
    {"one thread, then eight, small rows held, blocks of 4096 bytes",
     {1, 8, 1, 64, 300, 200, 1, 1, 4096, 0, 0, 0}},
    {"three threads, the walk waiting one file ahead, blocks of 9 bytes",
     {3, 3, 0, 1, 1, 1, 1, 1, 9, 1, 1, 1}},
};

class SectionsPage : public TempDirTest {
 protected:
  // Runs the report in the sections style on `files` under every tuning
  // and compares the page with the reference.
  void ExpectSame(const std::vector<std::string> &files,
                  const std::vector<std::string> &terms,
                  size_t smallest_block = 0) {
    const RefRun expected = ReferenceSections(files, terms);
    // The page is written in text mode: the reference's line ends become
    // the platform's the same way.
    const std::string body = TextMode(expected.body);
    const std::string totals = TextMode(expected.totals);
    std::vector<NamedTuning> tunings = {{"default", report_tuning_default()}};
    for (const NamedTuning &tuning : kTunings) {
      if (tuning.tuning.block_size >= smallest_block) {
        tunings.push_back(tuning);
      }
    }
    for (const NamedTuning &tuning : tunings) {
      SCOPED_TRACE(tuning.name);
      std::string console;
      const std::string page = Run(files, terms, tuning.tuning, &console);
      EXPECT_EQ(console, expected.console);
      const size_t at = page.find(totals);
      ASSERT_NE(at, std::string::npos) << "no totals " << totals;
      EXPECT_EQ(FirstDifference(page.substr(at + totals.size()), body), "");
    }
  }

  std::string TextMode(const std::string &text) {
    const std::string path = Path("text-mode.txt");
    FILE *out = fopen(path.c_str(), kTextWriteMode);
    EXPECT_NE(out, nullptr);
    if (out == nullptr) {
      return "";
    }
    fwrite(text.data(), 1, text.size(), out);
    fclose(out);
    return ReadFileBytes(path);
  }

  std::string Run(const std::vector<std::string> &files,
                  const std::vector<std::string> &terms,
                  const ReportTuning &tuning, std::string *console) {
    DynArray file_list = MakeList(files);
    DynArray roots = MakeList({"src", "<lib>"});
    DynArray term_list = MakeList(terms);
    RunOptions options = load_options(Path("no-config.txt").c_str(), stdout);
    options.page_style = kPageSections;
    ReportWalk report_walk = report_walk_of_list(&file_list);
    report_walk.roots = &roots;
    StreamCapture out(stdout);
    const int result = write_report_walking_tuned(
        report_walk, term_list, &options, Path("out.html").c_str(), tuning);
    *console = out.Take();
    EXPECT_EQ(result, kReportWritten);
    run_options_free(&options);
    term_list_free(&term_list);
    term_list_free(&roots);
    term_list_free(&file_list);
    return ReadFileBytes(Path("out.html"));
  }

  std::vector<std::string> WriteFiles(
      const std::vector<std::string> &contents) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < contents.size(); ++i) {
      const std::string name = "t" + std::to_string(i) + ".c";
      WriteFile(name, contents[i]);
      paths.push_back(Path(name));
    }
    return paths;
  }
};

// Lines of every kind, hostile text and names, files that cannot be read
// and files read twice: the section ids are the files' places in the list.
TEST_F(SectionsPage, LinesNamesAndMissingFiles) {
#ifdef _WIN32
  // Windows refuses " < > in names.
  const std::string hostile = "q'&amp;#%;.c";
#else
  const std::string hostile = "q'\"<img src=x>&amp;#%?.c";
#endif
  WriteFile(hostile, "<script>alert('ab')</script>\r\nx &ab; <ab>\n");
  static const char kLineEnds[] = "ab\nAB\r\ncd\rxaby\0ab\nbab";
  std::vector<std::string> files = WriteFiles({
      std::string(kLineEnds, sizeof kLineEnds - 1),
      "",
      "none\n",
      "abab ababab\n\n\nab",
  });
  files.insert(files.begin() + 1, Path("missing.c"));
  files.push_back(Path(hostile));
  files.push_back(files[0]);
  ExpectSame(files, {"ab", "bab", "", "<ab>", "script"});
  ExpectSame(files, {});
  ExpectSame(files, {"zzz"});
}

// Long lines come in pieces; matches run across the pieces, the window of
// the search and the pieces of the page's rows, at every offset from them.
TEST_F(SectionsPage, LongLinesInPieces) {
  const std::string word = "kmalloc_array";
  std::vector<std::string> contents;
  for (size_t offset :
       {size_t{0}, size_t{1}, size_t{7}, size_t{12}, size_t{13}}) {
    std::string line(70000, 'x');
    for (size_t at = 16384 - offset; at < line.size(); at += 16384) {
      line.replace(at, word.size(), word);
    }
    contents.push_back(line + "\n" + line.substr(0, 20000) + "kmalloc\n");
  }
  contents.push_back(std::string(50000, 'a') + "\nab\n");
  ExpectSame(WriteFiles(contents), {word, "ARRAY", "aaa", "kmalloc"}, 7);
}

// Blocks of lines in every section and group breaks every
// kSectionsPerGroup matching files, with files that do not match between.
TEST_F(SectionsPage, BlocksAndGroups) {
  std::vector<std::string> contents;
  for (int i = 0; i < 2 * kSectionsPerGroup + 3; ++i) {
    contents.push_back(i % 3 == 1 ? "nil\n" : "word " + std::to_string(i));
  }
  std::string many;
  for (int64_t i = 0; i < 3 * kSectionLinesPerBlock + 5; ++i) {
    many += i % 2 == 0 ? "a word\n" : "nil\n";
  }
  contents.push_back(many);
  ExpectSame(WriteFiles(contents), {"word", "o"}, 64);
}

// Random trees over a small alphabet, as the table style's comparison uses.
TEST_F(SectionsPage, RandomTrees) {
  std::mt19937 random(11);
  static const char kAlphabet[] =
      "aAbBaAbBaAbBaAbB\n\n\n\r\r\0 <&'\">@`_\x7f\xc4\xe4";
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
  std::uniform_int_distribution<size_t> size(0, 3000);
  std::vector<std::string> contents;
  for (int i = 0; i < 30; ++i) {
    std::string content;
    for (size_t n = size(random); n > 0; --n) {
      content += kAlphabet[pick(random)];
    }
    contents.push_back(content);
  }
  const std::vector<std::string> files = WriteFiles(contents);
  const std::vector<std::vector<std::string>> word_sets = {
      {"ab"}, {"a", "B", "ab"}, {"abba", "", "BAB"}, {"<&", "\xc4", "_a"}};
  for (const std::vector<std::string> &words : word_sets) {
    SCOPED_TRACE(words[0]);
    ExpectSame(files, words, 7);
  }
}

}  // namespace
