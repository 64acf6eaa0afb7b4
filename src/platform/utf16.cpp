#include "platform/utf16.h"

#include <cstdint>
#include <iterator>

#include "utf8cpp/utf8.h"

namespace hanjadb::platform {

namespace {

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

bool Utf16ToUtf8(std::u16string_view units, Unpaired unpaired, std::string* out) {
  out->clear();
  out->reserve(units.size());
  auto sink = std::back_inserter(*out);
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t cp = units[i];
    if (IsHighSurrogate(units[i]) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
      ++i;
    } else if (IsHighSurrogate(units[i]) || IsLowSurrogate(units[i])) {
      if (unpaired == Unpaired::kRefuse) {
        out->clear();
        return false;
      }
      cp = 0xFFFD;
    }
    // cp is a scalar value here, which is all the unchecked encoder requires.
    sink = utf8::unchecked::append(cp, sink);
  }
  return true;
}

bool Utf8ToUtf16(std::string_view utf8, std::u16string* out) {
  out->clear();
  if (!utf8::is_valid(utf8.begin(), utf8.end())) return false;
  utf8::unchecked::utf8to16(utf8.begin(), utf8.end(), std::back_inserter(*out));
  return true;
}

}  // namespace hanjadb::platform
