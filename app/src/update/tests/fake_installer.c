/* Test stand-in for a release's installer: writes its arguments, one per line, and the
   ZORVANE_UPDATE_PID it was given to the file named by ZV_FAKE_INSTALLER_MARKER, then ends. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  const char* marker = getenv("ZV_FAKE_INSTALLER_MARKER");
  const char* pid = getenv("ZORVANE_UPDATE_PID");
  if (marker == NULL) return 2;
  char part[4096];
  snprintf(part, sizeof part, "%s.part", marker);
  FILE* out = fopen(part, "w");
  if (out == NULL) return 3;
  for (int i = 1; i < argc; ++i) fprintf(out, "%s\n", argv[i]);
  fprintf(out, "pid=%s\n", pid ? pid : "");
  fclose(out);
  return rename(part, marker) == 0 ? 0 : 4;
}
