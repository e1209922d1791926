// selview's listing of archive images: the ring unrolled oldest first, damaged
// slots and headers reported with the rest still listed, the time window,
// the command line and the two output forms.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ArchiveImage.h"
#include "OutputFormat.h"
#include "Selview.h"

namespace {

using selviewtest::ArchiveImage;
using selviewtest::Counter;
using selviewtest::RecordWithId;
using selviewtest::SlotLine;

// What one call of ListArchive gave: its status, both output texts, and the slot numbers picked
// out of the listing so that tests can compare the order alone.
struct Listed {
  int status;
  std::vector<std::string> slots;  // the slot field of each line, in order
  std::string out, err;
};

// Lists an image held in memory. The options are taken by value so that the path can be set here;
// it is the name that the expected messages carry, as in "selview: ipmi_sel.log: ...".
Listed List(const std::string& image, selview::Options options = selview::Options()) {
  options.path = "ipmi_sel.log";
  Listed l;
  l.status = selview::ListArchive(image, options, &l.out, &l.err);
  size_t pos = 0;
  // Works for both output forms, slot=0000 and "slot":"0000". It relies on the lower-case word
  // "slot" standing nowhere else in the output; a field value that held it would add a false
  // entry.
  while ((pos = l.out.find("slot", pos)) != std::string::npos) {
    // Searching from pos + 4 skips the word itself and then whatever punctuation stands before the
    // number.
    const size_t start = l.out.find_first_of("0123456789ABCDEF", pos + 4);
    l.slots.push_back(l.out.substr(start, 4));
    // Moves past the word just found; without this the next search would find it again and the
    // loop would never end.
    pos = start;
  }
  return l;
}

// Writes slot numbers the way the listing prints them, four upper-case hex digits: 10239 becomes
// "27FF".
std::vector<std::string> SlotNames(std::vector<unsigned> numbers) {
  std::vector<std::string> names;
  for (unsigned n : numbers) {
    char text[8];
    snprintf(text, sizeof text, "%04X", n);
    names.push_back(text);
  }
  return names;
}

// For ArchiveImage: gives each record its slot number as record ID.
unsigned Same(unsigned k) { return k; }

// The header's counter is the slot to be written next. In a full ring of 10240 slots that slot
// holds the oldest record, so the listing starts there and ends one slot before it.
TEST(Listing, RingUnrolledOldestFirst) {
  struct Case {
    const char* what;
    std::string image;
    std::vector<unsigned> expected;  // first and last slots listed, count
    size_t count;
  };
  // In the second row slot 2 is written but the counter still says 2, as when the archiver is
  // stopped between the two writes; the file isn't full, so slot 2 is simply the newest record. In
  // a full ring, counter 5 gives 5 to 27FF and then 0 to 4, while counter 27FFh gives slot 27FF
  // first and then 0 to 27FE.
  const Case kCases[] = {
      {"not wrapped", ArchiveImage(Counter(3), 3, Same), {0, 2}, 3},
      {"a line written before its counter", ArchiveImage(Counter(2), 3, Same), {0, 2}, 3},
      {"wrapped", ArchiveImage(Counter(5), 10240, Same), {5, 4}, 10240},
      {"wrapped with the counter at 0", ArchiveImage(Counter(0), 10240, Same), {0, 0x27FF}, 10240},
      {"wrapped with the counter at the last slot", ArchiveImage(Counter(0x27FF), 10240, Same), {0x27FF, 0x27FE},
       10240},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const Listed l = List(c.image);
    EXPECT_EQ(l.status, selview::kStatusListed) << l.err;
    EXPECT_EQ(l.err, "");
    // Must be an ASSERT: front() and back() below are undefined on an empty vector.
    ASSERT_EQ(l.slots.size(), c.count);
    EXPECT_EQ(l.slots.front(), SlotNames({c.expected[0]})[0]);
    EXPECT_EQ(l.slots.back(), SlotNames({c.expected[1]})[0]);
  }
}

// Damage is one line on standard error naming the slot; the other records
// are listed in their order and the status says something was wrong.
TEST(Listing, DamagedSlotsAreReportedAndSkipped) {
  const std::string good = ArchiveImage(Counter(4), 4, Same);
  const size_t slot1 = 6 + 39, slot2 = 6 + 2 * 39;
  struct Case {
    const char* what;
    std::string image;
    std::vector<unsigned> listed;
    std::string err;
  };
  std::string garbage = good, mislabelled = good, noLineEnd = good;
  // Three characters for three, within the record digits. The edits inside the image keep its
  // length, so the later slots stay at their places and only one slot is damaged.
  garbage.replace(slot1 + 10, 3, "x#\x01");
  mislabelled.replace(slot2, 4, "0007");
  // 5 label bytes and 32 digits come before it, so offset 37 is the carriage return of slot 1.
  noLineEnd[slot1 + 37] = ' ';
  // A slot is known by its place in the file, not by its label: the line labelled 0007 is reported
  // as slot 0002. Cutting 20 bytes off the end leaves 19 of the last line's 39.
  const Case kCases[] = {
      {"garbage in a middle slot", garbage, {0, 2, 3}, "selview: slot 0001 damaged: not hexadecimal record bytes\n"},
      {"a line labelled with another slot", mislabelled, {0, 1, 3},
       "selview: slot 0002 damaged: line labelled slot 0007\n"},
      {"no line end", noLineEnd, {0, 2, 3}, "selview: slot 0001 damaged: no line end after the record bytes\n"},
      {"cut last line", good.substr(0, good.size() - 20), {0, 1, 2},
       "selview: slot 0003 damaged: line cut short (19 of 39 bytes)\n"},
      {"text instead of a slot number", good.substr(0, slot1) + "hello world" + good.substr(slot1 + 11), {0, 2, 3},
       "selview: slot 0001 damaged: no slot number at the start of the line\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const Listed l = List(c.image);
    EXPECT_EQ(l.status, selview::kStatusDamaged);
    EXPECT_EQ(l.slots, SlotNames(c.listed));
    EXPECT_EQ(l.err, c.err);
  }
}

// A header that can't place the ring: the slots in file order, and why.
TEST(Listing, HeaderThatCannotPlaceTheRing) {
  struct Case {
    const char* what;
    std::string image;
    std::string err;
  };
  // A file of three slots fits counter 3, or 2 when the last line was written before its counter.
  // Counter 1 would mean a wrapped ring, which a file this short can't be, and 30h points past its
  // end. 2A00h is 10752, more than the 10240 slots there are.
  const Case kCases[] = {
      {"not hex", ArchiveImage("00G1\r\n", 3, Same), "header is not a write counter"},
      {"no line end", ArchiveImage("0003\n\r", 3, Same), "header is not a write counter"},
      {"beyond the ring", ArchiveImage(Counter(0x2A00), 3, Same), "write counter 2A00 beyond the last slot 27FF"},
      {"beyond the file", ArchiveImage(Counter(0x30), 3, Same), "write counter 0030 beyond the file's last slot"},
      {"before the file's last slot", ArchiveImage(Counter(1), 3, Same),
       "write counter 0001 before the file's last slot"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const Listed l = List(c.image);
    EXPECT_EQ(l.status, selview::kStatusDamaged);
    // The records themselves are intact, so none may be dropped; only their order by age is
    // unknown.
    EXPECT_EQ(l.slots, SlotNames({0, 1, 2}));
    EXPECT_EQ(l.err, "selview: ipmi_sel.log: " + c.err + "; slots listed in file order\n");
  }
}

TEST(Listing, ArchiveWithoutRecordsOrWithDataBeyondTheRing) {
  // An empty file and one with just a header of 0 are both normal states before the first record,
  // so they have a status of their own and not the one for damage.
  for (const std::string& image : {std::string(), Counter(0)}) {
    const Listed l = List(image);
    EXPECT_EQ(l.status, selview::kStatusNoRecords);
    EXPECT_EQ(l.out, "");
    EXPECT_EQ(l.err, "selview: ipmi_sel.log: no records archived\n");
  }
  // A header cut short is damage, not an archive still without records.
  for (const std::string& image : {std::string("00"), std::string("0000"), std::string(1, '\0'), std::string("  ")}) {
    // A whole header is 6 bytes, so even "0000" without its line end is too short. Since the
    // listing is empty here too, the status and message are what tell this from an archive without
    // records.
    const Listed cutHeader = List(image);
    EXPECT_EQ(cutHeader.status, selview::kStatusDamaged);
    EXPECT_EQ(cutHeader.out, "");
    EXPECT_EQ(cutHeader.err, "selview: ipmi_sel.log: header cut short; no records listed\n");
  }

  // Nine bytes follow the last slot of a full ring. They are reported but not listed, and the ring
  // is still unrolled from counter 1.
  const Listed extra = List(ArchiveImage(Counter(1), 10240, Same) + "0000:junk");
  EXPECT_EQ(extra.status, selview::kStatusDamaged);
  EXPECT_EQ(extra.slots.size(), 10240u);
  EXPECT_EQ(extra.slots.front(), "0001");
  EXPECT_EQ(extra.err, "selview: ipmi_sel.log: data beyond slot 27FF\n");
}

TEST(Listing, TimeWindowKeepsOnlyStampedRecordsInside) {
  // Slot 0: pre-init; 1: unspecified; 2: OEM without time; 3-5: 01:02:03,
  // 01:02:04, 01:02:05 on 2026-12-17; 6: the next day.
  const std::vector<std::string> records = {
      "01000210000000200004013001524045", "020002FFFFFFFF200004013001524045", "0300E50102030405060708090A0B0C0D",
      "0400028B34236B200004013001524045", "0500028C34236B200004013001524045", "0600C58D34236B570100010203040506",
      "0700020B86246B200004013001524045"};
  // The counter equals the number of records, so the ring hasn't wrapped and slot k holds
  // records[k].
  std::string image = Counter(static_cast<unsigned>(records.size()));
  for (unsigned k = 0; k < records.size(); ++k) image += SlotLine(k, records[k]);

  struct Case {
    const char* since;
    const char* until;
    std::vector<unsigned> listed;
  };
  // Both bounds are inclusive, and a time without Z is read as UTC. A date alone means the start
  // of that day for --since and its end for --until, so the same date twice selects the whole day.
  // As soon as one bound is given, slots 0 to 2 drop out, because they have no absolute time to
  // compare.
  const Case kCases[] = {
      {nullptr, nullptr, {0, 1, 2, 3, 4, 5, 6}},
      {"2026-12-17T01:02:04Z", nullptr, {4, 5, 6}},
      {nullptr, "2026-12-17T01:02:04", {3, 4}},
      {"2026-12-17T01:02:04Z", "2026-12-17T01:02:04Z", {4}},
      {"2026-12-17", "2026-12-17", {3, 4, 5}},
      {"2026-12-18", nullptr, {6}},
      {"2027-01-01", nullptr, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.since ? c.since : "-") + " .. " + (c.until ? c.until : "-"));
    selview::Options options;
    // The bounds go through ParseOptions and not straight into Options, so that the parsing of
    // dates is tested together with the filter. As in main, the first entry is the program name.
    std::vector<const char*> argv = {"selview"};
    if (c.since) argv.insert(argv.end(), {"--since", c.since});
    if (c.until) argv.insert(argv.end(), {"--until", c.until});
    std::string error;
    ASSERT_TRUE(selview::ParseOptions(static_cast<int>(argv.size()), argv.data(), "x", &options, &error)) << error;
    const Listed l = List(image, options);
    // Also when the window leaves nothing: an empty result of a filter isn't the same as an
    // archive without records.
    EXPECT_EQ(l.status, selview::kStatusListed);
    EXPECT_EQ(l.slots, SlotNames(c.listed));
  }
}

TEST(Listing, CommandLine) {
  // Puts the program name in front, as ParseOptions expects, and gives "/default" as the path to
  // use when the command line names none.
  auto parse = [](std::vector<const char*> argv, selview::Options* o, std::string* error) {
    argv.insert(argv.begin(), "selview");
    return selview::ParseOptions(static_cast<int>(argv.size()), argv.data(), "/default", o, error);
  };
  selview::Options o;
  std::string error;
  ASSERT_TRUE(parse({}, &o, &error));
  EXPECT_EQ(o.path, "/default");
  EXPECT_FALSE(o.raw || o.json || o.hasSince || o.hasUntil);
  // The path may stand between options.
  ASSERT_TRUE(parse({"--json", "other.log", "--raw"}, &o, &error));
  EXPECT_EQ(o.path, "other.log");
  EXPECT_TRUE(o.raw && o.json);

  // Besides a missing value, an unknown option and a second path, these are dates that a lenient
  // parser would let through: February 30, hour 24, a zone offset, a time without seconds, and
  // "+202", which fills the four places of a year but has a sign.
  for (std::vector<const char*> bad : std::vector<std::vector<const char*>>{
           {"--since"}, {"--since", "2026-02-30"}, {"--until", "2026-12-17T24:00:00Z"},
           {"--since", "2026-12-17T01:02:03+01"}, {"--since", "17/12/2026"}, {"--since", "2026-12-17T01:02"},
           {"--since", "+202-12-17"}, {"--verbose"}, {"a.log", "b.log"}}) {
    EXPECT_FALSE(parse(bad, &o, &error)) << bad[0];
    EXPECT_NE(error.find("usage: selview"), std::string::npos);
  }
}

TEST(Listing, RawBytesOnRequestAndForUndecodableRecords) {
  const std::string decodable = "0100021000000020000401300152404500";
  // decodable is two digits longer than a record, hence the substr; a longer line would shift slot
  // 1 from its place. Slot 1 has record type 10h, which the decoder doesn't know.
  const std::string image = Counter(2) + SlotLine(0, decodable.substr(0, 32)) +
                            SlotLine(1, "0200100102030405060708090A0B0C0D");
  const Listed plain = List(image);
  EXPECT_EQ(plain.out.find("raw=01000210"), std::string::npos);
  // Without --raw the bytes still appear for a record that couldn't be decoded, so that nothing of
  // it is lost. The line end in the expected text shows that raw is the last field.
  EXPECT_NE(plain.out.find("raw=0200100102030405060708090A0B0C0D\n"), std::string::npos);
  selview::Options raw;
  raw.raw = true;
  EXPECT_NE(List(image, raw).out.find("raw=01000210000000200004013001524045\n"), std::string::npos);
}

TEST(Listing, TextAndJsonLines) {
  const std::string image = Counter(1) + SlotLine(0, "0C00D3FFFFFFFF6A0100F0FFF0FFFFFF");
  // Text fields are set apart by two spaces. The type and description, which contain spaces, are
  // quoted, while single words such as unspecified stay bare.
  EXPECT_EQ(List(image).out,
            "slot=0000  id=000C  type=\"OEM timestamped (D3h)\"  time=unspecified  manufacturer=00016Ah  "
            "oem_data=F0FFF0FFFFFF  description=\"event 240: the daemon's configuration was rebuilt from the "
            "initial configuration\"\n");
  selview::Options json;
  json.json = true;
  EXPECT_EQ(List(image, json).out,
            "{\"slot\":\"0000\",\"id\":\"000C\",\"type\":\"OEM timestamped (D3h)\",\"time\":\"unspecified\","
            "\"manufacturer\":\"00016Ah\",\"oem_data\":\"F0FFF0FFFFFF\",\"description\":\"event 240: the daemon's "
            "configuration was rebuilt from the initial configuration\"}\n");
  // Quotes, backslashes and control characters are escaped in both forms.
  const std::vector<selrecord::Field> odd = {{"a", "x\"y\\z\n"}, {"b", ""}, {"c", "plain"}};
  EXPECT_EQ(selview::TextLine(odd), "a=\"x\\\"y\\\\z\\x0A\"  b=\"\"  c=plain");
  EXPECT_EQ(selview::JsonLine(odd), "{\"a\":\"x\\\"y\\\\z\\u000a\",\"b\":\"\",\"c\":\"plain\"}");
  // JSON stays UTF-8: a host's bytes that begin no UTF-8 sequence (a lone
  // high byte, a cut or overlong sequence, a surrogate) are written as \u00XX,
  // whole sequences as they are.
  struct Case {
    const char* bytes;
    const char* json;
  } bytes[] = {
      {"\xff\xfe ok", "\\u00ff\\u00fe ok"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"cut \xe2\x82", "cut \\u00e2\\u0082"},
      {"overlong \xc0\xaf \xe0\x80\xaf", "overlong \\u00c0\\u00af \\u00e0\\u0080\\u00af"},
      {"surrogate \xed\xa0\x80", "surrogate \\u00ed\\u00a0\\u0080"},
  };
  for (const Case& c : bytes) {
    EXPECT_EQ(selview::JsonLine({{"r", c.bytes}}), std::string("{\"r\":\"") + c.json + "\"}") << c.bytes;
  }
}

}  // namespace
