/* Builds against the installed zbe2016.h as C99 and calls the engine. */
#include <stdio.h>

#include <zbe2016.h>

int main(void) {
  VQ_SETSTRINGTYPE(1);
  VQ_ERRORLEVEL(0);
  if (VQ_USE("no-such-table.dbf", "MISSING", ZBE_OPEN_SHARED, ZBE_VQFOX) != 0) {
    fprintf(stderr, "VQ_USE of a missing file opened it\n");
    return 1;
  }
  if (VQ_WORKAREA(NULL) != 0 || TASKPTR() == NULL || ZBE_SERVICETABLE() == NULL) {
    fprintf(stderr, "unexpected engine state\n");
    return 1;
  }
  printf("ok\n");
  return 0;
}
