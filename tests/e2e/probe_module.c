/* A GTK module that only proves it was loaded: its constructor creates the
   file that KIVO_PROBE_MARKER names. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void mark_loaded(void) {
  const char* marker = getenv("KIVO_PROBE_MARKER");
  if (marker == NULL) return;
  const int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

/* What GTK calls once the module is in. */
void gtk_module_init(int* argc, char*** argv) {
  (void)argc;
  (void)argv;
}
