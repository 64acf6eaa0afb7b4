// For hanja_backend_test: prints what the backend takes from its environment, so that the test
// can run this program setuid (the kernel then sets AT_SECURE) and see that nothing is taken.
//
//   secure_execution_probe MAIN_CANDIDATE
//
// prints one line each: secure=0|1, main=..., user=..., words=..., learn=0|1, real=... (the
// library that HANJADB_REAL_LIBHANGUL names, or "(unset)").

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hanja_backend/hanja_backend.h"
#include "platform/environment.h"

int main(int argc, char** argv) {
  std::vector<std::string> candidates;
  if (argc > 1) candidates.push_back(argv[1]);
  hanjadb::HanjaBackendOptions o = hanjadb::HanjaBackendOptions::FromEnvironment(candidates);
  const char* real = hanjadb::platform::Setting("HANJADB_REAL_LIBHANGUL");
  std::printf("secure=%d\nmain=%s\nuser=%s\nwords=%s\nlearn=%d\nreal=%s\n",
              hanjadb::platform::SecureExecution() ? 1 : 0, o.mainPath.c_str(),
              o.userPath.c_str(), o.wordListPath.c_str(), o.learn ? 1 : 0,
              real != nullptr ? real : "(unset)");
  // Ended without the exit handlers: a leak checker's (in the sanitizer builds) cannot inspect a
  // setuid process and would fail it.
  std::fflush(stdout);
  std::_Exit(0);
}
