/*
 * Writes straight to the standard error descriptor, bypassing stdio buffers.
 */
#include <unistd.h>

#include <cstring>

#include "platform/debug_output.h"
#include "platform/environment.h"

namespace hanjadb::platform {

void WriteDebugOutput(const char* text) {
  if (text == nullptr || Setting("HANJADB_DEBUG_OUTPUT") == nullptr) return;
  // Best effort: a failed or short write is dropped.
  ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
  (void)ignored;
}

}  // namespace hanjadb::platform
