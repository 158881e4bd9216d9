/* What one page fault costs on this machine: maps 64 MiB of fresh memory,
 * touches every page once, and prints the median time per page over five
 * tries. Starting a process is mostly page faults, so this number explains
 * much of the per-request figures (and differs a lot between bare metal and
 * virtual machines). */
#define _GNU_SOURCE
#include <sys/mman.h>

#include "cgirun.h"

int main(void) {
  const size_t size = 64u << 20;
  const size_t page = (size_t)sysconf(_SC_PAGESIZE);
  double per_page[5];
  for (int i = 0; i < 5; ++i) {
    volatile char* p = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return 1;
    const double t0 = now_ms();
    for (size_t o = 0; o < size; o += page) p[o] = 1;
    per_page[i] = (now_ms() - t0) * 1e3 / (double)(size / page);
    munmap((void*)p, size);
  }
  printf("%.2f\n", quantile(per_page, 5, 0.5));
  return 0;
}
