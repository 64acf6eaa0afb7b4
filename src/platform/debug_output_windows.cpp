/*
 * Hands text to the Windows debugger channel; null text is ignored.
 */
#include <windows.h>

#include "platform/debug_output.h"

namespace hanjadb::platform {

void WriteDebugOutput(const char* text) {
  if (text != nullptr) OutputDebugStringA(text);
}

}  // namespace hanjadb::platform
