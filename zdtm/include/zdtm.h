/* The card-box library: boxes of cards kept in files.
 *
 * A card is numbered 0 to 0xFFFF and holds fields, each named by a
 * four-byte tag.  Every call but _BoxOpen takes the handle that _BoxOpen
 * returned, and answers with a result code in the low 16 bits of its int:
 * 0 for success, or one of the ZDTM_ codes below.
 */
#ifndef ZDTM_H_
#define ZDTM_H_

#ifdef __cplusplus
extern "C" {
#endif

#define ZDTM_OK 0x0000
#define ZDTM_DRIVE_NOT_FOUND 0x0021 /* the box's directory does not exist */
#define ZDTM_FILE_NOT_FOUND 0x0040  /* not a box, corrupt, bad handle */
#define ZDTM_PROTECTED 0x0041       /* no write access, or in use */
#define ZDTM_DATA_NOT_FOUND 0x0042  /* no such card */
#define ZDTM_EXISTS 0x0043          /* the card exists already */
#define ZDTM_NO_MEMORY 0x0044       /* no memory, no space, too large */

/* The key handed to _CardCreate and _CardWrite: eight bytes. */
#define ZDTM_KEY_SIZE 8
/* Bytes 0-1: card number, low byte first.  Bytes 2-5: field tag. */

/* Opens the box at path, creating an empty box where no file is.  Returns
 * a positive handle, or a handle that is not positive when the box cannot
 * be opened: every later call with it answers the reason's code. */
int _BoxOpen(const char *path);

/* Commits what is pending, syncs and closes the box. */
int _BoxClose(int box);

/* Creates the empty card numbered in key. */
int _CardCreate(int box, void *key);

/* Deletes card number. */
int _CardDelete(int box, unsigned short number);

/* Sets the field named by key's tag, on the card numbered in key, to
 * length bytes from data. */
int _CardWrite(int box, void *key, const void *data, unsigned int length);

/* Copies card source, every field in order, to a new card: the lowest
 * free number from 1 to 0xFEFF when *destination is 0 (and stores it
 * there), else *destination.  A copy that answers 0 is committed: it and
 * everything before it survive the process being killed. */
int _CardCopy(int box, unsigned short source, unsigned short *destination);

#ifdef __cplusplus
}
#endif

#endif /* ZDTM_H_ */
