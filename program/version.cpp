// The version texts, from the header the build writes (version_info.cmake).
#include "program/version.h"

#include "velmora_version_info.h"

namespace program {

const char* Version() { return VELMORA_VERSION; }
const char* Commit() { return VELMORA_COMMIT; }

}  // namespace program
