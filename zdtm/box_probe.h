// Whether a writer could open a box now, found without writing to it: the
// check a dry run of an import makes before any card is written.

#ifndef ZDTM_BOX_PROBE_H_
#define ZDTM_BOX_PROBE_H_

#include <memory>
#include <string>

namespace zdtm {

class BoxReader;

struct BoxProbe {
  bool writable = false;      // _BoxOpen would open the box for writing
  std::string reason;         // why not, in words, when not writable
  bool exists = false;        // a file is at the path; else a writer makes one
  unsigned free_numbers = 0;  // numbers 1 to 0xFEFF a new card can take
};

// The longest field value a writer stores; it refuses a longer one
// (0x0044).
unsigned long LongestValue();

// Looks at the box at path as a writer's open would, but never creates,
// cuts, converts or writes it: it tries the writer's lock without waiting
// and lets it go at once, and reads the box as a reader reads it.  Given
// read, a box found writable that is there already is handed over as
// read, for a look at its cards without a second read of the file.
BoxProbe ProbeBox(const std::string &path, std::unique_ptr<BoxReader> *read = nullptr);

}  // namespace zdtm

#endif  // ZDTM_BOX_PROBE_H_
