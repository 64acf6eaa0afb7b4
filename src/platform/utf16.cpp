#include "platform/utf16.h"

#include <cstdint>
#include <iterator>

#include "utf8cpp/utf8.h"

namespace hanjadb::platform {

namespace {

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The code point that starts at units[*i], moving *i past it: a pair of surrogates gives one,
// an unpaired surrogate gives U+FFFD, or -1 when unpaired is kRefuse.
std::int32_t NextCodePoint(std::u16string_view units, std::size_t* i, Unpaired unpaired) {
  std::int32_t cp = units[*i];
  if (IsHighSurrogate(units[*i]) && *i + 1 < units.size() && IsLowSurrogate(units[*i + 1])) {
    cp = 0x10000 + ((cp - 0xD800) << 10) + (units[*i + 1] - 0xDC00);
    ++*i;
  } else if (IsHighSurrogate(units[*i]) || IsLowSurrogate(units[*i])) {
    cp = unpaired == Unpaired::kRefuse ? -1 : 0xFFFD;
  }
  ++*i;
  return cp;
}

}  // namespace

bool Utf16ToUtf8(std::u16string_view units, Unpaired unpaired, std::string* out) {
  out->clear();
  out->reserve(units.size());
  auto sink = std::back_inserter(*out);
  for (std::size_t i = 0; i < units.size();) {
    const std::int32_t cp = NextCodePoint(units, &i, unpaired);
    if (cp < 0) {
      out->clear();
      return false;
    }
    // cp is a scalar value here, which is all the unchecked encoder requires.
    sink = utf8::unchecked::append(static_cast<std::uint32_t>(cp), sink);
  }
  return true;
}

char* WriteUtf8(std::u16string_view units, char* out) {
  const char16_t* u = units.data();
  const char16_t* const end = u + units.size();
  while (u != end) {
    std::uint32_t cp = *u++;
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      if (IsHighSurrogate(static_cast<char16_t>(cp)) && u != end && IsLowSurrogate(*u)) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*u++ - 0xDC00u);
      } else {
        cp = 0xFFFD;
      }
    }
    out = utf8::unchecked::append(cp, out);
  }
  return out;
}

bool Utf8ToUtf16(std::string_view utf8, std::u16string* out) {
  out->clear();
  if (!utf8::is_valid(utf8.begin(), utf8.end())) return false;
  utf8::unchecked::utf8to16(utf8.begin(), utf8.end(), std::back_inserter(*out));
  return true;
}

}  // namespace hanjadb::platform
