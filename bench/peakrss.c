/* Runs a program and writes its peak resident set size (KiB) to a file.
 *
 *   peakrss RESULT_FILE PROGRAM [ARG...]
 *
 * The benchmark runner starts every program through this small process: the peak that Linux reports for a
 * child includes the pages of the process it was forked from, so forking straight from the Python runner
 * would add the interpreter's own tens of MiB to every figure. Exit status: the program's. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: peakrss RESULT_FILE PROGRAM [ARG...]\n");
    return 127;
  }
  pid_t pid = fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) < 0) return 127;
  FILE *f = fopen(argv[1], "w");
  if (f) {
    fprintf(f, "%ld\n", usage.ru_maxrss);
    fclose(f);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
