// What reading a data file into its list of elements shares with the rest
// of the reading of the converter's input: the state of one load, which
// the SAX callbacks fill in, and the callback that copies the elements.
// Internal to boxfill_xml.

#ifndef BOXFILL_XML_LOAD_H_
#define BOXFILL_XML_LOAD_H_

#include <mxml.h>

#include <cstdio>

#include "xml_bytes.h"
#include "xml_input.h"

// One load: the reader of the file's bytes, the stream Mini-XML reads them
// from, and what the SAX callbacks fill in.
struct Load {
  Reader reader;
  FILE *stream = nullptr;
  mxml_sax_cb_t sax = nullptr;  // what the load does with each node, once checked
  ElementEnds *ends = nullptr;
  DataElements *data = nullptr;
  DataElementNotes *notes = nullptr;
  long long checked = 0;  // where the read stood after the last node checked
  LoadFault reference;    // the first character reference to no character
};

// The file offset Mini-XML's read stands at: the bytes handed over, less
// those still unread in the stream's buffer.
inline long StreamOffset(const Load &load) {
  return static_cast<long>(load.reader.next -
                           (load.stream->_IO_read_end - load.stream->_IO_read_ptr));
}

// Copies each element below the top node into load's list (data is the
// Load) as its start tag is read, and notes what a check needs of it.
void CopyElement(mxml_node_t *node, mxml_sax_event_t event, void *data);

#endif  // BOXFILL_XML_LOAD_H_
