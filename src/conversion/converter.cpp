#include "conversion/converter.h"

#include <algorithm>

#include "platform/utf16.h"
#include "text/han_characters.h"
#include "text/initial_sound_rule.h"

namespace hanjadb {

namespace {

// The number of code points in units (a surrogate pair counts once).
std::size_t Characters(std::u16string_view units) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (!(units[i] >= 0xDC00 && units[i] <= 0xDFFF && i > 0 && units[i - 1] >= 0xD800 &&
          units[i - 1] <= 0xDBFF)) {
      ++n;
    }
  }
  return n;
}

// The length of the UTF-8 sequence that starts with byte b, 0 for a byte that starts none.
std::size_t SequenceLength(unsigned char b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// Decodes the sequence of n bytes at s (n from SequenceLength); 0xFFFFFFFF when it is not valid
// UTF-8 (a bad continuation byte, an overlong form, a surrogate, beyond U+10FFFF).
char32_t Decode(const unsigned char* s, std::size_t n) {
  constexpr char32_t kInvalid = 0xFFFFFFFF;
  if (n == 1) return s[0];
  for (std::size_t i = 1; i < n; ++i) {
    if ((s[i] & 0xC0) != 0x80) return kInvalid;
  }
  char32_t c;
  if (n == 2) return (s[0] & 0x1Fu) << 6 | (s[1] & 0x3Fu);
  if (n == 3) {
    c = (s[0] & 0x0Fu) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu);
    return c < 0x800 || (c >= 0xD800 && c <= 0xDFFF) ? kInvalid : c;
  }
  c = (s[0] & 0x07u) << 18 | (s[1] & 0x3Fu) << 12 | (s[2] & 0x3Fu) << 6 | (s[3] & 0x3Fu);
  return c < 0x10000 || c > 0x10FFFF ? kInvalid : c;
}

}  // namespace

std::u16string CConverter::Reading(const FoundList& found, std::size_t characters, bool wordStart,
                                   char16_t previous) const {
  if (found.list == nullptr) return {};
  std::u16string_view list(found.list);
  const std::size_t n = found.form.size();
  std::u16string_view first;
  for (std::size_t at = 0; at + n <= list.size(); at += n) {
    std::u16string_view value = list.substr(at, n);
    if (Characters(value) == characters && text::IsReading(value)) {
      first = value;
      break;
    }
  }
  if (first.empty()) return {};
  if (found.fromUser) return std::u16string(first);
  if (wordStart) return text::ApplyInitialSoundRule(first);
  // Inside a word: the reading whose word-start form the list gives first, when it has one.
  std::u16string reading(first);
  for (std::size_t at = 0; at + n <= list.size(); at += n) {
    std::u16string_view value = list.substr(at, n);
    if (value != first && text::IsReading(value) && Characters(value) == characters &&
        text::ApplyInitialSoundRule(value) == first) {
      reading.assign(value);
      break;
    }
  }
  reading[0] = text::ContinuedSyllable(previous, reading[0]);
  return reading;
}

void CConverter::FlushGroup(std::u16string* out) {
  if (groupOriginal_.empty()) return;
  switch (mode_) {
    case ConvertMode::kHangul:
      out->append(groupReading_);
      break;
    case ConvertMode::kHangulHanja:
      out->append(groupReading_).append(u"(").append(groupOriginal_).append(u")");
      break;
    case ConvertMode::kHanjaHangul:
      out->append(groupOriginal_).append(u"(").append(groupReading_).append(u")");
      break;
  }
  groupOriginal_.clear();
  groupReading_.clear();
}

