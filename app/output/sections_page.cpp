// SPDX-License-Identifier: MIT
// The sections page (app/output/sections.h): a head saying what was
// searched and found, the summary in parts, then a section per matching
// file in groups, the words marked where the search's spans say. Channel 0
// holds the summary rows, channel 1 the sections.
#include <cstdlib>
#include <cstring>

#include "app/output/sections.h"
#include "app/output/writer.h"
#include "platform/alloc.h"

namespace {

constexpr uint32_t kSummary = 0;
constexpr uint32_t kSections = 1;

// A reader's file in hand.
struct SectionsFile {
  const OutputRun *run;     // borrowed
  SectionRows section;      // the section's lines so far
  const char *path;         // the file, as OutputFile has it
  const char *link_target;  // as OutputFile has it
};

void *sections_file_new(const OutputRun &run) {
  SectionsFile *file =
      static_cast<SectionsFile *>(platform_xmalloc(sizeof *file));
  file->run = &run;
  file->section = section_rows_init();
  file->path = nullptr;
  file->link_target = nullptr;
  return file;
}

void sections_file_free(void *state) {
  SectionsFile *file = static_cast<SectionsFile *>(state);
  section_rows_free(&file->section);
  free(file);
}

void sections_file_begin(void *state, const OutputFile &in_hand) {
  SectionsFile *file = static_cast<SectionsFile *>(state);
  section_rows_start(&file->section, in_hand.index);
  file->path = in_hand.path;
  file->link_target = in_hand.link_target;
}

void sections_line(void *state, int64_t number, const LinePiece &line,
                   ByteBuf *channels) {
  SectionsFile *file = static_cast<SectionsFile *>(state);
  section_append_line(&channels[kSections], &file->section, number, line);
}

void sections_long_begin(void *state, int64_t number, ByteBuf *channels) {
  SectionsFile *file = static_cast<SectionsFile *>(state);
  section_append_line_start(&channels[kSections], &file->section, number);
}

void sections_long_piece(void *state, const LinePiece &piece,
                         ByteBuf *channels) {
  SectionsFile *file = static_cast<SectionsFile *>(state);
  section_append_line_piece(&channels[kSections], &file->section, piece);
}

void sections_long_end(void *state, ByteBuf *channels) {
  SectionsFile *file = static_cast<SectionsFile *>(state);
  section_append_line_end(&channels[kSections], &file->section);
}

void sections_file_end(void *state, const int64_t *counts, ByteBuf *channels) {
  SectionsFile *file = static_cast<SectionsFile *>(state);
  section_append_end(&channels[kSections], &channels[kSummary], file->section,
                     file->path, file->link_target, counts, file->run->terms);
}

void sections_group_break(ByteBuf *channels) {
  bytebuf_append_text(&channels[kSummary], kSectionsSummaryBreak);
  bytebuf_append_text(&channels[kSections], kSectionsGroupBreak);
}

// The head is built at the end, once the totals are known.
int sections_end(const OutputRun &run, const OutputTotals &totals,
                 Spool *spools, FILE *out, const StreamWriter &writer) {
  ByteBuf head = bytebuf_init();
  sections_append_head(&head, run, totals);
  fwrite(head.data, 1, head.length, out);
  bytebuf_release(&head);
  int copied = spool_drain_out(&spools[kSummary], out, writer, nullptr);
  fputs(kSectionsMiddle, out);
  copied = copied && spool_drain_out(&spools[kSections], out, writer, nullptr);
  fputs(kSectionsTail, out);
  return copied;
}

}  // namespace

extern const Writer kSectionsPageWriter;
const Writer kSectionsPageWriter = {
    "report",              // name
    2,                     // channels: the summary rows, the sections
    1,                     // wants_spans: the words are marked
    kSectionsPerGroup,     // group_files
    sections_file_new,     // file_new
    sections_file_free,    // file_free
    sections_file_begin,   // file_begin
    sections_line,         // line
    sections_long_begin,   // long_begin
    sections_long_piece,   // long_piece
    sections_long_end,     // long_end
    sections_file_end,     // file_end
    sections_group_break,  // group_break
    sections_end,          // end
};
