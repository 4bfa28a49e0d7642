/* A camera program's first use of the library: version, engine up, down. */
#include <stdio.h>
#include <vantrel_hdr.h>

int main(void) {
  const VersionInfo* v = VTR_HDR_GetVersion();
  HdrHandle* h = NULL;
  if (v == NULL || VTR_HDR_Init(&h, HDR_MODE_DEFAULT) != HDR_OK) return 1;
  printf("vantrel_hdr %d.%d.%d.%d (%s)\n", v->codebase, v->major, v->minor, v->build, v->version);
  return VTR_HDR_Uninit(&h) == HDR_OK ? 0 : 1;
}
