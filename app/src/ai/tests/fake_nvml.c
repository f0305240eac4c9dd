/* Test stand-in for NVIDIA's management library: one card at PCI address 0000:01:00.0 with 8 GiB,
   driver 580.95.05 and CUDA driver 13.0, answered through the same entry points the profile calls. */
#include <stdio.h>
#include <string.h>

typedef struct {
  unsigned long long total, free, used;
} Memory;

static int card;

int nvmlInit_v2(void) {
  return 0;
}
int nvmlShutdown(void) {
  return 0;
}
int nvmlSystemGetDriverVersion(char* out, unsigned length) {
  snprintf(out, length, "%s", "580.95.05");
  return 0;
}
int nvmlSystemGetCudaDriverVersion_v2(int* version) {
  *version = 13000;
  return 0;
}
int nvmlDeviceGetHandleByPciBusId_v2(const char* bus, void** device) {
  if (strcmp(bus, "0000:01:00.0") != 0) return 6; /* not found */
  *device = &card;
  return 0;
}
int nvmlDeviceGetMemoryInfo(void* device, Memory* memory) {
  if (device != &card) return 2;
  memory->total = 8ull << 30;
  memory->free = memory->total;
  memory->used = 0;
  return 0;
}
int nvmlDeviceGetName(void* device, char* out, unsigned length) {
  if (device != &card) return 2;
  snprintf(out, length, "%s", "NVIDIA GeForce RTX 4060");
  return 0;
}
