// The benches' bare spawner: one thread per lane file given, each running its
// lines in turn, every line through posix_spawn of "/bin/sh -c LINE" and waitpid,
// as the master starts its commands, and nothing else. Exit status 1 when any
// line failed.
#include <pthread.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

extern char** environ;
static int failed;

static void* lane(void* raw) {
  FILE* in = fopen((const char*)raw, "r");
  char line[4096];
  if (!in) {
    failed = 1;
    return NULL;
  }
  while (fgets(line, sizeof line, in)) {
    line[strcspn(line, "\n")] = '\0';
    char* argv[] = {"/bin/sh", "-c", line, NULL};
    pid_t pid;
    int status;
    if (posix_spawn(&pid, "/bin/sh", NULL, NULL, argv, environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      failed = 1;
  }
  fclose(in);
  return NULL;
}

int main(int argc, char** argv) {
  pthread_t threads[256];
  int n = argc - 1 < 256 ? argc - 1 : 256;
  for (int i = 0; i < n; ++i)
    pthread_create(&threads[i], NULL, lane, argv[i + 1]);
  for (int i = 0; i < n; ++i)
    pthread_join(threads[i], NULL);
  return failed;
}
