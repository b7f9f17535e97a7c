// SPDX-License-Identifier: MIT
#include "app/output/writer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/console.h"
#include "platform/alloc.h"
#include "platform/tool_io.h"

// The writers, one file each.
extern const Writer kTablePageWriter;
extern const Writer kSectionsPageWriter;

const Writer *output_writer(OutputKind kind) {
  switch (kind) {
    case kOutputTablePage:
      return &kTablePageWriter;
    case kOutputSectionsPage:
      return &kSectionsPageWriter;
  }
  // A value outside the two enumerators falls through to here and gets the table page, so the
  // result is never null.
  return &kTablePageWriter;
}

const Writer *output_page_writer(const RunOptions *options) {
  return output_writer(options != nullptr &&
                               options->page_style == kPageSections
                           ? kOutputSectionsPage
                           : kOutputTablePage);
}

void output_init(Output *output, const Writer *writer, const OutputRun &run,
                 const char *path, size_t first_memory, size_t memory,
                 int scratch_files) {
  output->writer = writer;
  output->run = run;
  output->path = path;
  // All kMaxChannels entries are set up, even those the writer leaves unfilled, because
  // output_free() releases every one of them.
  for (uint32_t c = 0; c < kMaxChannels; ++c) {
    output->spools[c] =
        spool_init(path, c == 0 ? first_memory : memory, scratch_files);
    output->breaks[c] = bytebuf_init();
  }
  output->totals.files_searched = 0;
  output->totals.files_matched = 0;
  output->totals.lines_matched = 0;
  // The spare element keeps the request above zero bytes when there are no words. With 3 words, 32
  // bytes are allocated and the first 24 cleared; the loop in output_count() stops before the
  // spare one.
  output->totals.word_lines = static_cast<int64_t *>(platform_xmalloc(
      platform_size_mul(run.terms.count + size_t{1}, sizeof(int64_t))));
  memset(output->totals.word_lines, 0, run.terms.count * sizeof(int64_t));
}

void output_free(Output *output) {
  for (uint32_t c = 0; c < kMaxChannels; ++c) {
    spool_free(&output->spools[c]);
    bytebuf_release(&output->breaks[c]);
  }
  free(output->totals.word_lines);
  output->totals.word_lines = nullptr;
}

void output_put(Output *output, ByteBuf *channels) {
  for (uint32_t c = 0; c < output->writer->channels; ++c) {
    spool_write(&output->spools[c], channels[c].data, channels[c].length);
    // Without this, bytes already spooled would be put again at the next call; output_count()
    // relies on it to reuse `breaks` for each group.
    bytebuf_reset(&channels[c]);
  }
}

// Call this after output_put() for the same file, or a group break lands ahead of the rows it
// should follow.
void output_count(Output *output, int64_t matched, const int64_t *counts) {
  OutputTotals *totals = &output->totals;
  ++totals->files_searched;
  // Leaving here also keeps breaks single: with group_files 10 and 10 files matched, each later
  // file without a match would otherwise find 10 % 10 == 0 and put another break.
  if (matched == 0) {
    return;
  }
  ++totals->files_matched;
  totals->lines_matched += matched;
  for (uint32_t w = 0; w < output->run.terms.count; ++w) {
    totals->word_lines[w] += counts[w];
  }
  const Writer *writer = output->writer;
  // The first test guards the remainder against a zero divisor and keeps writers whose group_break
  // is null, such as the table page, from being called.
  if (writer->group_files > 0 &&
      totals->files_matched % writer->group_files == 0) {
    writer->group_break(output->breaks);
    output_put(output, output->breaks);
  }
}

namespace {

// Returns the errno value of the first spool that failed, or 0.
int spools_error(const Output &output) {
  // When several channels failed, the lowest numbered one gives the reason.
  for (uint32_t c = 0; c < output.writer->channels; ++c) {
    if (output.spools[c].error != 0) {
      return output.spools[c].error;
    }
  }
  return 0;
}

}  // namespace

int output_finish(Output *output, const StreamWriter &writer) {
  // A scratch file that failed has lost bytes: no file is better than one
  // that silently lacks them.
  int error = spools_error(*output);
  if (error == 0) {
    PlatformPage *page = platform_page_begin(output->path);
    if (page == nullptr) {
      error = errno;
    } else if (!output->writer->end(output->run, output->totals, output->spools,
                                    platform_page_file(page), writer)) {
      error = spools_error(*output);
      platform_page_abort(page);
    } else if (!platform_page_commit(page)) {
      // A failure that left errno at 0 must still become nonzero, since 0 is taken as success
      // below.
      error = errno != 0 ? errno : EIO;
    }
  }
  if (error == 0) {
    return 1;
  }
  console_flush(stdout);
  ByteBuf shown = bytebuf_init();
  fprintf(stderr, "srcsearch: cannot write the %s %s: %s\n",
          output->writer->name, console_shown(stderr, output->path, &shown),
          strerror(error));
  // Released only after the message is printed, as the path shown may lie in this buffer.
  bytebuf_release(&shown);
  return 0;
}
