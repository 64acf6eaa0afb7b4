/*
 * Converts text between UTF-8 and UTF-16 and paths to and from both. Going through std::u8string
 * makes the library take path bytes as UTF-8, not in the system's narrow encoding.
 */
#include "text.h"

#include "platform/utf16.h"
#include "utf8cpp/utf8.h"

namespace hanjadb::tool {

bool ToUtf16(std::string_view utf8, std::u16string* out) {
  return platform::Utf8ToUtf16(utf8, out);
}

std::string ToUtf8(std::u16string_view units) {
  std::string out;
  platform::Utf16ToUtf8(units, platform::Unpaired::kReplace, &out);
  return out;
}

std::filesystem::path PathFromUtf8(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

std::string PathText(const std::filesystem::path& path) {
  std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

std::u16string ApiPath(const std::filesystem::path& path) { return path.u16string(); }

}  // namespace hanjadb::tool
