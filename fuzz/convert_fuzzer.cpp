// Conversion of arbitrary bytes: CConverter over a small dictionary must never crash, must give
// the same UTF-8 whatever the pieces it is fed in, and must keep every ASCII byte in its order.
// Input: one byte choosing the mode and the piece length, then the text (read as UTF-8, and as
// UTF-16 units for Convert).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "conversion/converter.h"
#include "storage/dictionary_builder.h"

namespace {

hanjadb::CDictionarySet* Dictionaries() {
  static std::vector<std::uint8_t>* image = [] {
    hanjadb::CDictionaryBuilder b;
    const char16_t* const pairs[][2] = {
        {u"대한민국", u"大韓民國"}, {u"국민", u"國民"}, {u"녀자", u"女子"}, {u"여자", u"女子"},
        {u"경로", u"敬老"},         {u"노", u"老"},     {u"로", u"老"},     {u"락", u"樂"},
        {u"음악", u"音樂"},         {u"한국", u"韓國"}, {u"률", u"率"},     {u"비율", u"比率"}};
    for (const auto& p : pairs) {
      b.Add(p[0], p[1]);
      b.Add(p[1], p[0]);
    }
    b.OrderReadingsForWordStart();
    return new std::vector<std::uint8_t>(b.Build());
  }();
  static hanjadb::CDictionarySet* set = [] {
    auto* s = new hanjadb::CDictionarySet;
    if (s->main.OpenImage(image->data(), static_cast<std::uint32_t>(image->size())) !=
        hanjadb::Result::kOk) {
      std::abort();
    }
    return s;
  }();
  return set;
}

std::string Feed(hanjadb::ConvertMode mode, std::string_view text, std::size_t piece) {
  hanjadb::CConverter converter(Dictionaries(), mode);
  std::string out;
  for (std::size_t at = 0; at < text.size(); at += piece) {
    converter.Feed(text.substr(at, piece), &out);
  }
  converter.Finish(&out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto mode = static_cast<hanjadb::ConvertMode>(data[0] % 3);
  const std::size_t piece = 1 + (data[0] >> 2);
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string whole = Feed(mode, text, text.size() + 1);
  if (Feed(mode, text, piece) != whole) std::abort();

  // Every ASCII byte of the input comes out, in order (conversion adds only Hangul, Hanja and
  // brackets; in the plain mode no brackets).
  if (mode == hanjadb::ConvertMode::kHangul) {
    std::string in, out;
    for (char c : text) {
      if (static_cast<unsigned char>(c) < 0x80) in += c;
    }
    for (char c : whole) {
      if (static_cast<unsigned char>(c) < 0x80) out += c;
    }
    if (in != out) std::abort();
  }

  std::u16string units(text.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(data[1 + 2 * i] | data[2 + 2 * i] << 8);
  }
  hanjadb::CConverter converter(Dictionaries(), mode);
  std::u16string out;
  converter.Convert(units, &out);
  return 0;
}
