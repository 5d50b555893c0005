/* Compiled as C: the public header must be usable from a C host. */
#include <stddef.h>

#include "talvor/talvor.h"

/* Uses the public types, functions and constants from C and gives 1 only if sizes, offsets and
   message numbers are as expected, clearing ok at the first mismatch. */
int talvor_c_header_check(void) {
  ENGLIB_FUNCS table;
  HIJACK_INFO item;
  int ok = 1;
  table.size = ENGLIB_FUNCS_SIZE;
  table.EngLoad = EngLoad;
  item.details[14].str = "";
  ok &= sizeof(ENG_STRING) == sizeof(void*);
  ok &= sizeof(table) == 30 * sizeof(void*);
  ok &= offsetof(HIJACK_INFO, text4) == offsetof(HIJACK_INFO, details) + 16 * sizeof(void*);
  /* These absolute numbers hold only with four-byte pointers; the other layout checks count in
     pointer sizes and fit both widths. */
  if (sizeof(void*) == 4) ok &= offsetof(HIJACK_INFO, groupCode) == 12 && sizeof(HIJACK_INFO) == 152;
  ok &= table.EngLoad == EngLoad && item.details[14].str[0] == '\0';
  ok &= TALVOR_MSG_PROGRESS_TEXT == 1224 && TALVOR_MSG_PROGRESS_SET == 1225 &&
        TALVOR_MSG_PROGRESS_GET == 1226 && TALVOR_MSG_STOP_QUERY == 2023 && TALVOR_ANSWER_STOP == 88;
  ok &= QUERY_LOCAL == 1 && QUERY_CLOUD == 2 && QUERY_BOTH == 3;
  return ok;
}
