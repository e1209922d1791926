// selview against ipmitool as the oracle: a table of records is added to a
// simulated BMC (ipmi_sim), the real Evlarch archives them, and for every
// record each field selview prints is compared with what "ipmitool sel get"
// prints for the same record ID from the BMC. A field may differ only where
// the table row names it with the reason why ipmitool's reading is wrong.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "../selarchive/DaemonProcess.h"
#include "Sandbox.h"
#include "SimulatedBmc.h"

namespace {

using testenv::RunResult;
using testenv::Sandbox;
using testenv::SimulatedBmc;
using Fields = std::map<std::string, std::string>;

constexpr int kArchiveWaitMs = 60000;

// The SEL clock while a record is added: pre-init (16 s after the BMC's
// initialisation) or 2026-12-17T01:02:03Z. The BMC stamps every system event
// and OEM timestamped record it takes with its clock.
enum class Clock { kPreInit, kReal };

struct TableRecord {
  const char* what;
  Clock clock;
  const char* bytes;  // the record after its ID: type, time stamp, the rest
  Fields ipmitoolWrong;  // field -> why ipmitool's reading is wrong there
};

const char kOemSensorType[] =
    "sensor types C0h-FFh are OEM sensor types; ipmitool names them \"Unknown\" instead";
const char kAgentEvent[] =
    "the meaning of OEM event data is the generator's own; ipmitool prints no description for it, the reader "
    "names the agent's own event";

const std::vector<TableRecord> kTable = {
    {"Temperature, threshold, reading and threshold given", Clock::kPreInit, "02 00000000 2000 04 01 30 01 524045", {}},
    {"Voltage, threshold, deassertion", Clock::kPreInit, "02 00000000 2000 04 02 11 81 598085", {}},
    {"Fan, threshold", Clock::kPreInit, "02 00000000 2000 04 04 40 01 541020", {}},
    {"event 241 as OEM record, pre-init", Clock::kPreInit, "D3 FFFFFFFF 6A0122 F0FFF1FFFFFF",
     {{"description", kAgentEvent}}},
    {"Physical Security", Clock::kReal, "02 00000000 2000 04 05 51 6F 00FFFF", {}},
    {"Processor, software generator, deassertion", Clock::kReal, "02 00000000 4100 04 07 05 EF 01FFFF", {}},
    {"Power Supply", Clock::kReal, "02 00000000 2000 04 08 60 6F 01FFFF", {}},
    {"Power Unit", Clock::kReal, "02 00000000 2000 04 09 61 6F 04FFFF", {}},
    {"Memory", Clock::kReal, "02 00000000 4100 04 0C 62 6F 01FF00", {}},
    {"Drive Slot", Clock::kReal, "02 00000000 2000 04 0D 63 6F 01FFFF", {}},
    {"System Firmware Progress", Clock::kReal, "02 00000000 0100 04 0F 64 6F 02FFFF",
     {{"description",
       "event data 1 bits 7-6 are 00b, so event data 2 is unspecified; ipmitool reads a progress code from it "
       "anyway (\"Unknown Progress\")"}}},
    {"Event Logging Disabled", Clock::kReal, "02 00000000 2000 04 10 65 6F 02FFFF", {}},
    {"System Event", Clock::kReal, "02 00000000 2000 04 12 66 6F 05FFFF", {}},
    {"Critical Interrupt", Clock::kReal, "02 00000000 2000 04 13 67 6F 03FFFF", {}},
    {"Watchdog 2", Clock::kReal, "02 00000000 2000 04 23 81 6F 01FFFF", {}},
    {"OS Boot", Clock::kReal, "02 00000000 3500 04 1F 68 6F 01FFFF", {}},
    {"OS Stop", Clock::kReal, "02 00000000 3500 04 20 69 6F 01FFFF", {}},
    {"Management Subsystem Health, channel 2, LUN 3", Clock::kReal, "02 00000000 2023 04 28 6A 6F 04FFFF", {}},
    {"generic severity", Clock::kReal, "02 00000000 2000 04 04 41 07 01FFFF", {}},
    {"generic digital state", Clock::kReal, "02 00000000 2000 04 02 12 03 01FFFF", {}},
    {"Power Supply presence, deassertion", Clock::kReal, "02 00000000 2000 04 08 60 EF 00FFFF", {}},
    {"event 240 as system event", Clock::kReal, "02 00000000 4D00 04 D0 F0 7E A000F0",
     {{"sensor_type", kOemSensorType}, {"description", kAgentEvent}}},
    {"event 241 as system event", Clock::kReal, "02 00000000 4D00 04 D0 F0 7E A220F1",
     {{"sensor_type", kOemSensorType}, {"description", kAgentEvent}}},
    {"event 240 as OEM record", Clock::kReal, "D3 FFFFFFFF 6A0100 F0FFF0FFFFFF", {{"description", kAgentEvent}}},
    {"OEM timestamped, another maker", Clock::kReal, "C0 00000000 570100 010203040506", {}},
    {"OEM non-timestamped", Clock::kReal, "E0 0102030405060708090A0B0C0D", {}},
    {"OEM non-timestamped, last type", Clock::kReal, "FF FFEEDDCCBBAA99887766554433", {}},
};

// ipmitool's names of the sensor types in the table (its own wording).
const std::map<std::string, unsigned> kIpmitoolSensorTypes = {
    {"Temperature", 0x01}, {"Voltage", 0x02}, {"Fan", 0x04}, {"Physical Security", 0x05}, {"Processor", 0x07},
    {"Power Supply", 0x08}, {"Power Unit", 0x09}, {"Memory", 0x0C}, {"Drive Slot / Bay", 0x0D},
    {"System Firmwares", 0x0F}, {"Event Logging Disabled", 0x10}, {"System Event", 0x12},
    {"Critical Interrupt", 0x13}, {"OS Boot", 0x1F}, {"OS Critical Stop", 0x20}, {"Watchdog2", 0x23},
    {"Management Subsys Health", 0x28},
};
const std::map<std::string, std::string> kIpmitoolEventTypes = {
    {"Threshold", "threshold"}, {"Generic Discrete", "generic"}, {"Sensor-specific Discrete", "sensor-specific"},
    {"OEM", "OEM"}};

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t") + 1 - a);
}

