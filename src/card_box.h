// The card-box library's calls, as the converter and boxrm import them from
// libzdtm.so.1.  They return a 16-bit result code in the low bits of the
// int; 0 is success.  No header of the library is needed: on the device the
// library comes without one.

#ifndef BOXFILL_CARD_BOX_H_
#define BOXFILL_CARD_BOX_H_

extern "C" {
int _BoxOpen(const char *path);
int _BoxClose(int box);
int _CardCreate(int box, void *key);
int _CardDelete(int box, unsigned short number);
int _CardWrite(int box, void *key, const void *data, unsigned int length);
int _CardCopy(int box, unsigned short source, unsigned short *destination);
}

#endif  // BOXFILL_CARD_BOX_H_
