// SPDX-License-Identifier: MIT
// The run's first stages: the search words from the command line or the
// prompt, and the search roots from the settings file. Both read and write
// only the streams and the file they are given, so each case runs on files
// in a scratch directory.
#include "app/program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/config.h"
#include "app/term_list.h"
#include "dynarray/dynarray.h"
#include "tests/test_util.h"
#include "text/str.h"

namespace {

// Returns the rest of `file` from where it stands.
std::string Rest(FILE *file) {
  std::string rest;
  int byte;
  while ((byte = fgetc(file)) != EOF) {
    rest += static_cast<char>(byte);
  }
  return rest;
}

// What one call of gather_words() did.
struct Gathered {
  std::vector<std::string> words;  // the list it returned
  std::string prompt;              // everything it wrote to `out`
  std::string unread;              // what it left unread of `in`
  bool operator==(const Gathered &other) const {
    return words == other.words && prompt == other.prompt &&
           unread == other.unread;
  }
};

std::ostream &operator<<(std::ostream &os, const Gathered &g) {
  os << "words {";
  for (const std::string &word : g.words) {
    os << " '" << word << "'";
  }
  return os << " } prompt '" << g.prompt << "' unread '" << g.unread << "'";
}

TEST(TermList, KeepsCopiesAndFreesThemAll) {
  struct Case {
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {{}},
      {{""}},
      {{"free", "", "kfree"}},
      {{std::string(5000, 'x'), "y", "y", "z"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.texts.size());
    DynArray list = term_list_init();
    for (const std::string &text : c.texts) {
      // The list copies: the caller's buffer changes right after.
      std::string scratch = text;
      term_list_append(&list, scratch.c_str());
      scratch.assign(scratch.size(), '!');
    }
    const std::vector<std::string> held = Strings(list);
    term_list_free(&list);
    const bool emptied = list.count == 0 && list.data == nullptr;
    term_list_free(&list);  // a second free does nothing
    EXPECT_EQ(std::make_pair(held, emptied), std::make_pair(c.texts, true));
  }
}

class GatherWords : public TempDirTest {
 protected:
  // Runs gather_words() on `args` (argv[0] is added) with `input` as its
  // input stream.
  Gathered Gather(const std::vector<std::string> &args,
                  const std::string &input) {
    WriteFile("in.txt", input);
    FILE *in = fopen(Path("in.txt").c_str(), "rb");
    FILE *out = fopen(Path("out.txt").c_str(), "wb");
    EXPECT_NE(in, nullptr);
    EXPECT_NE(out, nullptr);
    Gathered result;
    if (in == nullptr || out == nullptr) {
      return result;
    }
    std::vector<char *> argv = {const_cast<char *>("srcsearch")};
    for (const std::string &arg : args) {
      argv.push_back(const_cast<char *>(arg.c_str()));
    }
    argv.push_back(nullptr);
    DynArray words =
        gather_words(static_cast<int>(argv.size() - 1), argv.data(), in, out);
    result.words = Strings(words);
    term_list_free(&words);
    result.unread = Rest(in);
    fclose(in);
    fclose(out);
    result.prompt = ReadFileBytes(Path("out.txt"));
    return result;
  }
};

TEST_F(GatherWords, TakesEveryArgumentAsItIs) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {{"free"}, {"free"}},
      {{"return", "kfree", "kmalloc"}, {"return", "kfree", "kmalloc"}},
      // No argument is an option, and none is trimmed or dropped.
      {{"--help", "-"}, {"--help", "-"}},
      {{" a b ", ""}, {" a b ", ""}},
      {{"x", "x"}, {"x", "x"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.size());
    // With arguments the prompt is neither written nor read.
    EXPECT_EQ(Gather(c.args, "typed\n"), (Gathered{c.words, "", "typed\n"}));
  }
}

TEST_F(GatherWords, ReadsOneWordAtThePrompt) {
  const std::string kPrompt = "Search for what? ";
  const std::string w199(199, 'w');
  struct Case {
    std::string input;
    std::vector<std::string> words;
    std::string unread;
  };
  const Case cases[] = {
      {"free\n", {"free"}, "\n"},
      {"free", {"free"}, ""},
      // White space before the word is skipped, all six kinds of it.
      {" \t\n\v\f\rfree\r\n", {"free"}, "\r\n"},
      // Only the first word is read; the rest of the line stays.
      {"kfree kmalloc\n", {"kfree"}, " kmalloc\n"},
      {"a\tb", {"a"}, "\tb"},
      // 199 bytes fit; the rest of a longer word stays unread.
      {w199 + "\n", {w199}, "\n"},
      {w199 + "xyz next\n", {w199}, "xyz next\n"},
      {std::string(450, 'q'), {std::string(199, 'q')}, std::string(251, 'q')},
      // Bytes that are not white space belong to the word, whatever they are.
      {"\xc3\xa4<b>&\x01\n", {"\xc3\xa4<b>&\x01"}, "\n"},
      // The input ends before a word: the list is empty.
      {"", {}, ""},
      {" \n\t\r\n ", {}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.input.substr(0, 40));
    EXPECT_EQ(Gather({}, c.input), (Gathered{c.words, kPrompt, c.unread}));
  }
}

// What one call of load_roots() did.
struct Roots {
  std::vector<std::string> roots;  // the list it returned
  std::string out;                 // everything it wrote to `out`
  bool operator==(const Roots &other) const {
    return roots == other.roots && out == other.out;
  }
};

std::ostream &operator<<(std::ostream &os, const Roots &r) {
  os << "roots {";
  for (const std::string &root : r.roots) {
    os << " '" << root << "'";
  }
  return os << " } out '" << r.out << "'";
}

class LoadRoots : public TempDirTest {
 protected:
  // Runs load_roots() on the settings file at `config`.
  Roots Load(const std::string &config) {
    FILE *out = fopen(Path("out.txt").c_str(), "wb");
    EXPECT_NE(out, nullptr);
    Roots result;
    if (out == nullptr) {
      return result;
    }
    DynArray roots = load_roots(config.c_str(), out);
    result.roots = Strings(roots);
    term_list_free(&roots);
    fclose(out);
    result.out = ReadFileBytes(Path("out.txt"));
    return result;
  }