void CConverter::ConvertRun(std::u16string_view run, bool continued, std::u16string* out) {
  char16_t previous = 0;  // the last syllable read in this run
  std::size_t at = 0;
  FoundList found;
  while (at < run.size()) {
    const bool runStart = at == 0 && !continued;
    std::u16string reading;
    std::size_t length = 0;
    for (std::size_t n = std::min<std::size_t>(kMaxKeyUnits, run.size() - at); n > 0; --n) {
      // Never half a surrogate pair.
      if (at + n < run.size() && run[at + n] >= 0xDC00 && run[at + n] <= 0xDFFF) continue;
      std::u16string_view key = run.substr(at, n);
      if (!lookup_.Find(key, &found)) continue;
      std::size_t characters = Characters(key);
      reading = Reading(found, characters, runStart || characters > 1, previous);
      if (!reading.empty()) {
        length = n;
        ++counts_.words;
        break;
      }
    }
    if (length == 0) {
      std::size_t units = 1;
      char32_t c = text::CodePointAt(run, at, &units);
      length = units;
      char16_t syllable = text::HangulReading(text::CanonicalForm(c));
      if (syllable != 0) {
        reading.assign(1, runStart ? text::ApplyInitialSoundRule(std::u16string(1, syllable))[0]
                                   : text::ContinuedSyllable(previous, syllable));
        ++counts_.characters;
      } else {
        // Left as it is, between the groups before and after it.
        FlushGroup(out);
        out->append(run.substr(at, length));
        ++counts_.unconverted;
        previous = 0;
        at += length;
        continue;
      }
    }
    groupOriginal_.append(run.substr(at, length));
    groupReading_.append(reading);
    previous = reading.back();
    at += length;
  }
  FlushGroup(out);
}

void CConverter::Convert(std::u16string_view text, std::u16string* out) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i;
    std::size_t units = 1;
    while (i < text.size() && !text::IsHanCharacter(text::CodePointAt(text, i, &units))) {
      i += units;
    }
    out->append(text.substr(start, i - start));
    start = i;
    bool continued = false;
    while (i < text.size() && text::IsHanCharacter(text::CodePointAt(text, i, &units))) {
      i += units;
      if (i - start >= kMaxRunUnits) {
        ConvertRun(text.substr(start, i - start), continued, out);
        continued = true;
        start = i;
      }
    }
    if (i > start) ConvertRun(text.substr(start, i - start), continued, out);
  }
}

void CConverter::FlushRun(std::string* out) {
  if (!run_.empty()) {
    converted_.clear();
    ConvertRun(run_, runContinued_, &converted_);
    platform::Utf16ToUtf8(converted_, platform::Unpaired::kReplace, &encoded_);
    out->append(encoded_);
    run_.clear();
  }
  runContinued_ = false;
}

void CConverter::Feed(std::string_view bytes, std::string* out) {
  if (pendingBytes_.empty()) {
    Process(bytes, out);
    return;
  }
  // A character cut at the end of the last piece continues in this one.
  joined_.assign(pendingBytes_).append(bytes);
  pendingBytes_.clear();
  Process(joined_, out);
}

void CConverter::Process(std::string_view piece, std::string* out) {
  const auto* s = reinterpret_cast<const unsigned char*>(piece.data());
  std::size_t i = 0;
  std::size_t copyFrom = 0;  // start of the bytes to copy unchanged
  while (i < piece.size()) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = SequenceLength(s[i]);
    if (n == 0) {
      ++i;  // no valid UTF-8: copied as it is
      continue;
    }
    if (i + n > piece.size()) {
      bool prefix = true;
      for (std::size_t k = i + 1; k < piece.size(); ++k) prefix = prefix && (s[k] & 0xC0) == 0x80;
      if (prefix) break;  // cut at the end: waits for the next piece
      ++i;
      continue;
    }
    char32_t c = Decode(s + i, n);
    if (c == 0xFFFFFFFF) {
      ++i;
      continue;
    }
    if (!text::IsHanCharacter(c)) {
      i += n;
      continue;
    }
    if (i > copyFrom) {
      // Something else came between: the waiting run ends before it.
      FlushRun(out);
      out->append(piece.substr(copyFrom, i - copyFrom));
    }
    text::AppendCodePoint(c, &run_);
    if (run_.size() >= kMaxRunUnits) {
      FlushRun(out);
      runContinued_ = true;
    }
    i += n;
    copyFrom = i;
  }
  if (i > copyFrom) {
    FlushRun(out);
    out->append(piece.substr(copyFrom, i - copyFrom));
  }
  pendingBytes_.assign(piece.substr(i));
}

void CConverter::Finish(std::string* out) {
  FlushRun(out);
  out->append(pendingBytes_);  // cut at the end of the input: unchanged
  pendingBytes_.clear();
}

}  // namespace hanjadb