unsigned Hex(const std::string& s) { return static_cast<unsigned>(strtoul(s.c_str(), nullptr, 16)); }

// The code in "name (XXh)".
unsigned CodeOf(const std::string& named) {
  const size_t open = named.rfind('(');
  return open == std::string::npos ? 0x100 : Hex(named.substr(open + 1));
}
std::string NameOf(const std::string& named) { return named.substr(0, named.rfind(" (")); }

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}
// Letters and digits only, lower case: ipmitool's wording and case of the
// offset names is its own.
std::string Letters(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (isalnum(c)) out += static_cast<char>(tolower(c));
  }
  return out;
}

// The generator ID as ipmitool prints it: the second byte, then the first.
unsigned GeneratorBytes(const std::string& text) {
  unsigned id = 0, channel = 0, lun = 0;
  if (sscanf(text.c_str(), "slave address %xh, channel %u, LUN %u", &id, &channel, &lun) == 3) {
    return (channel << 4 | lun) << 8 | id;
  }
  if (sscanf(text.c_str(), "software ID %xh, channel %u, LUN %u", &id, &channel, &lun) == 3) {
    return (channel << 4 | lun) << 8 | id << 1 | 1;
  }
  return 0x10000;
}

// One flat JSON object of string values, as selview --json prints it.
Fields ParseJson(const std::string& line) {
  Fields fields;
  std::vector<std::string> strings;
  std::string current;
  bool inString = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (!inString) {
      if (c == '"') inString = true;
      continue;
    }
    if (c == '\\' && i + 1 < line.size()) {
      current += line[++i];
    } else if (c == '"') {
      strings.push_back(current);
      current.clear();
      inString = false;
    } else {
      current += c;
    }
  }
  for (size_t i = 0; i + 1 < strings.size(); i += 2) fields[strings[i]] = strings[i + 1];
  return fields;
}

