// Conversion throughput: CConverter over a text in memory, and the bound its dictionary look-ups
// set. bench/convert_bench.sh runs it beside `hanjadb convert` and the npm hanja package.
//
//   hanjadb_convert_bench --main MAIN.dic --text TEXT
//
// Prints the text's size, the conversion's time and MB/s (one pass, 64 KiB pieces, output
// discarded), the look-ups it made, the mean time of a look-up of the keys a conversion asks
// (every key of 1 to 15 units that starts at a Han character of the text's first 4 MB, the
// hits and misses a longest match tries), and the look-up limit: the MB/s of a conversion
// that did nothing but its look-ups.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "conversion/converter.h"
#include "dictionary_set/dictionary_set.h"
#include "platform/utf16.h"
#include "text/han_characters.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string mainPath;
  std::string textPath;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--main") == 0) mainPath = argv[i + 1];
    if (std::strcmp(argv[i], "--text") == 0) textPath = argv[i + 1];
  }
  if (mainPath.empty() || textPath.empty()) {
    std::fprintf(stderr, "usage: %s --main MAIN.dic --text TEXT\n", argv[0]);
    return 2;
  }
  std::ifstream in(textPath, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string path16;
  hanjadb::platform::Utf8ToUtf16(mainPath, &path16);
  hanjadb::CDictionarySet set;
  set.main.options = hanjadb::EnvironmentOpenOptions();
  if (text.empty() || set.main.Open(path16.c_str(), 0) != hanjadb::Result::kOk) {
    std::fprintf(stderr, "cannot read %s or open %s\n", textPath.c_str(), mainPath.c_str());
    return 2;
  }

  // The conversion, in the pieces the tool reads.
  hanjadb::CConverter converter(&set, hanjadb::ConvertMode::kHangul);
  std::string out;
  std::size_t written = 0;
  constexpr std::size_t kPiece = std::size_t{1} << 16;
  Clock::time_point start = Clock::now();
  for (std::size_t at = 0; at < text.size(); at += kPiece) {
    out.clear();
    converter.Feed(std::string_view(text).substr(at, kPiece), &out);
    written += out.size();
  }
  out.clear();
  converter.Finish(&out);
  written += out.size();
  double convertSeconds = Seconds(start);
  const double megabytes = static_cast<double>(text.size()) / 1e6;

  // The keys a longest match asks, from the first 4 MB.
  std::u16string units;
  std::size_t cut = text.rfind('\n', 4'000'000);  // whole lines: whole characters
  hanjadb::platform::Utf8ToUtf16(
      std::string_view(text).substr(0, cut == std::string::npos ? 0 : cut), &units);
  std::vector<std::u16string> keys;
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::size_t n = 0;
    while (i + n < units.size() && n < 15 && hanjadb::text::IsHanCharacter(units[i + n])) ++n;
    for (std::size_t k = 1; k <= n; ++k) keys.push_back(units.substr(i, k));
  }
  std::uint64_t asked = 0;
  std::size_t found = 0;
  start = Clock::now();
  while (asked < converter.lookups() && !keys.empty()) {
    for (const std::u16string& k : keys) {
      if (set.GetCandidates(k.c_str(), 0) != nullptr) ++found;
      if (++asked == converter.lookups()) break;
    }
  }
  double lookupSeconds = Seconds(start);
  double perLookup = asked == 0 ? 0 : lookupSeconds / static_cast<double>(asked);

  const hanjadb::CConverter::Counts& c = converter.counts();
  std::printf("text:                %.1f MB (%zu bytes), %zu bytes written\n", megabytes,
              text.size(), written);
  std::printf("conversion:          %.3f s, %.1f MB/s\n", convertSeconds,
              megabytes / convertSeconds);
  std::printf("read:                %llu words, %llu characters by their own reading, %llu left\n",
              static_cast<unsigned long long>(c.words),
              static_cast<unsigned long long>(c.characters),
              static_cast<unsigned long long>(c.unconverted));
  std::printf("look-ups:            %llu (%.0f per MB)\n",
              static_cast<unsigned long long>(converter.lookups()),
              static_cast<double>(converter.lookups()) / megabytes);
  std::printf("one look-up:         %.3f us (%zu keys of the text, %.0f%% found)\n",
              perLookup * 1e6, keys.size(),
              asked == 0 ? 0.0 : 100.0 * static_cast<double>(found) / static_cast<double>(asked));
  std::printf("look-up limit:       %.1f MB/s (the look-ups alone); conversion at %.2f of it\n",
              megabytes / (perLookup * static_cast<double>(converter.lookups())),
              perLookup * static_cast<double>(converter.lookups()) / convertSeconds);
  set.CloseAll();
  return 0;
}
