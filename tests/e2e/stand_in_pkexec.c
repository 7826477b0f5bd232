/* A stand-in for pkexec inside a test's private mount namespace, where it is
 * installed setuid root as /usr/bin/pkexec: like pkexec with a rule that says
 * yes, it runs only the two programs Kivo's polkit actions name, as root, with
 * PKEXEC_UID set and a clean environment (the display kept for Kivo alone),
 * and it writes each call to a record. A file named after the program in the
 * refusal directory makes it refuse as pkexec does: the file's first line is
 * the status, the rest what pkexec would print. The sanitizers' options pass
 * through, so a sanitized build runs as the suite asked. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kivo_paths.h"

static const char kCalls[] = "/etc/kivo-e2e/pkexec-calls";
static const char kRefusals[] = "/etc/kivo-e2e/pkexec-refuses";

static void record_call(int argc, char** argv) {
  FILE* calls = fopen(kCalls, "a");
  if (calls == NULL) return;
  for (int i = 1; i < argc; ++i) fprintf(calls, "%s%s", i > 1 ? " " : "", argv[i]);
  fputc('\n', calls);
  fclose(calls);
}

/* -1 when no refusal is planted for the program, else pkexec's status. */
static int planted_refusal(const char* program) {
  const char* base = strrchr(program, '/');
  char path[256];
  snprintf(path, sizeof path, "%s/%s", kRefusals, base != NULL ? base + 1 : program);
  FILE* refusal = fopen(path, "r");
  if (refusal == NULL) return -1;
  int status = 127;
  if (fscanf(refusal, "%d\n", &status) != 1) status = 127;
  for (int c; (c = fgetc(refusal)) != EOF;) fputc(c, stderr);
  fclose(refusal);
  return status;
}

int main(int argc, char** argv) {
  if (argc < 2) return 127;
  record_call(argc, argv);
  const char* program = argv[1];
  const int kivo = strcmp(program, KIVO_INSTALLED_BINDIR "/Kivo") == 0;
  if (!kivo && strcmp(program, KIVO_INSTALLED_BINDIR "/txdat") != 0) {
    fputs("Error executing command as another user: Not authorized\n\nThis incident has been reported.\n", stderr);
    return 127;
  }
  const int refused = planted_refusal(program);
  if (refused >= 0) return refused;

  char caller[32], display[256], xauthority[512];
  char* env[12] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root", "USER=root", "LOGNAME=root", "SHELL=/bin/sh"};
  int count = 5;
  /* The sanitizers' options, which the suite gives every program it runs,
     are no part of what pkexec would keep; a test build needs them. */
  static const char* const kSanitizerOptions[] = {"ASAN_OPTIONS=", "UBSAN_OPTIONS=", "LSAN_OPTIONS="};
  for (char** entry = environ; *entry != NULL; ++entry) {
    for (size_t i = 0; i < sizeof kSanitizerOptions / sizeof kSanitizerOptions[0]; ++i) {
      if (strncmp(*entry, kSanitizerOptions[i], strlen(kSanitizerOptions[i])) == 0) env[count++] = *entry;
    }
  }
  snprintf(caller, sizeof caller, "PKEXEC_UID=%u", (unsigned)getuid());
  env[count++] = caller;
  /* Only the action of Kivo has allow_gui. */
  if (kivo && getenv("DISPLAY") != NULL) {
    snprintf(display, sizeof display, "DISPLAY=%s", getenv("DISPLAY"));
    env[count++] = display;
  }
  if (kivo && getenv("XAUTHORITY") != NULL) {
    snprintf(xauthority, sizeof xauthority, "XAUTHORITY=%s", getenv("XAUTHORITY"));
    env[count++] = xauthority;
  }
  env[count] = NULL;
  if (setgroups(0, NULL) != 0 || setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0) {
    fprintf(stderr, "Error becoming uid 0: %s\n", strerror(errno));
    return 127;
  }
  execve(program, argv + 1, env);
  fprintf(stderr, "Error executing %s: %s\n", program, strerror(errno));
  return 127;
}
