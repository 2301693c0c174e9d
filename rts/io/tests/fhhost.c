/* An outside caller of the file handler bridge, written in C against the public headers only and
   linked to libcobkrnm.so: it builds a short block in low storage, as applications must, and
   calls EXTFH, whose handler (the stand-in zKFH.so, found along COBPATH) sees the record area.
   Prints "N passed, N failed" and exits non-zero on a failure. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "cobkrnm.h"

static int passed, failed;

static void check(int ok, const char* what) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    fprintf(stderr, "FAILED: %s\n", what);
  }
}

int main(void) {
  unsigned char* block = (unsigned char*)ow_low_alloc(FCD_SIZE_SHORT);
  char* name = (char*)ow_low_alloc(16);
  unsigned char* record = (unsigned char*)ow_low_alloc(32);
  unsigned char code[2] = {FH_OP_STANDARD, FH_OP_WRITE};
  char out[260];
  check(block && name && record, "low storage");
  if (!block || !name || !record) return 1;
  memcpy(name, "host.dat  ", 10);
  memcpy(record, "RECORD-BYTES", 12);
  block[FCD_NAME_LENGTH + 1] = 10;
  block[FCD_OPEN_MODE] = 128;
  check(ow_addr32_put(block + FCD_FILE_NAME, name), "name stored");
  check(ow_addr32_put(block + FCD_RECORD_AREA, record), "record area stored");
  check(strcmp(fh_fcd_filename(block, out), "host.dat") == 0, "file name");
  check(ow_low_owns(record, 32), "the record area is low storage");
  EXTFH(code, block);
  {
    void* fake = dlopen(ZK_KIT_DIR "/zKFH.so", RTLD_NOW | RTLD_NOLOAD);
    const unsigned char* (*seen)(void) =
        fake ? (const unsigned char* (*)(void))dlsym(fake, "kitfh_last_record") : NULL;
    check(seen && seen() && memcmp(seen(), "RECORD-BYTES", 12) == 0, "the handler saw the record");
  }
  /* The stand-in answers error index 0: "00", and leaves the record area as it was. */
  check(block[0] == '0' && block[1] == '0', "status 00");
  check(memcmp(record, "RECORD-BYTES", 12) == 0, "record area unchanged");
  check(ow_low_free(name), "name freed");
  check(ow_addr32_get(block + FCD_FILE_NAME) == NULL, "a freed name reads as null");
  check(strcmp(fh_fcd_filename(block, out), "") == 0, "no name after the free");
  printf("%d passed, %d failed\n", passed, failed);
  return failed != 0;
}
