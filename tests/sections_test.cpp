// SPDX-License-Identifier: MIT
// The sections style of the page: the marking of the words in a line, whole
// and in pieces, against a reference that compares at every byte, and the
// rows of a section.
#include "app/page/sections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/page/highlight.h"
#include "app/term_list.h"
#include "platform/platform.h"
#include "platform/tool_io.h"
#include "tests/page_model.h"
#include "tests/test_util.h"

namespace {

// A term list of copies of `strings`, freed with term_list_free().
DynArray MakeList(const std::vector<std::string> &strings) {
  DynArray list = term_list_init();
  for (const std::string &s : strings) {
    term_list_append(&list, s.c_str());
  }
  return list;
}

// ---- The reference marking ------------------------------------------------

unsigned char Fold(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

// `line` HTML-escaped with every run of overlapping matches of the words in
// <b> and </b>: every start of every word is tried.
std::string RefMarked(const std::vector<std::string> &words,
                      const std::string &line) {
  std::vector<std::pair<size_t, size_t>> matches;
  for (size_t at = 0; at < line.size(); ++at) {
    for (const std::string &word : words) {
      if (word.empty() || at + word.size() > line.size()) {
        continue;
      }
      bool same = true;
      for (size_t i = 0; i < word.size() && same; ++i) {
        same = Fold(static_cast<unsigned char>(line[at + i])) ==
               Fold(static_cast<unsigned char>(word[i]));
      }
      if (same) {
        matches.push_back({at, at + word.size()});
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

// The line as highlight_put() marks it in one call.
std::string Marked(const HighlightWords &words, const std::string &line) {
  std::string out(highlight_room(line.size()), '\0');
  HighlightState state = highlight_state_init();
  size_t consumed = 0;
  char *end = highlight_put(&out[0], words, line.data(), line.size(), true,
                            &state, &consumed);
  out.resize(static_cast<size_t>(end - &out[0]));
  if (consumed != line.size() || state.covered != 0) {
    return "<not all written: " + std::to_string(consumed) + ">";
  }
  return out;
}

// The row of `line` as its section's rows give it, whole or in pieces cut
// at `cuts` (offsets in increasing order), as a long line comes.
std::string SectionRow(const HighlightWords &words, const std::string &line,
                       const std::vector<size_t> &cuts, bool whole) {
  SectionRows section = section_rows_init();
  section_rows_start(&section, 7);
  ByteBuf rows = bytebuf_init();
  if (whole) {
    section_append_line(&rows, &section, words, 42, line.data(), line.size());
  } else {
    section_append_line_start(&rows, &section, 42);
    size_t at = 0;
    for (size_t cut : cuts) {
      section_append_line_piece(&rows, &section, words, line.data() + at,
                                cut - at);
      at = cut;
    }
    section_append_line_piece(&rows, &section, words, line.data() + at,
                              line.size() - at);
    section_append_line_end(&rows, &section, words);
  }
  std::string row(rows.data, rows.length);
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
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    DynArray terms = MakeList(c.words);
    HighlightWords words = highlight_words_make(terms);
    EXPECT_EQ((std::vector<std::string>{Marked(words, c.line),
                                        RefMarked(c.words, c.line)}),
              (std::vector<std::string>{c.marked, c.marked}));
    highlight_words_free(&words);
    term_list_free(&terms);
  }
}

// A line in pieces is marked as the whole line is, wherever the pieces are
// cut: inside a word, inside a mark, between two marks that touch.
TEST(Highlight, PiecesMarkAsTheWholeLine) {
  struct Case {
    std::vector<std::string> words;
    std::string line;
  };
  const Case cases[] = {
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
    SCOPED_TRACE(c.line);
    DynArray terms = MakeList(c.words);
    HighlightWords words = highlight_words_make(terms);
    const std::string whole = SectionRow(words, c.line, {}, true);
    EXPECT_EQ(whole, "<section id=f7><pre><a>42</a>" +
                         RefMarked(c.words, c.line) + "\n");
    std::vector<std::string> differ;
    for (size_t a = 0; a <= c.line.size(); ++a) {
      for (size_t b = a; b <= c.line.size(); ++b) {
        if (SectionRow(words, c.line, {a, b}, false) != whole) {
          differ.push_back(std::to_string(a) + "," + std::to_string(b));
        }
      }
    }
    EXPECT_EQ(differ, std::vector<std::string>{});
    highlight_words_free(&words);
    term_list_free(&terms);
  }
}

// Random lines over a small alphabet and random words cut from it, whole
// and in random pieces, against the reference.
TEST(Highlight, RandomLinesAndWords) {
  std::mt19937 random(3);
  static const char kAlphabet[] = "aAbB<&";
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
  for (int round = 0; round < 400 && failures < 5; ++round) {
    std::vector<std::string> word_list;
    for (size_t w = random() % 4; w > 0; --w) {
      word_list.push_back(text(word_length(random)));
    }
    const std::string line = text(line_length(random));
    DynArray terms = MakeList(word_list);
    HighlightWords words = highlight_words_make(terms);
    std::vector<size_t> cuts;
    for (size_t k = random() % 5; k > 0; --k) {
      cuts.push_back(line.empty() ? 0 : random() % (line.size() + 1));
    }
    std::sort(cuts.begin(), cuts.end());
    const std::string expected =
        "<section id=f7><pre><a>42</a>" + RefMarked(word_list, line) + "\n";
    const std::string whole = SectionRow(words, line, {}, true);
    const std::string pieces = SectionRow(words, line, cuts, false);
    if (whole != expected || pieces != expected) {
      ++failures;
      ADD_FAILURE() << "line " << line << " words " << word_list.size()
                    << "\n  whole  " << whole << "\n  pieces " << pieces
                    << "\n  wanted " << expected;
    }
    highlight_words_free(&words);
    term_list_free(&terms);
  }
}

// The rows of a section: its opening before the first line, a new <pre>
// block every kSectionLinesPerBlock lines, and its end with the heading,
// the counts of the words the file holds and the summary row.
TEST(SectionRowsTest, OpeningBlocksAndEnd) {
  DynArray terms = MakeList({"ab", "<q>", "zz"});
  HighlightWords words = highlight_words_make(terms);
  SectionRows section = section_rows_init();
  section_rows_start(&section, 4294967295u);
  ByteBuf rows = bytebuf_init();
  std::string expected = "<section id=f4294967295><pre>";
  for (int64_t n = 1; n <= 2 * kSectionLinesPerBlock + 1; ++n) {
    section_append_line(&rows, &section, words, n * 10, "ab", 2);
    if (n > 1 && (n - 1) % kSectionLinesPerBlock == 0) {
      expected += "</pre><pre>";
    }
    expected += "<a>" + std::to_string(n * 10) + "</a><b>ab</b>\n";
  }
  EXPECT_EQ(FirstDifference(std::string(rows.data, rows.length), expected), "");

  const std::string path = "dir/a'<&>.c";
  const int64_t counts[] = {513, 0, 1};
  ByteBuf end = bytebuf_init();
  ByteBuf summary = bytebuf_init();
  section_append_end(&end, &summary, section, path.c_str(), counts, terms);
  char *absolute = platform_absolute_path(path.c_str());
  const std::string url = FileUrl(absolute);
  free(absolute);
  EXPECT_EQ(std::string(end.data, end.length),
            "</pre><h2><a href='" + url +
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
  highlight_words_free(&words);
  term_list_free(&terms);
}

}  // namespace
