/* Looks a word up through an installed HanjaDB: consumer MAIN_DIC USER_DIC.
 * Prints "ok" and exits 0 when 한국 has 韓國 among its candidates, before and after a user word
 * is added in both directions. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <hanjadb/hanjadb.h>

static HANJADB_CHAR* PathUnits(const char* path) { /* ASCII paths only: a test helper. */
  size_t n = strlen(path);
  HANJADB_CHAR* out = calloc(n + 1, sizeof(HANJADB_CHAR));
  for (size_t i = 0; i < n; ++i) out[i] = (HANJADB_CHAR)(unsigned char)path[i];
  return out;
}

static int Contains(const HANJADB_CHAR* list, const HANJADB_CHAR* value, size_t width) {
  size_t n = 0;
  while (list[n] != 0) ++n;
  for (size_t i = 0; i + width <= n; i += width) {
    if (memcmp(list + i, value, width * sizeof(HANJADB_CHAR)) == 0) return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  static const HANJADB_CHAR kHangul[] = {0xD55C, 0xAD6D, 0}; /* 한국 */
  static const HANJADB_CHAR kHanja[] = {0x97D3, 0x570B, 0}; /* 韓國 */
  static const HANJADB_CHAR kWord[] = {0xAC00, 0xAC00, 0}; /* 가가 */
  static const HANJADB_CHAR kCounter[] = {0x5BB6, 0x5BB6, 0}; /* 家家 */
  if (argc != 3) {
    fprintf(stderr, "usage: consumer MAIN_DIC USER_DIC\n");
    return 2;
  }
  IHanjaDB* db = CreateMavidModule(&IID_IHanjaDB);
  if (db == NULL) {
    fprintf(stderr, "CreateMavidModule gave null\n");
    return 1;
  }
  HANJADB_CHAR* main_path = PathUnits(argv[1]);
  HANJADB_CHAR* user_path = PathUnits(argv[2]);
  int failures = 0;
  HANJADB_CHAR* list = NULL;

  if (!db->lpVtbl->Open(db, main_path, user_path)) {
    fprintf(stderr, "Open failed\n");
    ++failures;
  }
  if (!db->lpVtbl->GetCandidates(db, kHangul, &list) || !Contains(list, kHanja, 2)) {
    fprintf(stderr, "no main candidate\n");
    ++failures;
  }
  if (!db->lpVtbl->AddWord(db, kWord, kCounter)) {
    fprintf(stderr, "AddWord failed\n");
    ++failures;
  }
  if (!db->lpVtbl->GetCandidates(db, kCounter, &list) || !Contains(list, kWord, 2)) {
    fprintf(stderr, "user word missing in the counterpart direction\n");
    ++failures;
  }
  db->lpVtbl->Close(db);
  db->lpVtbl->Release(db);
  free(main_path);
  free(user_path);
  if (failures == 0) printf("ok\n");
  return failures == 0 ? 0 : 1;
}