// "Key : Value" blocks of ipmitool sel get, by record ID.
std::map<unsigned, Fields> ParseSelGet(const std::string& text) {
  std::map<unsigned, Fields> records;
  Fields* current = nullptr;
  for (const std::string& line : testenv::SplitLines(text)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, colon)), value = Trim(line.substr(colon + 1));
    if (key == "SEL Record ID") current = &records[Hex(value)];
    if (current != nullptr) (*current)[key] = value;
  }
  return records;
}

// The time column of ipmitool sel list, by record ID: "pre-init N" or
// "MM/DD/YY HH:MM:SS UTC".
std::map<unsigned, std::string> ParseSelListTimes(const std::string& text) {
  std::map<unsigned, std::string> times;
  for (const std::string& line : testenv::SplitLines(text)) {
    std::vector<std::string> columns;
    size_t start = 0, bar;
    while ((bar = line.find('|', start)) != std::string::npos) {
      columns.push_back(Trim(line.substr(start, bar - start)));
      start = bar + 1;
    }
    columns.push_back(Trim(line.substr(start)));
    if (columns.size() < 3) continue;
    const unsigned id = Hex(columns[0]);
    if (columns[1] == "Pre-Init") times[id] = "pre-init " + std::to_string(strtoul(columns[2].c_str(), nullptr, 10));
    else if (columns[1].size() == 8 && columns[1][2] == '/') times[id] = columns[1] + " " + columns[2];
  }
  return times;
}

// The reader's time in ipmitool's two forms: sel list's column and the
// date sel get prints.
std::string ListTime(const std::string& time) {
  unsigned seconds = 0;
  if (sscanf(time.c_str(), "pre-init +%u s", &seconds) == 1) return "pre-init " + std::to_string(seconds);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (sscanf(time.c_str(), "%d-%d-%dT%d:%d:%dZ", &y, &mo, &d, &h, &mi, &s) != 6) return "?" + time;
  char text[40];
  snprintf(text, sizeof text, "%02d/%02d/%02d %02d:%02d:%02d UTC", mo, d, y % 100, h, mi, s);
  return text;
}

class BmcArchive {
 public:
  BmcArchive() : bmc(bmcDir.path()) {
    testenv::MakeDirs(work);
    bmc.WriteIpmitoolWrapper(box.root() + "/ipmitool-wrapper");
    testenv::WriteText(work + "/Evlarch.conf", "Evlarch\n\tToolPath " + box.root() +
                                                   "/ipmitool-wrapper\n\tInterval 5\n\tCommandWait 500\n");
  }

  // Runs ipmitool with the commands of lines in one session, in UTC.
  RunResult Exec(const std::string& name, const std::string& lines) {
    testenv::WriteText(bmcDir / name, lines);
    std::vector<std::string> argv = {"env", "TZ=UTC"};
    for (const std::string& a : bmc.IpmitoolCommand()) argv.push_back(a);
    argv.insert(argv.end(), {"exec", bmcDir / name});
    return testenv::RunCommand(argv, bmcDir.path(), 60000);
  }

