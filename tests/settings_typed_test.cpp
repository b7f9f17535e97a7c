// SPDX-License-Identifier: MIT
// Tests of the typed settings access: getters, setters, n-th lookup, key
// test, add-if-absent, rename and remove.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "dynarray/dynarray.h"
#include "settings/settings.h"
#include "tests/settings_test_util.h"
#include "tests/test_util.h"
#include "text/str.h"

namespace {

// Returns the text, or "<null>" for a null pointer.
std::string Text(const char *text) {
  // Building a std::string from a null pointer is undefined, so null becomes a marker first.
  // Returning std::string also makes EXPECT_EQ compare contents instead of addresses.
  return text == nullptr ? "<null>" : text;
}

// Used by the tests that save and load a file; the plain TEST suites work in memory.
class SettingsTypedFileTest : public TempDirTest {};

// ---- Booleans ---------------------------------------------------------------

TEST_F(SettingsTypedFileTest, VerboseFromEmptyStoreToSavedLine) {
  SettingsStore store = settings_init();
  // Any non-zero flag is stored as "Y", here 7. The setter adds " (Y/N)" to the key, and the
  // getter still finds the entry by the bare name because lookups match a prefix of the stored
  // key.
  settings_set_bool(&store, "Verbose", 7);
  EXPECT_EQ(EntriesOf(store), (Entries{{"Verbose (Y/N)", "Y"}}));
  EXPECT_EQ(settings_get_bool(store, "Verbose"), 1);

  // The file is written while the flag is "Y". The change to "N" below stays in memory, so the 1
  // read after loading can only come from the file.
  ASSERT_EQ(settings_save(store, Path("config.txt").c_str(), ':'), 1);
  EXPECT_EQ(ReadFileBytes(Path("config.txt")), "Verbose (Y/N): Y" + kEol);

  // The second call finds the suffixed entry and replaces its value, so the store still has one
  // entry.
  settings_set_bool(&store, "Verbose", 0);
  EXPECT_EQ(EntriesOf(store), (Entries{{"Verbose (Y/N)", "N"}}));
  EXPECT_EQ(settings_get_bool(store, "Verbose"), 0);
  settings_free(store);

  SettingsStore loaded = settings_load(Path("config.txt").c_str(), ':');
  EXPECT_EQ(settings_get_bool(loaded, "verbose"), 1);
  settings_free(loaded);
}

TEST(SettingsBool, HandWrittenKeyGetsASuffixedEntryBeside) {
  SettingsStore store = MakeStore({{"Verbose", "yes"}});
  EXPECT_EQ(settings_get_bool(store, "Verbose"), 1);
  // The setter searches for "Verbose (Y/N)", which is longer than the stored "Verbose" and so does
  // not match it; a new entry is appended. The getter searches for "Verbose", which matches both
  // entries, and takes the later one, "N".
  settings_set_bool(&store, "Verbose", 0);
  EXPECT_EQ(EntriesOf(store),
            (Entries{{"Verbose", "yes"}, {"Verbose (Y/N)", "N"}}));
  EXPECT_EQ(settings_get_bool(store, "Verbose"), 0);
  settings_free(store);
}

TEST(SettingsBool, ReadsTheFirstByte) {
  struct Case {
    const char *value;
    int expected;
  };
  // Only a first byte of y, t or 1, in either case for the letters, reads as true. So "10" gives
  // 1, "on" gives 0, and " yes" gives 0 because a leading blank is not skipped. "\xD9" is 'Y'
  // (0x59) with the top bit set and must not be taken for it.
  const Case cases[] = {
      {"yes", 1}, {"Y", 1},    {"True", 1},  {"t", 1}, {"1", 1},
      {"10", 1},  {"no", 0},   {"false", 0}, {"0", 0}, {"on", 0},
      {"", 0},    {" yes", 0}, {"N", 0},     {"2", 0}, {"\xD9", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    SettingsStore store = MakeStore({{"Flag", c.value}});
    EXPECT_EQ(settings_get_bool(store, "flag"), c.expected);
    settings_free(store);
  }
}

TEST(SettingsBool, AcceptsKeysOfAnyLength) {
  // The suffix adds 6 characters, so 193 and 194 give stored keys of 199 and 200 characters, or
  // 200 and 201 bytes with the terminator. Length 0 leaves just the suffix as the key, which the
  // empty key then finds as a prefix.
  for (size_t length : {size_t{0}, size_t{193}, size_t{194}, size_t{10000}}) {
    SCOPED_TRACE(length);
    const std::string key(length, 'k');
    SettingsStore store = settings_init();
    settings_set_bool(&store, key.c_str(), 1);
    EXPECT_EQ(EntriesOf(store), (Entries{{key + " (Y/N)", "Y"}}));
    EXPECT_EQ(settings_get_bool(store, key.c_str()), 1);
    settings_free(store);
  }
}

// ---- settings_set and the add/rename/remove family --------------------------

TEST(SettingsSet, PrefixReplacesWhereAddIfAbsentAppends) {
  SettingsStore store = MakeStore({{"Search roots", "a"}, {"Port", "80"}});
  // "Search" is a prefix of "Search roots", so that entry takes the new value and keeps its own,
  // longer key.
  settings_set(&store, "Search", "b");
  EXPECT_EQ(EntriesOf(store), (Entries{{"Search roots", "b"}, {"Port", "80"}}));

  settings_set(&store, "search ROOTS", "c");
  EXPECT_EQ(EntriesOf(store), (Entries{{"Search roots", "c"}, {"Port", "80"}}));

  // Adding compares whole keys, ignoring case. "Search" differs from "Search roots" and is
  // appended; "SEARCH" then equals the new entry and "port" equals "Port", so those two calls
  // change nothing and "80" stays.
  settings_add_if_absent(&store, "Search", "d");
  settings_add_if_absent(&store, "SEARCH", "e");
  settings_add_if_absent(&store, "port", "443");
  EXPECT_EQ(EntriesOf(store),
            (Entries{{"Search roots", "c"}, {"Port", "80"}, {"Search", "d"}}));
  settings_free(store);
}

TEST(SettingsSet, AppendsWhenNothingMatches) {
  SettingsStore store = MakeStore({{"Port", "80"}});
  // The prefix rule works one way: the requested key may be shorter than the stored one, but not
  // longer. "Ports" therefore does not match "Port".
  settings_set(&store, "Ports", "1");
  settings_set(&store, "Host", "h");
  EXPECT_EQ(EntriesOf(store),
            (Entries{{"Port", "80"}, {"Ports", "1"}, {"Host", "h"}}));
  settings_free(store);
}

TEST(SettingsSet, ReplacesTheLatestMatch) {
  SettingsStore store = MakeStore({{"A", "1"}, {"A", "2"}, {"B", "3"}});
  // Both "A" entries match; the search prefers the one nearest the end, so "2" is replaced and "1"
  // stays.
  settings_set(&store, "a", "x");
  EXPECT_EQ(EntriesOf(store), (Entries{{"A", "1"}, {"A", "x"}, {"B", "3"}}));
  settings_free(store);
}

TEST(SettingsSet, EmptyKey) {
  SettingsStore store = settings_init();
  // With no entries there is nothing for the empty key to match, so it is stored as a key of its
  // own.
  settings_set(&store, "", "first");
  EXPECT_EQ(EntriesOf(store), (Entries{{"", "first"}}));
  settings_set(&store, "k", "v");
  // The empty key is a prefix of every key, so the latest entry matches, whatever its name: "k"
  // gets the value, not the entry whose key is empty.
  settings_set(&store, "", "last");
  EXPECT_EQ(EntriesOf(store), (Entries{{"", "first"}, {"k", "last"}}));
  settings_free(store);
}

TEST(SettingsSet, ValueMayBeTheStoredText) {
  SettingsStore store = MakeStore({{"k", "value"}});
  // The new value is the very text being replaced, so the setter has to copy it before releasing
  // or overwriting the old one.
  settings_set(&store, "k", settings_lookup(store, "k"));
  EXPECT_EQ(Text(settings_lookup(store, "k")), "value");
  // Here the argument points into the middle of the stored text: "value" + 2 is "lue".
  settings_set(&store, "k", settings_lookup(store, "k") + 2);
  EXPECT_EQ(Text(settings_lookup(store, "k")), "lue");
  settings_free(store);
}

TEST(SettingsAddIfAbsent, EmptyKeyMatchesOnlyEmptyKey) {
  SettingsStore store = MakeStore({{"k", "v"}});
  // With whole-key comparison the empty key does not match "k", so it is appended once; the second
  // call finds it and keeps "1".
  settings_add_if_absent(&store, "", "1");
  settings_add_if_absent(&store, "", "2");
  EXPECT_EQ(EntriesOf(store), (Entries{{"k", "v"}, {"", "1"}}));
  settings_free(store);
}

TEST(SettingsRename, ExactKeyLatestEntry) {
  SettingsStore store =
      MakeStore({{"Search roots", "a"}, {"Port", "80"}, {"Search roots", "b"}});
  // Renaming needs the whole key. A shorter prefix and a longer key both return 0 and leave the
  // store as it was.
  EXPECT_EQ(settings_rename(&store, "Search", "x"), 0);
  EXPECT_EQ(settings_rename(&store, "Search roots old", "x"), 0);
  EXPECT_EQ(
      EntriesOf(store),
      (Entries{{"Search roots", "a"}, {"Port", "80"}, {"Search roots", "b"}}));

  // Case is ignored, and of the two equal keys the later one is renamed in place, keeping its
  // value and position.
  EXPECT_EQ(settings_rename(&store, "search ROOTS", "Roots"), 1);
  EXPECT_EQ(EntriesOf(store),
            (Entries{{"Search roots", "a"}, {"Port", "80"}, {"Roots", "b"}}));

  // Onto a key another entry has: both entries stay.
  EXPECT_EQ(settings_rename(&store, "Roots", "Port"), 1);
  EXPECT_EQ(EntriesOf(store),
            (Entries{{"Search roots", "a"}, {"Port", "80"}, {"Port", "b"}}));
  // With two "Port" entries, the lookup returns the later one, which is the renamed entry.
  EXPECT_EQ(Text(settings_lookup(store, "Port")), "b");
  settings_free(store);
}

TEST(SettingsRename, NewKeyMayBeTheStoredKey) {
  SettingsStore store = MakeStore({{"Key", "v"}});
  const SettingEntry *entries = static_cast<const SettingEntry *>(store.data);
  // The new key points into the key being replaced, "Key" + 1, so it must be copied before the old
  // key is released.
  EXPECT_EQ(settings_rename(&store, "key", entries[0].key + 1), 1);
  EXPECT_EQ(EntriesOf(store), (Entries{{"ey", "v"}}));
  settings_free(store);
}

TEST(SettingsRemove, LastEntryMovesIntoTheSlot) {
  SettingsStore store =
      MakeStore({{"X", "x"}, {"A", "first"}, {"A", "second"}});
  // Removal does not keep the order: the last entry, "second", fills slot 0. That leaves "first"
  // as the later "A", so removing an unrelated entry changes which duplicate a lookup returns.
  EXPECT_EQ(settings_remove(&store, "x"), 1);
  EXPECT_EQ(EntriesOf(store), (Entries{{"A", "second"}, {"A", "first"}}));
  EXPECT_EQ(Text(settings_lookup(store, "A")), "first");
  settings_free(store);
}

TEST(SettingsRemove, OnlyTheLatestExactMatch) {
  SettingsStore store = MakeStore({{"Search roots", "a"},
                                   {"Port", "80"},
                                   {"Search roots", "b"},
                                   {"Search roots old", "c"}});
  // As with renaming, a mere prefix or a longer key removes nothing and returns 0.
  EXPECT_EQ(settings_remove(&store, "Search"), 0);
  EXPECT_EQ(settings_remove(&store, "Search roots old x"), 0);
  EXPECT_EQ(store.count, 4u);

  // The entry holding "b" goes, being the later exact match, and "Search roots old" moves from
  // slot 3 into slot 2.
  EXPECT_EQ(settings_remove(&store, "SEARCH ROOTS"), 1);
  EXPECT_EQ(EntriesOf(store), (Entries{{"Search roots", "a"},
                                       {"Port", "80"},
                                       {"Search roots old", "c"}}));
  // This entry has to go before the lookup below: "Search roots" is a prefix of its key, so while
  // it is present the lookup would return "c" instead of "a".
  EXPECT_EQ(settings_remove(&store, "Search roots old"), 1);
  EXPECT_EQ(Text(settings_lookup(store, "Search roots")), "a");
  EXPECT_EQ(settings_remove(&store, "Search roots"), 1);
  EXPECT_EQ(settings_remove(&store, "Search roots"), 0);
  EXPECT_EQ(settings_remove(&store, "Port"), 1);
  EXPECT_EQ(store.count, 0u);
  // Even the empty key finds nothing in an empty store.
  EXPECT_EQ(settings_remove(&store, ""), 0);
  settings_free(store);
}

// ---- Queries ----------------------------------------------------------------

TEST(SettingsLookupNth, CountsPrefixMatchesFromTheFirst) {
  SettingsStore store = MakeStore(
      {{"Port", "p1"}, {"Host", "h"}, {"Ports", "ps"}, {"Port", "p2"}});
  struct Case {
    const char *key;
    int n;
    std::string expected;
  };
  // Numbering starts at 1 in store order, and 0, negative or too large numbers give null. "Port"
  // also matches "Ports", so its matches are p1, ps and p2. The empty key matches all four
  // entries, which makes h its second and p2 its fourth.
  const Case cases[] = {
      {"Port", 0, "<null>"},
      {"Port", 1, "p1"},
      {"Port", 2, "ps"},
      {"Port", 3, "p2"},
      {"Port", 4, "<null>"},
      {"Port", -1, "<null>"},
      {"Port", INT_MIN, "<null>"},
      {"ports", 1, "ps"},
      {"Ports", 2, "<null>"},
      {"", 2, "h"},
      {"", 4, "p2"},
      {"Portx", 1, "<null>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.n));
    EXPECT_EQ(Text(settings_lookup_nth(store, c.key, c.n)), c.expected);
  }
  settings_free(store);
}

TEST(SettingsHas, PrefixMatch) {
  // The value is empty on purpose: having a key does not depend on having text in it.
  SettingsStore store = MakeStore({{"Search roots", ""}});
  EXPECT_EQ(settings_has(store, "Search roots"), 1);
  EXPECT_EQ(settings_has(store, "SEARCH"), 1);
  EXPECT_EQ(settings_has(store, ""), 1);
  EXPECT_EQ(settings_has(store, "Search roots old"), 0);
  settings_free(store);

  // The empty key matches any entry, but there must be one.
  SettingsStore empty = settings_init();
  EXPECT_EQ(settings_has(empty, ""), 0);
  settings_free(empty);
}

// ---- Numbers ----------------------------------------------------------------

TEST(SettingsNumbers, SettersWriteTheirFormats) {
  SettingsStore store = settings_init();
  // Doubles are written with up to 15 significant digits and floats with up to 7, trailing zeros
  // dropped. The 7 digits hide the float's rounding error, so 0.1f is written as "0.1".
  settings_set_double(&store, "tenth", 0.1);
  settings_set_double(&store, "third", 1.0 / 3);
  settings_set_double(&store, "big", -1.7976931348623157e308);
  settings_set_double(&store, "tiny", 5e-324);
  settings_set_float(&store, "float third", 1.0f / 3);
  settings_set_float(&store, "float tenth", 0.1f);
  settings_set_int(&store, "min", INT_MIN);
  settings_set_int(&store, "zero", 0);
  EXPECT_EQ(EntriesOf(store), (Entries{{"tenth", "0.1"},
                                       {"third", "0.333333333333333"},
                                       {"big", "-1.79769313486232e+308"},
                                       {"tiny", "4.94065645841247e-324"},
                                       {"float third", "0.3333333"},
                                       {"float tenth", "0.1"},
                                       {"min", "-2147483648"},
                                       {"zero", "0"}}));
  settings_free(store);
}

TEST(SettingsNumbers, GettersConvertTheLatestMatch) {
  SettingsStore store = MakeStore({{"third", "0.333333333333333"},
                                   {"Port", "80"},
                                   {"Port", "8080xyz"},
                                   {"word", "abc"},
                                   {"spaced", "  -12.5e1 tail"}});
  EXPECT_EQ(settings_get_double(store, "third"), 0.333333333333333);
  // Fifteen digits are too few to restore every double: the text reads back as a neighbour of 1.0
  // / 3, not as the same number.
  EXPECT_NE(settings_get_double(store, "third"), 1.0 / 3);
  // The later "Port" wins, and conversion stops at the first character that is not part of the
  // number, so "8080xyz" gives 8080.
  EXPECT_EQ(settings_get_int(store, "port"), 8080);
  EXPECT_EQ(settings_get_int(store, "word"), 0);
  EXPECT_EQ(settings_get_double(store, "word"), 0.0);
  // Leading blanks are skipped and the tail is ignored: -12.5e1 is -125. The integer getter stops
  // at the decimal point and gives -12.
  EXPECT_EQ(settings_get_double(store, "spaced"), -125.0);
  EXPECT_EQ(settings_get_int(store, "spaced"), -12);
  // A missing key reads as 0, the same as text that is no number; settings_has can tell whether
  // the key exists.
  EXPECT_EQ(settings_get_int(store, "missing"), 0);
  EXPECT_EQ(settings_get_double(store, "missing"), 0.0);
  EXPECT_EQ(settings_get_bool(store, "missing"), 0);
  settings_free(store);
}

// ---- Lists ------------------------------------------------------------------

TEST(SettingsLists, IntListLimitAndCount) {
  SettingsStore store = settings_init();
  const int items[] = {1, 2, 3};
  settings_set_int_list(&store, "Sizes", items, 3);
  EXPECT_EQ(Text(settings_lookup(store, "Sizes")), "1,2,3");

  std::vector<int> out(4, -1);
  unsigned found = 99;
  // The limit caps what is written, not what is counted: two items are stored, 3 are reported, and
  // the other slots keep their -1. Presetting found to 99 shows that the call really sets it.
  settings_get_int_list(store, "sizes", out.data(), 2, &found);
  EXPECT_EQ(found, 3u);
  EXPECT_EQ(out, (std::vector<int>{1, 2, -1, -1}));

  out.assign(4, -1);
  found = 99;
  // With a limit of 0 the call only counts, which lets a caller size its array first.
  settings_get_int_list(store, "Sizes", out.data(), 0, &found);
  EXPECT_EQ(found, 3u);
  EXPECT_EQ(out, (std::vector<int>{-1, -1, -1, -1}));

  // The count pointer is optional, both here and for the missing key below.
  settings_get_int_list(store, "Sizes", out.data(), 4, nullptr);
  EXPECT_EQ(out, (std::vector<int>{1, 2, 3, -1}));

  out.assign(4, -1);
  found = 99;
  // A missing key reports 0 items and leaves the array untouched, unlike an empty value, which
  // counts as one item.
  settings_get_int_list(store, "Missing", out.data(), 4, &found);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(out, (std::vector<int>{-1, -1, -1, -1}));
  settings_get_int_list(store, "Missing", out.data(), 4, nullptr);
  settings_free(store);
}

TEST(SettingsLists, ReadsItemsAsWritten) {
  struct Case {
    const char *value;
    unsigned found;
    std::vector<int> ints;  // first min(found, 5) items
  };
  // The count is the number of commas plus one, so "" has one item and "1,2," has three. Empty or
  // non-numeric items read as 0, and blanks or tabs around an item are ignored. Seven items
  // against a limit of 5 report 7 but fill only 5 slots.
  const Case cases[] = {
      {"", 1, {0}},
      {"7", 1, {7}},
      {"1,2,", 3, {1, 2, 0}},
      {"1,,3", 3, {1, 0, 3}},
      {",", 2, {0, 0}},
      {"1, 2,\t3", 3, {1, 2, 3}},
      {"1 ,x, -4", 3, {1, 0, -4}},
      {"1,2,3,4,5,6,7", 7, {1, 2, 3, 4, 5}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    SettingsStore store = MakeStore({{"List", c.value}});
    std::vector<int> ints(5, -1);
    unsigned found = 99;
    settings_get_int_list(store, "List", ints.data(), 5, &found);
    EXPECT_EQ(found, c.found);
    // Drops the slots behind the expected items, which still hold the -1 fill, so that the two
    // vectors can be equal.
    ints.resize(c.ints.size());
    EXPECT_EQ(ints, c.ints);
    settings_free(store);
  }
}

TEST(SettingsLists, FloatAndDoubleGetters) {
  SettingsStore store = MakeStore({{"List", "0.1, 1e3,x,-2.5"}});
  std::vector<double> doubles(5, -1.0);
  unsigned found = 0;
  // Four items leave the fifth slot at -1.0; "x" counts as an item and reads as 0.
  settings_get_double_list(store, "List", doubles.data(), 5, &found);
  EXPECT_EQ(found, 4u);
  EXPECT_EQ(doubles, (std::vector<double>{0.1, 1000.0, 0.0, -2.5, -1.0}));

  std::vector<float> floats(3, -1.0f);
  found = 0;
  settings_get_float_list(store, "List", floats.data(), 2, &found);
  EXPECT_EQ(found, 4u);
  EXPECT_EQ(floats, (std::vector<float>{0.1f, 1000.0f, -1.0f}));

  found = 99;
  // The array still holds the results of the previous call, and the check below relies on a
  // missing key leaving them alone.
  settings_get_float_list(store, "None", floats.data(), 3, &found);
  EXPECT_EQ(found, 0u);
  found = 99;
  settings_get_double_list(store, "None", doubles.data(), 5, &found);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(floats, (std::vector<float>{0.1f, 1000.0f, -1.0f}));
  settings_free(store);
}

TEST(SettingsLists, SettersJoinWithCommas) {
  const int ints[] = {-5, 0, INT_MAX};
  const float floats[] = {0.1f, 1.0f / 3, 1e20f};
  const double doubles[] = {0.1, 1.0 / 3, -2, 1e-300};
  SettingsStore store = settings_init();
  settings_set_int_list(&store, "ints", ints, 3);
  settings_set_float_list(&store, "floats", floats, 3);
  settings_set_double_list(&store, "doubles", doubles, 4);
  // A count of 0 still creates an entry, with an empty value.
  settings_set_int_list(&store, "no ints", ints, 0);
  settings_set_float_list(&store, "no floats", floats, 0);
  settings_set_double_list(&store, "no doubles", doubles, 0);
  // A single item is written without any comma.
  settings_set_double_list(&store, "one double", doubles, 1);
  EXPECT_EQ(EntriesOf(store),
            (Entries{{"ints", "-5,0,2147483647"},
                     {"floats", "0.1,0.3333333,1e+20"},
                     {"doubles", "0.1,0.333333333333333,-2,1e-300"},
                     {"no ints", ""},
                     {"no floats", ""},
                     {"no doubles", ""},
                     {"one double", "0.1"}}));

  // An empty list reads back as one item of value 0.
  int out[2] = {-1, -1};
  unsigned found = 0;
  settings_get_int_list(store, "no ints", out, 2, &found);
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], -1);
  settings_free(store);
}

// ---- Round trip
// ---------------------------------------------------------------

TEST_F(SettingsTypedFileTest, SettersSurviveSaveAndLoad) {
  const int ints[] = {3, -1, 40000};
  const float floats[] = {0.5f, 0.1f};
  const double doubles[] = {0.25, 1e-7, 123456.789};
  SettingsStore store = settings_init();
  // The value contains the separator itself. It survives because loading splits a line at its
  // first colon, and the keys here have none; "Name" below checks the same.
  settings_set(&store, "Search roots", "C:\\src,D:\\lib");
  settings_set_double(&store, "Ratio", 0.1);
  settings_set_float(&store, "Scale", 0.75f);
  settings_set_int(&store, "Port", -8080);
  settings_set_bool(&store, "Verbose", 1);
  settings_set_bool(&store, "Quiet", 0);
  settings_set_int_list(&store, "Sizes", ints, 3);
  settings_set_float_list(&store, "Weights", floats, 2);
  settings_set_double_list(&store, "Limits", doubles, 3);
  settings_set_int_list(&store, "Empty", ints, 0);
  settings_add_if_absent(&store, "Name", "value: with colon");
  settings_add_if_absent(&store, "Old", "renamed");
  ASSERT_EQ(settings_rename(&store, "Old", "New"), 1);
  ASSERT_EQ(settings_save(store, Path("config.txt").c_str(), ':'), 1);
  // The entries are copied out as strings because the store is freed before the loaded one is
  // compared with them.
  const Entries saved = EntriesOf(store);
  settings_free(store);

  SettingsStore loaded = settings_load(Path("config.txt").c_str(), ':');
  // Compares order as well as content, so loading must keep the entries in the order they were
  // saved.
  EXPECT_EQ(EntriesOf(loaded), saved);
  EXPECT_EQ(Text(settings_lookup(loaded, "Search roots")), "C:\\src,D:\\lib");
  EXPECT_EQ(settings_get_double(loaded, "Ratio"), 0.1);
  // Written as a float but read as a double; 0.75 is exact in both types, so the values are equal.
  EXPECT_EQ(settings_get_double(loaded, "Scale"), 0.75);
  EXPECT_EQ(settings_get_int(loaded, "Port"), -8080);
  EXPECT_EQ(settings_get_bool(loaded, "Verbose"), 1);
  EXPECT_EQ(settings_get_bool(loaded, "Quiet"), 0);
  int sizes[3] = {};
  float weights[2] = {};
  double limits[3] = {};
  unsigned found[4] = {};
  settings_get_int_list(loaded, "Sizes", sizes, 3, &found[0]);
  settings_get_float_list(loaded, "Weights", weights, 2, &found[1]);
  settings_get_double_list(loaded, "Limits", limits, 3, &found[2]);
  // Reuses sizes with a limit of 0, so the three numbers read above stay intact for the check
  // below. The empty list counts as one item, hence the final 1 among the counts.
  settings_get_int_list(loaded, "Empty", sizes, 0, &found[3]);
  EXPECT_EQ(std::vector<int>(sizes, sizes + 3),
            std::vector<int>(ints, ints + 3));
  EXPECT_EQ(std::vector<float>(weights, weights + 2),
            std::vector<float>(floats, floats + 2));
  EXPECT_EQ(std::vector<double>(limits, limits + 3),
            std::vector<double>(doubles, doubles + 3));
  EXPECT_EQ(std::vector<unsigned>(found, found + 4),
            (std::vector<unsigned>{3, 2, 3, 1}));
  EXPECT_EQ(Text(settings_lookup(loaded, "Name")), "value: with colon");
  EXPECT_EQ(Text(settings_lookup(loaded, "New")), "renamed");
  // The rename took effect before saving, so no loaded key begins with "Old".
  EXPECT_EQ(settings_has(loaded, "Old"), 0);
  settings_free(loaded);
}

}  // namespace
