/* Builds against the installed zbe2016.h as C99 and calls the engine. The
 * installed engine must find its driver beside itself: only the driver
 * reports a missing table (1800, stored with the error hook on); an engine
 * without its driver fails the open with 6000 (stored as well). The shipped
 * library carries none of the engine's test hooks. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>

#include <zbe2016.h>

int main(void) {
  int code;
  VQ_SETSTRINGTYPE(1);
  VQ_ERRORLEVEL(0);
  VQ_SETERRORHOOK(1);
  if (dlsym(RTLD_DEFAULT, "ZBE_SETMOVEOBSERVER") != NULL) {
    fprintf(stderr, "the installed engine exports a test hook\n");
    return 1;
  }
  if (VQ_USE("no-such-table.dbf", "MISSING", ZBE_OPEN_SHARED, ZBE_VQFOX) != 0) {
    fprintf(stderr, "VQ_USE of a missing file opened it\n");
    return 1;
  }
  code = VQ_ERRORTEST();
  if (code != 1800) {
    printf("error %d\n", code);
    fprintf(stderr, "VQ_USE of a missing file reported %d, not the driver's 1800\n", code);
    return 1;
  }
  if (VQ_WORKAREA(NULL) != 0 || TASKPTR() == NULL || ZBE_SERVICETABLE() == NULL) {
    fprintf(stderr, "unexpected engine state\n");
    return 1;
  }
  printf("ok\n");
  return 0;
}