  // Adds the table's records with Add SEL Entry, setting the SEL clock
  // before each run of records of one clock; the clock is left real.
  void AddTable() {
    std::string lines;
    bool first = true;
    Clock clock = Clock::kReal;
    for (const TableRecord& r : kTable) {
      if (first || r.clock != clock) {
        // Set SEL Time, seconds little-endian: 16, or 6B23348Bh.
        lines += r.clock == Clock::kPreInit ? "raw 0x0a 0x49 0x10 0 0 0\n" : "raw 0x0a 0x49 0x8b 0x34 0x23 0x6b\n";
        clock = r.clock;
        first = false;
      }
      lines += "raw 0x0a 0x44 0xff 0xff";
      std::string hex;
      for (const char* p = r.bytes; *p; ++p) {
        if (*p != ' ') hex += *p;
      }
      for (size_t i = 0; i + 1 < hex.size(); i += 2) lines += " 0x" + hex.substr(i, 2);
      lines += "\n";
    }
    lines += "raw 0x0a 0x49 0x8b 0x34 0x23 0x6b\n";
    const RunResult r = Exec("add.txt", lines);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  RunResult Selview() { return box.Run({testenv::ProgramPath("selview"), "--json", work + "/ipmi_sel.log"}); }

  testenv::TempDir bmcDir;
  SimulatedBmc bmc;
  Sandbox box;
  std::string work = box.root() + "/work";
};

// Compares one field; a difference fails the test naming the field unless
// the row gives the reason ipmitool is wrong there.
void ExpectField(const TableRecord& row, const std::string& field, bool agree, const std::string& reader,
                 const std::string& ipmitool) {
  if (agree) return;
  const auto allowed = row.ipmitoolWrong.find(field);
  if (allowed != row.ipmitoolWrong.end()) return;
  ADD_FAILURE() << row.what << ": field " << field << " differs: selview \"" << reader << "\", ipmitool \""
                << ipmitool << "\"";
}

void CompareSystemEvent(const TableRecord& row, const Fields& ours, const Fields& theirs) {
  const std::string generator = ours.at("generator");
  char theirGenerator[8];
  snprintf(theirGenerator, sizeof theirGenerator, "%04x", GeneratorBytes(generator));
  ExpectField(row, "generator", theirs.at("Generator ID") == theirGenerator, generator, theirs.at("Generator ID"));
  const auto type = kIpmitoolSensorTypes.find(theirs.at("Sensor Type"));
  ExpectField(row, "sensor_type", type != kIpmitoolSensorTypes.end() && type->second == CodeOf(ours.at("sensor_type")),
              ours.at("sensor_type"), theirs.at("Sensor Type"));
  ExpectField(row, "sensor", Hex(theirs.at("Sensor Number")) == Hex(ours.at("sensor")), ours.at("sensor"),
              theirs.at("Sensor Number"));
  const std::string direction = ours.at("direction") == "assertion" ? "Assertion Event" : "Deassertion Event";
  ExpectField(row, "direction", theirs.at("Event Direction") == direction, ours.at("direction"),
              theirs.at("Event Direction"));
  const auto eventType = kIpmitoolEventTypes.find(theirs.at("Event Type"));
  ExpectField(row, "event_type",
              eventType != kIpmitoolEventTypes.end() && eventType->second == NameOf(ours.at("event_type")),
              ours.at("event_type"), theirs.at("Event Type"));
  ExpectField(row, "event_data", Lower(ours.at("event_data")) == theirs.at("Event Data"), ours.at("event_data"),
              theirs.at("Event Data"));
  // ipmitool shortens the tables' offset names ("AC lost" for "AC lost /
  // Power input lost") and changes their case; its text must be part of the
  // reader's, and both empty or both not.
  const std::string description = ours.count("description") ? ours.at("description") : "";
  const std::string theirDescription = theirs.count("Description") ? theirs.at("Description") : "";
  ExpectField(row, "description",
              Letters(description).find(Letters(theirDescription)) != std::string::npos &&
                  description.empty() == theirDescription.empty(),
              description, theirDescription);
}

void CompareOem(const TableRecord& row, const Fields& ours, const Fields& theirs) {
  const std::string oem = theirs.at("OEM Defined");
  ExpectField(row, "oem_data", Lower(ours.at("oem_data")) == oem.substr(0, oem.find(' ')), ours.at("oem_data"), oem);
  if (ours.count("manufacturer") != 0) {
    // ipmitool's label is spelt "Manufactacturer ID".
    const std::string maker = theirs.count("Manufactacturer ID") ? theirs.at("Manufactacturer ID") : "";
    ExpectField(row, "manufacturer", Hex(maker) == Hex(ours.at("manufacturer")) && !maker.empty(),
                ours.at("manufacturer"), maker);
  }
  // ipmitool describes no OEM record.
  const std::string description = ours.count("description") ? ours.at("description") : "";
  ExpectField(row, "description", description.empty(), description, "");
}

TEST(SelviewBmc, AgreesWithIpmitoolOnEveryRecordTheDaemonArchived) {
  BmcArchive s;
  ASSERT_TRUE(s.bmc.ok());
  evltest::DaemonProcess daemon(s.box, s.work);
  ASSERT_TRUE(daemon.Start());
  ASSERT_TRUE(testenv::WaitUntil([&] { return testenv::PathExists(s.work + "/Evlarch.inf"); }, kArchiveWaitMs));
  s.AddTable();

  // Read while the daemon runs.
  std::vector<Fields> ours;
  ASSERT_TRUE(testenv::WaitUntil(
      [&] {
        const RunResult r = s.Selview();
        ours.clear();
        for (const std::string& line : testenv::SplitLines(r.out)) ours.push_back(ParseJson(line));
        return r.status == 0 && ours.size() >= kTable.size();
      },
      kArchiveWaitMs));
  ASSERT_EQ(ours.size(), kTable.size());
  ExpectStopsWith(daemon, SIGTERM, 0);

  std::string gets;
  for (const Fields& f : ours) gets += "sel get 0x" + f.at("id") + "\n";
  const std::map<unsigned, Fields> theirs = ParseSelGet(s.Exec("get.txt", gets).out);
  const std::map<unsigned, std::string> listTimes = ParseSelListTimes(s.Exec("list.txt", "sel list\n").out);

  for (size_t i = 0; i < kTable.size(); ++i) {
    const TableRecord& row = kTable[i];
    const Fields& mine = ours[i];
    SCOPED_TRACE(row.what);
    const unsigned id = Hex(mine.at("id"));
    ASSERT_EQ(theirs.count(id), 1u) << "ipmitool has no record " << mine.at("id");
    const Fields& their = theirs.at(id);
    // The archive keeps the order of the table.
    EXPECT_EQ(CodeOf(mine.at("type")), Hex(row.bytes)) << mine.at("type");
    ExpectField(row, "type", Hex(their.at("Record Type")) == CodeOf(mine.at("type")), mine.at("type"),
                their.at("Record Type"));
    if (mine.count("time") != 0) {
      // ipmitool 1.8.19's sel get prints the date twice, the second where
      // the time of day belongs: the time is taken from its sel list.
      const std::string time = ListTime(mine.at("time"));
      ExpectField(row, "time", listTimes.count(id) && listTimes.at(id) == time, mine.at("time"),
                  listTimes.count(id) ? listTimes.at(id) : "(none)");
      const std::string stamp = their.at("Timestamp");
      const bool preInit = time.rfind("pre-init", 0) == 0;
      ExpectField(row, "time", preInit ? stamp.rfind("S+", 0) == 0 : stamp.rfind(time.substr(0, 8), 0) == 0,
                  mine.at("time"), stamp);
    } else {
      const std::string stamp = their.count("Timestamp") ? their.at("Timestamp") : "";
      ExpectField(row, "time", stamp.empty(), "", stamp);
    }
    if (CodeOf(mine.at("type")) == 0x02) CompareSystemEvent(row, mine, their);
    else CompareOem(row, mine, their);
  }
  // Both clocks are in the table, with stamps set by the BMC.
  EXPECT_EQ(ours.front().at("time").rfind("pre-init +", 0), 0u);
  EXPECT_EQ(ours.back().count("time"), 0u);
  EXPECT_EQ(ours[kTable.size() - 3].at("time").rfind("2026-12-17T", 0), 0u);
}

}  // namespace