  // The line load_roots() prints before it falls back to ".".
  static std::string Notice(const std::string &config) {
    return "No search roots in " + config +
           ": searching the current directory. Add a line such as "
           "\"Search roots: src, ../lib\" to choose them.\n";
  }
};

TEST_F(LoadRoots, TrimsEachRootAndDropsEmptyOnes) {
  struct Case {
    std::string config;  // the settings file's bytes
    std::vector<std::string> roots;
  };
  const Case cases[] = {
      {"Search roots: src\n", {"src"}},
      {"Search roots: src, ../lib/include\n", {"src", "../lib/include"}},
      {"Search roots:src,lib", {"src", "lib"}},
      {"Search roots:  a ,\tb\t, c  \r\n", {"a", "b", "c"}},
      // White space inside a root is part of its name.
      {"Search roots: my src, x\n", {"my src", "x"}},
      // A stray comma never becomes a root of its own.
      {"Search roots: a,,b,\n", {"a", "b"}},
      {"Search roots: , a, , b , ,\n", {"a", "b"}},
      // Other entries around the key change nothing.
      {"Colour: blue\nSearch roots: a\nSize: 3\n", {"a"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.config);
    WriteFile("config.txt", c.config);
    EXPECT_EQ(Load(Path("config.txt")), (Roots{c.roots, ""}));
  }
}

TEST_F(LoadRoots, FallsBackToTheCurrentDirectoryWithANotice) {
  struct Case {
    const char *config;  // the settings file's bytes; null: no file at all
  };
  const Case cases[] = {
      {nullptr},
      {""},
      {"Colour: blue\n"},
      {"Search roots:\n"},
      {"Search roots: ,\n"},
      {"Search roots: , ,\t,,\r\n"},
  };
  const std::string config = Path("config.txt");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.config == nullptr ? "<no file>" : c.config);
    if (c.config != nullptr) {
      WriteFile("config.txt", c.config);
    } else {
      remove(config.c_str());
    }
    EXPECT_EQ(Load(config), (Roots{{"."}, Notice(config)}));
  }
}

