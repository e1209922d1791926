// Fuzz target of Evlarch's preferences reader newPreference and its lookups:
// arbitrary file bytes (binary, CR line ends, lines far beyond a piece, tag
// lines without a value, more than ten tags, classes within classes), any
// class name and tag name. It must not crash or touch memory outside its
// buffers (the string lookup writes into a heap block of exactly 251 bytes),
// and what it keeps must hold the reader's invariants: one to ten entries,
// each a terminated name and value of 1 to 250 characters without a blank,
// tab or line feed; a lookup finds the first entry of that name; the number
// lookup reads the value as strtol with base 0, clamped to 32 bits.
//
// Input (FuzzedDataProvider): class name and tag name from the front, each
// ended by "\" and another byte ("\\" stands for "\"); then the two bytes of
// ConsumeFileBytes; the rest is the file.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "EvlarchLimits.h"
#include "FuzzScratch.h"
#include "pref.h"

namespace {

constexpr size_t kMaxNameChars = 300;

[[noreturn]] void Fail(const char* what, int entry) {
  std::fprintf(stderr, "newPreference: %s (entry %d)\n", what, entry);
  std::abort();
}

void CheckText(const char* text, int entry) {
  const void* end = std::memchr(text, '\0', evlarch::kPrefTextChars + 1);
  if (end == nullptr) Fail("text not terminated within 251 bytes", entry);
  if (text[0] == '\0') Fail("empty text stored", entry);
  if (std::strpbrk(text, " \t\n") != nullptr) Fail("separator inside a text", entry);
}

int Expected(const char* value) {
  errno = 0;
  const long number = std::strtol(value, nullptr, 0);
  if (number > INT_MAX) return INT_MAX;
  if (number < INT_MIN) return INT_MIN;
  return static_cast<int>(number);
}

void CheckLookups(const Preference* pref, const std::string& tag) {
  const PreferenceEntry* first = nullptr;
  for (int i = 0; i < pref->count && first == nullptr; ++i) {
    if (tag == pref->entries[i].name) first = &pref->entries[i];
  }
  if (findPreferenceTag(pref, tag.c_str()) != (first == nullptr ? nullptr : first->value)) {
    Fail("lookup did not find the first entry of the tag", -1);
  }
  std::unique_ptr<char[]> dest(new char[evlarch::kPrefTextChars + 1]);
  const int found = getTagStringValue(pref, tag.c_str(), dest.get());
  if (found != (first != nullptr ? 1 : 0)) Fail("string lookup result", -1);
  if (found == 1 && std::strcmp(dest.get(), first->value) != 0) Fail("string lookup copied another text", -1);
  int number = 12345;
  if (getTagNumericalValue(pref, tag.c_str(), &number) != found) Fail("number lookup result", -1);
  if (found == 1 && number != Expected(first->value)) Fail("number lookup value", -1);
  if (found == 0 && number != 12345) Fail("number lookup changed its destination", -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // The reader and the lookups see each name up to its first zero byte.
  const std::string className = in.ConsumeRandomLengthString(kMaxNameChars).c_str();
  const std::string tag = in.ConsumeRandomLengthString(kMaxNameChars).c_str();
  const std::string path = fuzzscratch::Path("Evlarch.conf");
  fuzzscratch::WriteFile(path, fuzzscratch::ConsumeFileBytes(in));

  Preference* pref = newPreference(path.c_str(), className.c_str());
  if (pref == nullptr) return 0;
  if (pref->count < 1 || pref->count > evlarch::kPrefMaxTags) Fail("entry count out of range", pref->count);
  for (int i = 0; i < pref->count; ++i) {
    CheckText(pref->entries[i].name, i);
    CheckText(pref->entries[i].value, i);
  }
  CheckLookups(pref, tag);
  CheckLookups(pref, pref->entries[pref->count - 1].name);
  desposePreference(pref);
  return 0;
}
