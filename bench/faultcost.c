/* What one page fault costs on this machine: maps 64 MiB of fresh memory,
 * touches every page once, and prints the median time per page over five
 * tries. Starting a process is mostly page faults, so this number explains
 * much of the per-request figures (and differs a lot between bare metal and
 * virtual machines). */
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

static int by_value(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

int main(void) {
  const size_t size = 64u << 20;
  const size_t page = (size_t)sysconf(_SC_PAGESIZE);
  double per_page[5];
  for (int i = 0; i < 5; ++i) {
    volatile char* p = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return 1;
    const double t0 = now_us();
    for (size_t o = 0; o < size; o += page) p[o] = 1;
    per_page[i] = (now_us() - t0) / (double)(size / page);
    munmap((void*)p, size);
  }
  qsort(per_page, 5, sizeof per_page[0], by_value);
  printf("%.2f\n", per_page[2]);
  return 0;
}
