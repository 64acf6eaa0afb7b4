// Conversion of UTF-16 text (dictionary words, path names) to UTF-8 (POSIX path names, messages).

#ifndef HANJADB_PLATFORM_UTF16_H_
#define HANJADB_PLATFORM_UTF16_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace hanjadb::platform {

// What a conversion does with a unit that is no valid UTF-16: a high surrogate not followed by a
// low one, or a low surrogate not preceded by a high one.
enum class Unpaired {
  kRefuse,   // the conversion fails
  kReplace,  // the unit becomes U+FFFD (the replacement character)
};

// Stores the UTF-8 form of units in *out, replacing what it held. Every pair of surrogates
// becomes one four-byte sequence; a zero unit becomes a zero byte. Returns false, with *out
// empty, only when units hold an unpaired surrogate and unpaired is kRefuse.
bool Utf16ToUtf8(std::u16string_view units, Unpaired unpaired, std::string* out);

// The most bytes the UTF-8 form of units UTF-16 units takes: 3 each (a pair of surrogates takes 4,
// an unpaired one becomes U+FFFD's 3).
constexpr std::size_t MaxUtf8Bytes(std::size_t units) { return 3 * units; }

// Writes the UTF-8 form of units at out, as Utf16ToUtf8 with kReplace does, and returns the end of
// what it wrote. out has room for MaxUtf8Bytes(units.size()) bytes.
char* WriteUtf8(std::u16string_view units, char* out);

// Stores the UTF-16 form of utf8 in *out, replacing what it held. Returns false, with *out
// empty, when utf8 is not valid UTF-8 (an overlong form, a surrogate, a cut sequence).
bool Utf8ToUtf16(std::string_view utf8, std::u16string* out);

}  // namespace hanjadb::platform

#endif  // HANJADB_PLATFORM_UTF16_H_
