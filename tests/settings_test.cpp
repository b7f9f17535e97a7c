// SPDX-License-Identifier: MIT
// Tests of the settings store: loading, lookup, saving, freeing.
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "dynarray/dynarray.h"
#include "tests/settings_test_util.h"
#include "tests/test_util.h"
#include "text/str.h"

namespace {

// Returns the value settings_lookup() gives, or "<null>".
std::string LookupText(SettingsStore store, const char *key) {
  // The result is copied into a std::string, so it outlives the store. Null gets its own text
  // because a std::string must not be built from a null pointer.
  const char *value = settings_lookup(store, key);
  return value == nullptr ? "<null>" : value;
}

// Loading goes through config.txt and saving through out.txt, so a round trip can pass the bytes
// of one to the other within a single test.
class SettingsFileTest : public TempDirTest {
 protected:
  // Writes `bytes` to config.txt and returns its entries as loaded with
  // `separator`.
  Entries LoadText(const std::string &bytes, char separator = ':') {
    WriteFile("config.txt", bytes);
    SettingsStore store = settings_load(Path("config.txt").c_str(), separator);
    // The entries are read out before settings_free(), since the store's data must not be touched
    // after it.
    Entries result = EntriesOf(store);
    settings_free(store);
    return result;
  }

  // Saves `entries` with `separator` and returns the file's bytes.
  std::string SaveText(const Entries &entries, char separator = ':') {
    SettingsStore store = MakeStore(entries);
    // EXPECT rather than ASSERT: an ASSERT returns without a value, which this function cannot do,
    // and the store still has to be freed after a failure.
    EXPECT_EQ(settings_save(store, Path("out.txt").c_str(), separator), 1);
    settings_free(store);
    return ReadFileBytes(Path("out.txt"));
  }
};

// Each line is cut at its first separator, then both halves are trimmed at their ends. A line
// without a separator gives no entry, while an empty key or value is a valid one.
TEST_F(SettingsFileTest, LoadSplitsAndTrimsLines) {
  struct Case {
    const char *name;
    std::string bytes;
    Entries expected;
  };
  // The NUL case passes its length, 10, because a std::string built from the bare literal would
  // stop at the first NUL and lose the second entry.
  const Case cases[] = {
      {"tabs and spaces trimmed, inner space kept",
       " \tSearch roots \t:\t  src, lib \t\n",
       {{"Search roots", "src, lib"}}},
      {"first separator splits, drive colon kept",
       "Search roots: C:\\src,D:\\x\n",
       {{"Search roots", "C:\\src,D:\\x"}}},
      {"only the separator", ":\n", {{"", ""}}},
      {"separator with white space around it", " \t :  \t\n", {{"", ""}}},
      {"separator last", "Key:\nOther: \t \n", {{"Key", ""}, {"Other", ""}}},
      {"blank lines, headings and notes ignored",
       "\n   \n[section]\n# note\nKey: v\n\n",
       {{"Key", "v"}}},
      {"any line with the separator is an entry",
       "# note: x\n",
       {{"# note", "x"}}},
      {"duplicates kept in file order",
       "A: 1\nB: 2\nA: 3\n",
       {{"A", "1"}, {"B", "2"}, {"A", "3"}}},
      {"vertical tab and form feed are white space",
       "\v\fk\f\v:\v\fv\f\v",
       {{"k", "v"}}},
      {"bytes from 128 up are not white space",
       "\xA0k\x85: \x85v\xA0\n",
       {{"\xA0k\x85", "\x85v\xA0"}}},
      {"a NUL byte ends a line",
       std::string("a: 1\0b: 2\0", 10),
       {{"a", "1"}, {"b", "2"}}},
      {"empty file", "", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadText(c.bytes), c.expected);
  }
}

TEST_F(SettingsFileTest, LineEndsLoadAlike) {
  const Entries expected = {{"a", "1"}, {"b", "x y"}, {"c", ""}};
  // CR, LF and CR LF each end a line, even mixed in one file, and the last line needs no end. In
  // the last file, CR CR LF and LF CR give only extra blank lines, which are ignored.
  const std::string files[] = {
      "a: 1\nb: x y\nc:\n",     "a: 1\r\nb: x y\r\nc:\r\n",
      "a: 1\rb: x y\rc:\r",     "a: 1\nb: x y\nc:",
      "a: 1\r\nb: x y\rc:\n\n", "\r\n\r\na: 1\r\r\nb: x y\n\rc:",
  };
  for (const std::string &bytes : files) {
    // PrintToString() escapes the control bytes, so a failure shows which line ends the file had.
    SCOPED_TRACE(::testing::PrintToString(bytes));
    EXPECT_EQ(LoadText(bytes), expected);
  }
}

TEST_F(SettingsFileTest, ByteOrderMarkSkippedOnlyAtStart) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char *name;
    std::string bytes;
    Entries expected;
  };
  // Just one complete mark at offset 0 is dropped. Anywhere else its three bytes are ordinary
  // text, and being 128 and up they are not trimmed: a doubled mark leaves the second one in the
  // key.
  const Case cases[] = {
      {"at the start", bom + "Search roots: src\n", {{"Search roots", "src"}}},
      {"at the start, CR LF file",
       bom + "a: 1\r\nb: 2\r\n",
       {{"a", "1"}, {"b", "2"}}},
      {"alone", bom, {}},
      {"on a line of its own", bom + "\nk: v", {{"k", "v"}}},
      {"only once", bom + bom + "k: v\n", {{bom + "k", "v"}}},
      {"on the second line",
       "a: 1\n" + bom + "k: v\n",
       {{"a", "1"}, {bom + "k", "v"}}},
      {"after a blank first line", "\n" + bom + "k: v\n", {{bom + "k", "v"}}},
      {"inside the first line", "k: " + bom + "\n", {{"k", bom}}},
      {"incomplete mark", "\xEF\xBBk: v\n", {{"\xEF\xBBk", "v"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadText(c.bytes), c.expected);
  }
}

TEST_F(SettingsFileTest, OtherSeparators) {
  struct Case {
    const char *name;
    char separator;
    Entries expected;
  };
  const std::string bytes = "Search roots: src\nPort = 80\n\tkey\tvalue\t\n";
  // The tab case shows that the split comes before the trimming: the third line starts with a tab,
  // so its key is empty and its value "key\tvalue\t" loses just the last tab. The NUL case matters
  // because strchr() asked for a NUL finds the terminator of any string, which would make every
  // line an entry.
  const Case cases[] = {
      {"equals sign", '=', {{"Port", "80"}}},
      {"space splits at the first space",
       ' ',
       {{"Search", "roots: src"}, {"Port", "= 80"}}},
      {"tab splits at the first tab", '\t', {{"", "key\tvalue"}}},
      {"NUL: no line holds it", '\0', {}},
      {"LF: no line holds it", '\n', {}},
      {"CR: no line holds it", '\r', {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadText(bytes, c.separator), c.expected);
  }
}

TEST_F(SettingsFileTest, MissingFileLoadsEmpty) {
  SettingsStore store = settings_load(Path("no-such-file.txt").c_str(), ':');
  EXPECT_EQ(store.count, 0u);
  // The element size is set even when nothing was loaded, so the result is an initialized store
  // and not a zeroed struct.
  EXPECT_EQ(store.elem_size, sizeof(SettingEntry));
  EXPECT_EQ(settings_lookup(store, ""), nullptr);
  EXPECT_EQ(settings_lookup(store, "Search roots"), nullptr);
  settings_free(store);
}

// On some systems a directory can be opened for reading and only the reads fail, so this is a
// different failure from a missing file.
TEST_F(SettingsFileTest, DirectoryLoadsEmpty) {
  MakeDir("sub");
  SettingsStore store = settings_load(Path("sub").c_str(), ':');
  EXPECT_EQ(store.count, 0u);
  settings_free(store);
}

// The key asked for must be a prefix of the stored key, ignoring the case of ASCII letters, and
// the last such entry wins. "Search" finds "Search roots", but "Ports" does not find "Port". The
// empty key is a prefix of every key and so gives the last entry, 8080.
TEST(SettingsLookup, PrefixMatchLatestWins) {
  SettingsStore store = MakeStore({{"Search roots", "C:\\src"},
                                   {"Port", "80"},
                                   {"a_b", "under"},
                                   {"x@", "at"},
                                   {"Port", "8080"}});
  struct Case {
    const char *key;
    std::string expected;
  };
  const Case cases[] = {
      {"Search roots", "C:\\src"},
      {"search ROOTS", "C:\\src"},
      {"Search", "C:\\src"},
      {"s", "C:\\src"},
      {"Search roots old", "<null>"},
      {"Search  roots", "<null>"},
      {"Ports", "<null>"},
      {"Port", "8080"},
      {"A_B", "under"},
      {"X@", "at"},
      {"x`", "<null>"},  // '@' and '`' differ by the case bit, not letters
      {"", "8080"},
      {"missing", "<null>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(LookupText(store, c.key), c.expected);
  }
  settings_free(store);
}

// Position decides, not the closeness of the match: "Search roots" is a prefix of both keys, so
// the later "old" wins over the exact "new". With a space added it is longer than the first key
// and can match only the second.
TEST(SettingsLookup, LongerLaterKeyWinsOverExactEarlierKey) {
  SettingsStore store =
      MakeStore({{"Search roots", "new"}, {"Search roots old", "old"}});
  EXPECT_EQ(LookupText(store, "Search roots"), "old");
  EXPECT_EQ(LookupText(store, "Search roots "), "old");
  settings_free(store);
}

TEST(SettingsLookup, ReturnsTheStoredText) {
  SettingsStore store = MakeStore({{"k", "v"}});
  const SettingEntry *entries = static_cast<const SettingEntry *>(store.data);
  // This compares the pointers, not the text: the result points into the store, so it is valid
  // only while the store is, and the caller must not free it.
  EXPECT_EQ(settings_lookup(store, "k"), entries[0].value);
  settings_free(store);
}

TEST(SettingsLookup, EmptyStore) {
  SettingsStore store = settings_init();
  EXPECT_EQ(settings_lookup(store, ""), nullptr);
  EXPECT_EQ(store.count, 0u);
  settings_free(store);
}

TEST_F(SettingsFileTest, SaveWritesExactBytes) {
  struct Case {
    const char *name;
    Entries entries;
    char separator;
    std::string expected;
  };
  // An entry is written as key, separator, one space, value and line end, with nothing trimmed or
  // escaped. The space stays when the value is empty, and " k " with " v\t" therefore gets two
  // spaces after the colon.
  const Case cases[] = {
      {"empty store", {}, ':', ""},
      {"one entry",
       {{"Search roots", "C:\\src"}},
       ':',
       "Search roots: C:\\src" + kEol},
      {"empty key and value, duplicates, store order",
       {{"b", "2"}, {"", ""}, {"b", ""}, {"", "v"}},
       ':',
       "b: 2" + kEol + ": " + kEol + "b: " + kEol + ": v" + kEol},
      {"written as stored", {{" k ", " v\t"}}, ':', " k :  v\t" + kEol},
      {"other separator", {{"Port", "80"}}, '=', "Port= 80" + kEol},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SaveText(c.entries, c.separator), c.expected);
  }
}

// Each save is shorter than what the file held, so any bytes left from before would show. An empty
// store must empty the file too.
TEST_F(SettingsFileTest, SaveEmptiesAnExistingFile) {
  WriteFile("out.txt", "old: 1\nold: 2\nold: 3\n");
  EXPECT_EQ(SaveText({{"k", "v"}}), "k: v" + kEol);
  EXPECT_EQ(SaveText({}), "");
}

TEST_F(SettingsFileTest, SaveReportsFileThatCannotBeCreated) {
  SettingsStore store = MakeStore({{"k", "v"}});
  const std::string path = Path("no-such-dir/out.txt");
  EXPECT_EQ(settings_save(store, path.c_str(), ':'), 0);
  EXPECT_EQ(ReadFileBytes(path), "<missing>");
  // A failed save leaves the store unchanged and still the caller's to free.
  EXPECT_EQ(EntriesOf(store), (Entries{{"k", "v"}}));
  settings_free(store);
}

// Opening /dev/full succeeds but writing to it fails for lack of space. An entry this small can
// sit in the stdio buffer until the file is flushed or closed, so a failure at that point has to
// be reported as well.
TEST(SettingsSave, ReportsWriteFailure) {
  FILE *probe = fopen("/dev/full", "w");
  if (probe == nullptr) {
    GTEST_SKIP() << "no /dev/full on this system";
  }
  fclose(probe);
  SettingsStore store = MakeStore({{"k", "v"}});
  EXPECT_EQ(settings_save(store, "/dev/full", ':'), 0);
  settings_free(store);
}

TEST_F(SettingsFileTest, SaveThenLoadKeepsOrLosesAsDocumented) {
  // Saving does not escape, so the file is read back by the loader's own rules. "a:b" is written
  // as "a:b: v" and cut at the first colon, and the line ends inside "multi" make three lines of
  // it, two with a separator: 11 entries become 12.
  const Entries stored = {
      {"Search roots", "C:\\src,D:\\x"},
      {"Dup", "1"},
      {"dup", "2"},
      {"", ""},
      {"empty", ""},
      {"Case", "MiXeD"},
      {"  lead", "trail \t"},
      {"a:b", "v"},
      {"url", "http://h:80"},
      {"multi", "one\r\ntwo: 2\rthree"},
      {"\xC3\xA9t\xC3\xA9", "\xA0"},
  };
  const Entries expected = {
      {"Search roots", "C:\\src,D:\\x"},
      {"Dup", "1"},
      {"dup", "2"},
      {"", ""},
      {"empty", ""},
      {"Case", "MiXeD"},
      {"lead", "trail"},       // white space at the ends is lost
      {"a", "b: v"},           // a key is cut at its separator
      {"url", "http://h:80"},  // a separator in a value is harmless
      {"multi", "one"},        // CR and LF split the line; the piece
      {"two", "2"},            // without a separator is ignored
      {"\xC3\xA9t\xC3\xA9", "\xA0"},
  };
  EXPECT_EQ(LoadText(SaveText(stored)), expected);
}

TEST_F(SettingsFileTest, SaveThenLoadLosesLeadingByteOrderMarkOfFirstKey) {
  const std::string bom = "\xEF\xBB\xBF";
  // The first key's bytes land at offset 0 of the file, where loading takes them for the file's
  // mark and skips them. The second key follows a line end and keeps its bytes.
  EXPECT_EQ(LoadText(SaveText({{bom + "k", "v"}, {bom + "k", "w"}})),
            (Entries{{"k", "v"}, {bom + "k", "w"}}));
}

}  // namespace
