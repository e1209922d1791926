// Evlarch: the preferences file of classes and tags. Loads the tags of one
// class into a Preference, answers lookups as text or number, and writes a
// whole new file. Self-contained: no diagnostics, plain stdio.
#ifndef EVLARCH_PREF_H
#define EVLARCH_PREF_H

#include "EvlarchLimits.h"

struct PreferenceEntry {
  char name[evlarch::kPrefTextChars + 1];
  char value[evlarch::kPrefTextChars + 1];
};

struct Preference {
  int count;  // entries used, 0 to kPrefMaxTags
  PreferenceEntry entries[evlarch::kPrefMaxTags];
};

// The tags of className in the file at path, or nullptr when the file cannot
// be opened or is not a regular file, the class is missing, memory is short
// or the class has no valid tag line. A line is judged by its first 255
// characters; the rest of a longer line is passed over. The caller releases
// the result with desposePreference.
Preference* newPreference(const char* path, const char* className);
void desposePreference(Preference* pref);  // nullptr accepted

// The value of the first entry named tag, or nullptr.
const char* findPreferenceTag(const Preference* pref, const char* tag);
// 1 after copying the value into dest (room for 250 characters and the
// terminator), 0 when the tag is absent.
int getTagStringValue(const Preference* pref, const char* tag, char* dest);
// 1 after storing the value as strtol with base 0 reads it, clamped to a
// 32-bit signed integer (a text without digits gives 0), 0 when absent.
int getTagNumericalValue(const Preference* pref, const char* tag, int* dest);

// Creates or truncates path and writes text. 0; 106 when the file cannot be
// created (or is a FIFO that nothing reads); 110 when not all of the text
// reached the file.
int makePreference(const char* path, const char* text);

enum : int {
  kErrPrefCreate = 106,
  kErrPrefWrite = 110,
};

#endif
