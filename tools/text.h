// Text and path conversions of the tool: UTF-8 at its edges (arguments, files, output), UTF-16 in
// the dictionaries.

#ifndef HANJADB_TOOLS_TEXT_H_
#define HANJADB_TOOLS_TEXT_H_

#include <filesystem>
#include <string>
#include <string_view>

namespace hanjadb::tool {

// The UTF-16 form of utf8. Returns false, leaving *out unspecified, when utf8 is not valid UTF-8.
bool ToUtf16(std::string_view utf8, std::u16string* out);

// The UTF-8 form of units; a unit that is no valid UTF-16 (an unpaired surrogate) becomes U+FFFD.
std::string ToUtf8(std::u16string_view units);

// The path named by the UTF-8 text s (on Windows too).
std::filesystem::path PathFromUtf8(const std::string& s);

// The UTF-8 text of path, for messages.
std::string PathText(const std::filesystem::path& path);

// The zero-terminated UTF-16 path the dictionary code takes (use .c_str()).
std::u16string ApiPath(const std::filesystem::path& path);

}  // namespace hanjadb::tool

#endif  // HANJADB_TOOLS_TEXT_H_
