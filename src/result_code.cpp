#include "result_code.h"

namespace {

struct CodeText {
  unsigned short code;
  const char *write_error;  // the card writer's line
  const char *words;        // boxrm's words, or null
};

// Every code the converter or boxrm says something about.  boxrm names a
// missing card itself, card by card, so it has no words for kNoSuchCard.
const CodeText kCodeTexts[] = {
    {0x0021, "DTM ERROR: drv nf\n", "directory not found"},
    {0x0040, "DTM ERROR: file nf\n", "not a box, corrupt, or cannot be opened"},
    {0x0041, "DTM ERROR: prt file\n", "no write permission, or in use by another process"},
    {kNoSuchCard, "DTM ERROR: data nf\n", nullptr},
    {0x0044, "DTM ERROR: mem err\n", "out of memory or disk space"},
};

const CodeText *FindCodeText(unsigned short code) {
  for (const CodeText &text : kCodeTexts)
    if (text.code == code) return &text;
  return nullptr;
}

}  // namespace

const char *FindWriteErrorLine(unsigned short code) {
  const CodeText *text = FindCodeText(code);
  return text != nullptr ? text->write_error : nullptr;
}

const char *FindCodeWords(unsigned short code) {
  const CodeText *text = FindCodeText(code);
  return text != nullptr ? text->words : nullptr;
}
