#include "text.h"

#include "utf8cpp/utf8.h"

namespace hanjadb::tool {

bool ToUtf16(std::string_view utf8, std::u16string* out) {
  out->clear();
  if (!utf8::is_valid(utf8.begin(), utf8.end())) return false;
  utf8::utf8to16(utf8.begin(), utf8.end(), std::back_inserter(*out));
  return true;
}

std::string ToUtf8(std::u16string_view units) {
  std::u16string clean;
  clean.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char16_t u = units[i];
    bool high = u >= 0xD800 && u <= 0xDBFF;
    bool low = u >= 0xDC00 && u <= 0xDFFF;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      clean.push_back(u);
      clean.push_back(units[++i]);
    } else if (high || low) {
      clean.push_back(u'\uFFFD');
    } else {
      clean.push_back(u);
    }
  }
  std::string out;
  utf8::utf16to8(clean.begin(), clean.end(), std::back_inserter(out));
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
