/* Lists a table: its fields, then every record with its deletion mark.
 *
 *   cc -std=c99 list_table.c $(pkg-config --cflags --libs zbe2016) -o list_table
 *   ./list_table customers.dbf
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zbe2016.h>

/* With the error hook on, a failed call leaves its error for VQ_ERRORTEST
 * instead of showing it. Ends the program with the error's number, text,
 * argument (often a file or field name) and, for files that cannot be opened
 * or created, the system's reason. */
static void check(const char* call) {
  struct _ERRORINFO_ info;
  int code;
  ZBE_ERRORINFO(&info);
  code = VQ_ERRORTEST(); /* reads and clears the pending error */
  if (code == 0) return;
  fprintf(stderr, "%s: error %d: %.80s", call, code, info.message);
  if (info.argument[0] != '\0') fprintf(stderr, " [%.79s]", info.argument);
  if (info.osError != 0) fprintf(stderr, ": %s", strerror(info.osError));
  fprintf(stderr, "\n");
  exit(1);
}

int main(int argc, char** argv) {
  int16_t fields;
  int16_t i;

  if (argc != 2) {
    fprintf(stderr, "usage: %s table.dbf\n", argv[0]);
    return 2;
  }
  VQ_SETSTRINGTYPE(1); /* text results as C strings */
  VQ_ERRORLEVEL(0);    /* no error boxes: test the results instead */
  VQ_SETERRORHOOK(1);  /* keep each error for VQ_ERRORTEST */

  VQ_USE(argv[1], "LISTED", ZBE_OPEN_READONLY, ZBE_VQFOX);
  check("VQ_USE");

  fields = VQ_FIELDCOUNT();
  printf("%ld records, %d fields:", (long)VQ_RECCOUNT(), fields);
  check("VQ_FIELDCOUNT");
  for (i = 1; i <= fields; ++i) {
    /* The name lives in the engine's result buffer until the next text result. */
    char name[11];
    strncpy(name, VQ_FIELDNAME(i), sizeof name - 1);
    name[sizeof name - 1] = '\0';
    printf(" %s(%s %d)", name, VQ_FIELDTYPE(name), VQ_FIELDWIDTH(name));
    check("VQ_FIELDNAME");
  }
  printf("\n");

  for (VQ_GOTOP(); !VQ_EOF(); VQ_SKIP(1)) {
    check("VQ_SKIP");
    printf("%4ld %c", (long)VQ_RECNO(), VQ_DELETED() ? '*' : ' ');
    for (i = 1; i <= fields; ++i) {
      char spec[8];
      sprintf(spec, "%d", i); /* a field may be named by its number */
      if (VQ_FIELDTYPE(spec)[0] == 'M') continue;
      printf(" |%s", VQ_GETTRIMSTRING(spec));
      check("VQ_GETTRIMSTRING");
    }
    printf("\n");
  }

  VQ_CLOSE();
  check("VQ_CLOSE");
  return 0;
}
