// Service configuration library. Results cross the C boundary as JSON text
// that the caller releases with tessarin_free.
#include <cstdlib>
#include <cstring>

#define TESSARIN_API extern "C" __attribute__((visibility("default")))

TESSARIN_API const char* tessarin_version() { return "1"; }

TESSARIN_API void tessarin_free(char* text) { std::free(text); }
