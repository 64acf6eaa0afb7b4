// POSIX part of the settings: secure_getenv and the kernel's AT_SECURE (getauxval) with glibc;
// elsewhere, a process whose effective ids differ from its real ones counts as privileged.

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#ifdef __GLIBC__
#include <sys/auxv.h>
#endif

#include "platform/environment.h"

namespace hanjadb::platform {

namespace {
std::atomic<bool> simulated{false};
}  // namespace

bool SecureExecution() {
  if (simulated.load()) return true;
#ifdef __GLIBC__
  return getauxval(AT_SECURE) != 0;
#else
  return getuid() != geteuid() || getgid() != getegid();
#endif
}

const char* Setting(const char* name) {
  if (simulated.load()) return nullptr;
#ifdef __GLIBC__
  return secure_getenv(name);
#else
  return SecureExecution() ? nullptr : std::getenv(name);
#endif
}

void SimulateSecureExecutionForTesting(bool on) { simulated.store(on); }

}  // namespace hanjadb::platform
