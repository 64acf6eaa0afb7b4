// The platform's debug output channel.

#ifndef HANJADB_PLATFORM_DEBUG_OUTPUT_H_
#define HANJADB_PLATFORM_DEBUG_OUTPUT_H_

namespace hanjadb::platform {

// Writes the zero-terminated 8-bit text to the debug output: OutputDebugStringA on Windows; on
// other systems standard error, but only when the environment variable HANJADB_DEBUG_OUTPUT is
// set (a library must not write to a host's terminal uninvited).
void WriteDebugOutput(const char* text);

}  // namespace hanjadb::platform

#endif  // HANJADB_PLATFORM_DEBUG_OUTPUT_H_
