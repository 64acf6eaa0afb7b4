// Progress of long work (reading, laying out and writing files, importing, checking), shown on standard error only when
// it is a terminal.

#ifndef HANJADB_TOOLS_PROGRESS_H_
#define HANJADB_TOOLS_PROGRESS_H_

#include <string>

namespace hanjadb::tool {

class CProgress {
 public:
  // what names the work ("reading hanja.txt").
  explicit CProgress(std::string what);
  CProgress(const CProgress&) = delete;
  CProgress& operator=(const CProgress&) = delete;
  ~CProgress();  // clears the line

  // share: 0 to 1. Redraws only when the whole percentage changed.
  void Update(double share);

  // Shows "what..." for work whose share done is not known.
  void Busy();

 private:
  std::string what_;
  bool shown_;
  int percent_ = -1;
};

}  // namespace hanjadb::tool

#endif  // HANJADB_TOOLS_PROGRESS_H_
