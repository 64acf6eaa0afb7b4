// Writes the seed corpora of the fuzz targets: small dictionaries of the shapes the tests use
// (empty, a few keys, lists over several blocks, keys sharing a record chain, empty groups),
// framed as each target reads its input.
//
// Usage: make_seeds OUTPUT_DIR

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "storage/dictionary.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& p, const Bytes& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A dictionary file built with the storage layer, as bytes.
template <typename Fill>
Bytes Build(const fs::path& dir, Fill fill) {
  fs::path p = dir / "seed.tmp";
  hanjadb::CDictionary d;
  d.Create(p.u16string().c_str());
  fill(d);
  d.Close();
  Bytes bytes = ReadAll(p);
  fs::remove(p);
  return bytes;
}

// The open target's framing: k, then the main file (k * 64 bytes), then the user file.
Bytes Frame(const Bytes& main, const Bytes& user) {
  Bytes input{static_cast<std::uint8_t>((main.size() + 63) / 64)};
  Bytes padded = main;
  padded.resize(input[0] * 64u, 0);
  input.insert(input.end(), padded.begin(), padded.end());
  input.insert(input.end(), user.begin(), user.end());
  for (char16_t u : std::u16string(u"가나漢字")) {
    input.push_back(static_cast<std::uint8_t>(u));
    input.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  fs::path out = argv[1];
  fs::create_directories(out / "open");
  fs::create_directories(out / "ops");

  Bytes empty = Build(out, [](hanjadb::CDictionary&) {});
  Bytes small = Build(out, [](hanjadb::CDictionary& d) {
    d.AddEntry(u"가나", u"漢字");
    d.AddEntry(u"漢字", u"가나");
    d.AddEntry(u"a", u"b");
    d.AddEntry(u"ab", u"cd");
    d.AddEntry(u"ab", u"ef");
  });
  Bytes longList = Build(out, [](hanjadb::CDictionary& d) {
    for (char16_t u = 0x4E00; u < 0x4E00 + 90; ++u) {
      char16_t v[2] = {u, 0};
      d.AddEntryAtEnd(u"a", v);
    }
    d.AddEntry(u"b", u"c");
    d.RemoveEntry(u"a", u"\u4E05");
  });
  Bytes emptyGroup = Build(out, [](hanjadb::CDictionary& d) {
    d.AddEntry(u"가나", u"漢字");
    d.RemoveEntry(u"가나", u"漢字");
    d.AddEntry(u"漢字", u"가나");
  });

  int n = 0;
  for (const Bytes& main : {empty, small, longList, emptyGroup}) {
    for (const Bytes& user : {empty, small, emptyGroup}) {
      WriteAll(out / "open" / ("seed" + std::to_string(n++)), Frame(main, user));
    }
  }
  // The ops target: byte 0 picks the starting user file, then (op, arg) pairs; op & 7 is the
  // operation, op >> 4 the word and arg & 15 the counterpart from its pool (see ops_fuzzer.cpp).
  const Bytes ops[] = {
      // add, add at, delete and reorder on words with long, short and no main lists
      {0, 0x00, 0x01, 0x11, 0x02, 0x01, 0x00, 0x10, 0x01, 0x03, 0x00, 0x00, 0x01},
      {1, 0x50, 0x06, 0x51, 0x06, 0x53, 0x01, 0x52, 0x06, 0x54, 0x00, 0x55, 0x01},
      // made-up counterparts: lists over several blocks, chains of colliding words
      {2, 0x76, 0x1F, 0x86, 0x3F, 0x96, 0x1F, 0x73, 0x41, 0x77, 0x10, 0x74, 0x00},
      {0, 0x06, 0x1F, 0x06, 0x3F, 0x01, 0x05, 0x03, 0x03, 0x07, 0x2F, 0x05, 0x00},
      // colliding two-unit words with each other, then create and reopen
      {2, 0x70, 0x08, 0x80, 0x09, 0x90, 0x0A, 0xA1, 0x07, 0xB2, 0x0C, 0x05, 0x08, 0x70, 0x0B}};
  n = 0;
  for (const Bytes& o : ops) WriteAll(out / "ops" / ("seed" + std::to_string(n++)), o);
  return 0;
}
