/* A program from outside the project, built against the installed
 * card-box library (header, link and pkg-config file or CMake package):
 * stores card 1 with one field NAME "consumer" in the box given. */
#include <stdio.h>
#include <string.h>
#include <zdtm.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: consumer BOX\n");
    return 2;
  }
  int box = _BoxOpen(argv[1]);
  unsigned char key[ZDTM_KEY_SIZE] = {1, 0, 'N', 'A', 'M', 'E'};
  const char value[] = "consumer";
  int result = _CardCreate(box, key);
  if (result == ZDTM_OK) result = _CardWrite(box, key, value, strlen(value));
  int closed = _BoxClose(box);
  if (result == ZDTM_OK) result = closed;
  if (result != ZDTM_OK) {
    fprintf(stderr, "consumer: result 0x%04x\n", (unsigned)result & 0xFFFF);
    return 1;
  }
  return 0;
}
