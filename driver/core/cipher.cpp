// The record cipher of enciphered tables (see joins.h): not built yet, the
// image is left as it is.
#include "joins.h"

namespace vcdx::join {

void record_decipher(WA*, unsigned char*) {}
void record_encipher(WA*, unsigned char*) {}

}  // namespace vcdx::join
