// Windows part of the settings: the C runtime's environment. Windows starts no program with
// more rights than its starter's (there is no setuid), so there is no secure execution to tell.

#include <atomic>
#include <cstdlib>

#include "platform/environment.h"

namespace hanjadb::platform {

namespace {
std::atomic<bool> simulated{false};
}  // namespace

bool SecureExecution() { return simulated.load(); }

const char* Setting(const char* name) { return simulated.load() ? nullptr : std::getenv(name); }

void SimulateSecureExecutionForTesting(bool on) { simulated.store(on); }

}  // namespace hanjadb::platform
