/* Lists a table: its fields, then every record with its deletion mark.
 *
 *   cc -std=c99 list_table.c $(pkg-config --cflags --libs zbe2016) -o list_table
 *   ./list_table customers.dbf
 */
#include <stdio.h>
#include <string.h>

#include <zbe2016.h>

int main(int argc, char** argv) {
  int16_t area;
  int16_t fields;
  int16_t i;

  if (argc != 2) {
    fprintf(stderr, "usage: %s table.dbf\n", argv[0]);
    return 2;
  }
  VQ_SETSTRINGTYPE(1); /* text results as C strings */
  VQ_ERRORLEVEL(0);    /* no error boxes: test the results instead */
  VQ_SETERRORHOOK(1);  /* keep the last error for VQ_ERRORTEST */

  area = VQ_USE(argv[1], "LISTED", ZBE_OPEN_READONLY, ZBE_VQFOX);
  if (area == 0) {
    fprintf(stderr, "cannot open %s: error %d\n", argv[1], VQ_ERRORTEST());
    return 1;
  }

  fields = VQ_FIELDCOUNT();
  printf("%ld records, %d fields:", (long)VQ_RECCOUNT(), fields);
  for (i = 1; i <= fields; ++i) {
    /* The name lives in the engine's result buffer until the next text result. */
    char name[11];
    strncpy(name, VQ_FIELDNAME(i), sizeof name - 1);
    name[sizeof name - 1] = '\0';
    printf(" %s(%s %d)", name, VQ_FIELDTYPE(name), VQ_FIELDWIDTH(name));
  }
  printf("\n");

  for (VQ_GOTOP(); !VQ_EOF(); VQ_SKIP(1)) {
    printf("%4ld %c", (long)VQ_RECNO(), VQ_DELETED() ? '*' : ' ');
    for (i = 1; i <= fields; ++i) {
      char spec[8];
      sprintf(spec, "%d", i); /* a field may be named by its number */
      if (VQ_FIELDTYPE(spec)[0] == 'M') continue;
      printf(" |%s", VQ_GETTRIMSTRING(spec));
    }
    printf("\n");
  }

  VQ_CLOSE();
  return 0;
}
