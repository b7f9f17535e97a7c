// SPDX-License-Identifier: MIT
#include "app/output/rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace {

// A sink that keeps what it is given, each put apart, and fails every put
// from number `fail_at` on with ENOSPC.
struct Kept {
  std::vector<std::string> puts;
  size_t fail_at = SIZE_MAX;
};

int Keep(void *target, const char *bytes, size_t length) {
  Kept *kept = static_cast<Kept *>(target);
  if (kept->puts.size() >= kept->fail_at) {
    return ENOSPC;
  }
  kept->puts.emplace_back(bytes, length);
  return 0;
}

std::string Joined(const Kept &kept) {
  std::string all;
  for (const std::string &put : kept.puts) {
    all += put;
  }
  return all;
}

// Expands `rows` handed over in pieces that end at `cuts`, in order.
std::string Expanded(const std::string &rows, const std::vector<size_t> &cuts,
                     Kept *kept) {
  RowExpander expander = row_expander_init();
  SpoolSink sink = row_expander_wrap(&expander, SpoolSink{Keep, kept, nullptr});
  size_t from = 0;
  for (size_t cut : cuts) {
    EXPECT_EQ(sink.put(sink.target, rows.data() + from, cut - from), 0);
    from = cut;
  }
  EXPECT_EQ(sink.put(sink.target, rows.data() + from, rows.size() - from), 0);
  EXPECT_EQ(row_expander_finish(&expander), 0);
  row_expander_free(&expander);
  return Joined(*kept);
}

std::string Text(const ByteBuf &buffer) {
  return std::string(buffer.data, buffer.length);
}

// Two files' short rows, one of them in three steps, and the page rows
// they stand for.
struct TwoFiles {
  std::string rows;
  std::string page;
};

TwoFiles MakeTwoFiles() {
  ByteBuf rows = bytebuf_init();
  RowLink link = row_link_init();
  row_link_build(&link, "src/a.c", "/top/src/a.c");
  rows_append_link(&rows, link);
  rows_append_line(&rows, 7, "if (a < b && c)", 15);
  rows_append_line(&rows, 10, "", 0);
  rows_append_line_start(&rows, 12);
  rows_append_line_piece(&rows, "x\0y", 3);
  rows_append_line_piece(&rows, ">z", 2);
  rows_append_line_end(&rows);
  row_link_reset(&link);
  // A path with a line end in it.
  row_link_build(&link, "b\n.c", "/top/b\n.c");
  const std::string second_link = Text(link.row_start);
  EXPECT_NE(second_link.find('\n'), std::string::npos);
  rows_append_link(&rows, link);
  rows_append_line(&rows, 1, "'q'", 3);
  TwoFiles files;
  files.rows = Text(rows);
  files.page =
      "<tr><td><a href='file:///top/src/a.c'>src/a.c</a></td><td>7</td>"
      "<td>if (a &lt; b &amp;&amp; c)</td></tr>\n"
      "<tr><td><a href='file:///top/src/a.c'>src/a.c</a></td><td>10</td>"
      "<td></td></tr>\n"
      "<tr><td><a href='file:///top/src/a.c'>src/a.c</a></td><td>12</td>"
      "<td>x" +
      std::string(1, '\0') + "y&gt;z</td></tr>\n" + second_link +
      "1</td><td>&#39;q&#39;</td></tr>\n";
  EXPECT_EQ(second_link.rfind("<tr><td><a href='file:///top/b", 0), 0u);
  row_link_free(&link);
  bytebuf_release(&rows);
  return files;
}

// Each row gets its file's link back, wherever the pieces the rows come in
// are cut: inside a record's mark, length or link, or inside a row.
TEST(RowExpander, GivesThePageRowsWhereverThePiecesAreCut) {
  const TwoFiles files = MakeTwoFiles();
  ASSERT_LT(files.rows.size(), files.page.size());
  for (size_t cut = 0; cut <= files.rows.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    Kept kept;
    ASSERT_EQ(Expanded(files.rows, {cut}, &kept), files.page);
  }
  std::vector<size_t> every_byte;
  for (size_t cut = 1; cut < files.rows.size(); ++cut) {
    every_byte.push_back(cut);
  }
  Kept kept;
  EXPECT_EQ(Expanded(files.rows, every_byte, &kept), files.page);
}

int KeepTaken(void *target, ByteBuf *block) {
  const int error = Keep(target, block->data, block->length);
  bytebuf_reset(block);
  return error;
}

// Rows of many blocks go on in blocks of about kScratchBlock bytes, by put
// or by take, whole and in order.
TEST(RowExpander, HandsOnBlocksOfAboutABlock) {
  const std::string path = "dir/" + std::string(150, 'p') + ".c";
  ByteBuf rows = bytebuf_init();
  RowLink link = row_link_init();
  row_link_build(&link, path.c_str(), ("/" + path).c_str());
  rows_append_link(&rows, link);
  std::string page;
  for (int n = 1; n <= 20000; ++n) {
    const std::string text = "line " + std::to_string(n * 7);
    rows_append_line(&rows, n, text.data(), text.size());
    page += "<tr><td><a href='file:///" + path + "'>" + path + "</a></td><td>" +
            std::to_string(n) + "</td><td>" + text + "</td></tr>\n";
  }
  const std::string short_rows = Text(rows);
  for (bool by_take : {false, true}) {
    SCOPED_TRACE(by_take ? "take" : "put");
    Kept kept;
    RowExpander expander = row_expander_init();
    SpoolSink sink = row_expander_wrap(
        &expander, SpoolSink{Keep, &kept, by_take ? KeepTaken : nullptr});
    for (size_t at = 0; at < short_rows.size(); at += kScratchBlock) {
      const size_t piece = std::min(kScratchBlock, short_rows.size() - at);
      ASSERT_EQ(sink.put(sink.target, short_rows.data() + at, piece), 0);
    }
    EXPECT_EQ(row_expander_finish(&expander), 0);
    row_expander_free(&expander);
    EXPECT_TRUE(Joined(kept) == page);
    EXPECT_GE(kept.puts.size(), page.size() / kScratchBlock);
    for (const std::string &put : kept.puts) {
      EXPECT_LE(put.size(), kScratchBlock + 512);
    }
  }
  row_link_free(&link);
  bytebuf_release(&rows);
}

// A put that fails stops the expansion with its reason, then and after.
TEST(RowExpander, AFailedPutGivesItsReason) {
  const TwoFiles files = MakeTwoFiles();
  Kept kept;
  kept.fail_at = 0;
  RowExpander expander = row_expander_init();
  SpoolSink sink =
      row_expander_wrap(&expander, SpoolSink{Keep, &kept, nullptr});
  EXPECT_EQ(sink.put(sink.target, files.rows.data(), files.rows.size()), 0);
  EXPECT_EQ(row_expander_finish(&expander), ENOSPC);
  EXPECT_EQ(sink.put(sink.target, files.rows.data(), files.rows.size()),
            ENOSPC);
  EXPECT_TRUE(kept.puts.empty());
  row_expander_free(&expander);
}

}  // namespace
