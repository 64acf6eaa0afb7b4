/*
 * Keeps one line on standard error up to date by returning to its start and writing over it.
 * percent_ remembers the last value drawn; while it is -1 the destructor has nothing to clear.
 */
#include "progress.h"

#include <cstdio>

#include "platform/process.h"

namespace hanjadb::tool {

CProgress::CProgress(std::string what) : what_(std::move(what)), shown_(platform::StderrIsTerminal()) {}

CProgress::~CProgress() {
  if (shown_ && percent_ >= 0) std::fprintf(stderr, "\r\033[K");
}

void CProgress::Update(double share) {
  if (!shown_) return;
  int percent = static_cast<int>(share * 100);
  if (percent > 100) percent = 100;
  if (percent == percent_) return;
  percent_ = percent;
  std::fprintf(stderr, "\r%s: %d%%", what_.c_str(), percent);
  std::fflush(stderr);
}

void CProgress::Busy() {
  if (!shown_) return;
  // Makes the destructor clear the line.
  percent_ = 0;
  std::fprintf(stderr, "\r%s...", what_.c_str());
  std::fflush(stderr);
}

}  // namespace hanjadb::tool