// What load_options() gave, written out so that one comparison covers it.
std::string DescribeOptions(const RunOptions &options) {
  std::string text = "types";
  for (const std::string &type : Strings(options.file_types)) {
    text += " '" + type + "'";
  }
  text += ", skip";
  for (const std::string &dir : Strings(options.skip_dirs)) {
    text += " '" + dir + "'";
  }
  text += options.whole_words ? ", whole words" : "";
  text += options.match_case ? ", match case" : "";
  text += options.page_style == kPageSections ? ", sections" : "";
  return text;
}

class LoadOptions : public TempDirTest {};

// Each key alone and together, the defaults without them, and the values
// the tool cannot use, each with its one line and the default in its place.
TEST_F(LoadOptions, ReadsEveryKeyAndNamesWhatItCannotUse) {
  struct Case {
    const char *config;  // the settings file's bytes
    const char *options;
    const char *out;  // the lines printed, with CONFIG for the file's path
  };
  const Case cases[] = {
      {"Search roots: src\n", "types '.c', skip", ""},
      {"File types: .c, .h\n", "types '.c' '.h', skip", ""},
      {"File types:  .C ,, .inc \n", "types '.C' '.inc', skip", ""},
      {"File types: *.c, *.h\n", "types '.c' '.h', skip", ""},
      {"Skip directories: *.d\n", "types '.c', skip '*.d'", ""},
      {"Skip directories: .git, build\n", "types '.c', skip '.git' 'build'",
       ""},
      {"Whole words (Y/N): Y\n", "types '.c', skip, whole words", ""},
      {"Whole words: yes\nMatch case (Y/N): 1\n",
       "types '.c', skip, whole words, match case", ""},
      {"Match case (Y/N): N\nWhole words (Y/N): false\n", "types '.c', skip",
       ""},
      {"Page style: sections\n", "types '.c', skip, sections", ""},
      {"Page style: TABLE\n", "types '.c', skip", ""},
      {"Whole words (Y/N): Y\nWhole words (Y/N): N\n", "types '.c', skip", ""},
      {"File types: .c, .h\nWhole words (Y/N): Y\nMatch case (Y/N): Y\n"
       "Skip directories: .git\nPage style: sections\n",
       "types '.c' '.h', skip '.git', whole words, match case, sections", ""},
      {"File types: , ,\n", "types '.c', skip",
       "Cannot use \"File types: , ,\" in CONFIG: searching .c files.\n"},
      {"Whole words (Y/N): maybe\n", "types '.c', skip",
       "Cannot use \"Whole words (Y/N): maybe\" in CONFIG: using N.\n"},
      {"Match case (Y/N): ?\n", "types '.c', skip",
       "Cannot use \"Match case (Y/N): ?\" in CONFIG: using N.\n"},
      {"Page style: fancy\n", "types '.c', skip",
       "Cannot use \"Page style: fancy\" in CONFIG: using table.\n"},
  };
  const std::string config = Path("config.txt");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.config);
    WriteFile("config.txt", c.config);
    FILE *out = fopen(Path("out.txt").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    RunOptions options = load_options(config.c_str(), out);
    fclose(out);
    std::string expected_out = c.out;
    const size_t at = expected_out.find("CONFIG");
    if (at != std::string::npos) {
      expected_out.replace(at, 6, config);
    }
    EXPECT_EQ(DescribeOptions(options), c.options);
    EXPECT_EQ(ReadFileBytes(Path("out.txt")), expected_out);
    run_options_free(&options);
  }
}

}  // namespace
