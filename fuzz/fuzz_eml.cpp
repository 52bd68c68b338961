// The eml reader through the front door on arbitrary bytes.
#include "FuzzMail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzMailDocument("eml", data, size);
  return 0;
}
