// selview against ipmitool as the oracle: a table of records is added to a
// simulated BMC (ipmi_sim), the real Evlarch archives them, and for every
// record each field selview prints is compared with what "ipmitool sel get"
// prints for the same record ID from the BMC. The table holds a record of
// every sensor type, every offset of the generic and sensor-specific tables
// (and the first one beyond each), and every firmware and version change
// code of event data 2. A field may differ only where the row names it with
// the reason why ipmitool's reading is wrong, and such a field must differ.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "../selarchive/DaemonProcess.h"
#include "Sandbox.h"
#include "BmcArchive.h"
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
  std::string what;
  Clock clock;
  std::string bytes;     // the record after its ID: type, time stamp, the rest
  Fields ipmitoolWrong;  // field -> why ipmitool's reading is wrong there
};

const char kOemSensorType[] =
    "sensor types C0h-FFh are OEM sensor types; ipmitool names them \"Unknown\" instead";
const char kAgentEvent[] =
    "the meaning of OEM event data is the generator's own; ipmitool prints no description for it, the reader "
    "names the agent's own event";
const char kUnspecifiedFirmwareCode[] =
    "event data 1 bits 7-6 are 00b, so event data 2 is unspecified; ipmitool reads a code from it anyway "
    "(\"Unknown Error\", \"Unknown Hang\", \"Unknown Progress\")";
const char kSessionAudit[] = "the table names Session Audit's offsets 00h-03h; ipmitool names none of them";

// Records of the suite's own events and of every record type, generator
// form and clock.
const std::vector<TableRecord> kHandRows = {
    {"Temperature, threshold, reading and threshold given", Clock::kPreInit, "02 00000000 2000 04 01 30 01 524045", {}},
    {"Voltage, threshold, deassertion", Clock::kPreInit, "02 00000000 2000 04 02 11 81 598085", {}},
    {"Fan, threshold", Clock::kPreInit, "02 00000000 2000 04 04 40 01 541020", {}},
    {"event 241 as OEM record, pre-init", Clock::kPreInit, "D3 FFFFFFFF 6A0122 F0FFF1FFFFFF",
     {{"description", kAgentEvent}}},
    {"Processor, software generator, deassertion", Clock::kReal, "02 00000000 4100 04 07 05 EF 01FFFF", {}},
    {"Memory, DIMM in event data 3", Clock::kReal, "02 00000000 4100 04 0C 62 6F 31FF03", {}},
    {"Management Subsystem Health, channel 2, LUN 3", Clock::kReal, "02 00000000 2023 04 28 6A 6F 04FFFF", {}},
    {"generic severity, previous state given", Clock::kReal, "02 00000000 2000 04 04 41 07 5112FF", {}},
    {"Power Supply presence, deassertion", Clock::kReal, "02 00000000 2000 04 08 60 EF 00FFFF", {}},
    {"System Restart, cause and channel, software ID 1Ah", Clock::kReal, "02 00000000 3500 04 1D 6B 6F C70401", {}},
    {"Slot / Connector, slot type and number", Clock::kReal, "02 00000000 2000 04 21 6C 6F F20905", {}},
    {"FRU State, cause and previous state, software ID 00h", Clock::kReal, "02 00000000 0100 04 2C 6D 6F C421FF", {}},
    {"Watchdog 2, interrupt and timer use", Clock::kReal, "02 00000000 2000 04 23 81 6F C124FF", {}},
    {"Entry added to Auxiliary Log", Clock::kReal, "02 00000000 2000 04 12 66 6F C321FF", {}},
    {"PEF Action", Clock::kReal, "02 00000000 2000 04 12 66 6F C406FF", {}},
    {"Timestamp Clock Synch", Clock::kReal, "02 00000000 2000 04 12 66 6F C581FF", {}},
    {"SEL Almost Full, filled given", Clock::kReal, "02 00000000 2000 04 10 65 6F 35FF50", {}},
    {"Event 'Type' Logging Disabled", Clock::kReal, "02 00000000 2000 04 10 65 6F F16F21", {}},
    {"FRU failure, logical device", Clock::kReal, "02 00000000 2000 04 28 6A 6F F58A20", {}},
    {"Session Deactivated by timeout", Clock::kReal, "02 00000000 2000 04 2A 6E 6F F182A1",
     {{"description", kSessionAudit}}},
    {"event 240 as system event", Clock::kReal, "02 00000000 4D00 04 D0 F0 7E A000F0",
     {{"sensor_type", kOemSensorType}, {"description", kAgentEvent}}},
    {"event 241 as system event", Clock::kReal, "02 00000000 4D00 04 D0 F0 7E A220F1",
     {{"sensor_type", kOemSensorType}, {"description", kAgentEvent}}},
    {"event 240 as OEM record", Clock::kReal, "D3 FFFFFFFF 6A0100 F0FFF0FFFFFF", {{"description", kAgentEvent}}},
    {"OEM timestamped, another maker", Clock::kReal, "C0 00000000 570100 010203040506", {}},
    {"OEM non-timestamped", Clock::kReal, "E0 0102030405060708090A0B0C0D", {}},
    {"OEM non-timestamped, last type", Clock::kReal, "FF FFEEDDCCBBAA99887766554433", {}},
};

// Runs of system events that step through one table: the offsets 00h up to
// the first one the table leaves unnamed (in event data 1), or the codes of
// event data 2 from 00h up to the last one the table names.
enum class Step { kOffset, kData2 };
struct TableRun {
  uint8_t sensorType;
  uint8_t eventType;
  uint8_t data1;  // with Step::kOffset, the offset is added
  Step step;
  uint8_t count;  // named offsets, or named codes
  uint8_t data2 = 0xFF;  // with Step::kOffset
};

const TableRun kTableRuns[] = {
    // The generic tables, each on a sensor type without a table of its own.
    {0x01, 0x01, 0x00, Step::kOffset, 12}, {0x02, 0x02, 0x00, Step::kOffset, 3},
    {0x03, 0x03, 0x00, Step::kOffset, 2},  {0x04, 0x04, 0x00, Step::kOffset, 2},
    {0x0A, 0x05, 0x00, Step::kOffset, 2},  {0x0B, 0x06, 0x00, Step::kOffset, 2},
    {0x0E, 0x07, 0x00, Step::kOffset, 9},  {0x15, 0x08, 0x00, Step::kOffset, 2},
    {0x16, 0x09, 0x00, Step::kOffset, 2},  {0x17, 0x0A, 0x00, Step::kOffset, 9},
    {0x18, 0x0B, 0x00, Step::kOffset, 8},  {0x1A, 0x0C, 0x00, Step::kOffset, 4},
    {0x1C, 0x03, 0x00, Step::kOffset, 2},  {0x26, 0x03, 0x00, Step::kOffset, 2},
    {0x00, 0x03, 0x00, Step::kOffset, 2},
    // A sensor-specific event of a sensor type without such a table.
    {0x01, 0x6F, 0x00, Step::kOffset, 0},  {0x26, 0x6F, 0x00, Step::kOffset, 0},
    // Every sensor-specific table.
    {0x05, 0x6F, 0x00, Step::kOffset, 7},  {0x06, 0x6F, 0x00, Step::kOffset, 6},
    {0x07, 0x6F, 0x00, Step::kOffset, 13}, {0x08, 0x6F, 0x00, Step::kOffset, 8},
    {0x09, 0x6F, 0x00, Step::kOffset, 8},  {0x0C, 0x6F, 0x00, Step::kOffset, 11},
    {0x0D, 0x6F, 0x00, Step::kOffset, 9},  {0x0F, 0x6F, 0x00, Step::kOffset, 3},
    {0x10, 0x6F, 0x00, Step::kOffset, 7},  {0x11, 0x6F, 0x00, Step::kOffset, 8},
    {0x12, 0x6F, 0x00, Step::kOffset, 6},  {0x13, 0x6F, 0x00, Step::kOffset, 12},
    {0x14, 0x6F, 0x00, Step::kOffset, 5},  {0x19, 0x6F, 0x00, Step::kOffset, 2},
    {0x1B, 0x6F, 0x00, Step::kOffset, 2},  {0x1D, 0x6F, 0x00, Step::kOffset, 8},
    {0x1E, 0x6F, 0x00, Step::kOffset, 5},  {0x1F, 0x6F, 0x00, Step::kOffset, 11},
    {0x20, 0x6F, 0x00, Step::kOffset, 6},  {0x21, 0x6F, 0x00, Step::kOffset, 10},
    {0x22, 0x6F, 0x00, Step::kOffset, 15}, {0x23, 0x6F, 0x00, Step::kOffset, 9},
    {0x24, 0x6F, 0x00, Step::kOffset, 4},  {0x25, 0x6F, 0x00, Step::kOffset, 3},
    {0x27, 0x6F, 0x00, Step::kOffset, 2},  {0x28, 0x6F, 0x00, Step::kOffset, 6},
    {0x29, 0x6F, 0x00, Step::kOffset, 3},  {0x2A, 0x6F, 0x00, Step::kOffset, 4},
    {0x2B, 0x6F, 0x00, Step::kOffset, 8},  {0x2C, 0x6F, 0x00, Step::kOffset, 8},
    // Version Change offsets with a change type, then every change type.
    {0x2B, 0x6F, 0xC0, Step::kOffset, 8, 0x09}, {0x2B, 0x6F, 0xC1, Step::kData2, 0x18},
    // The firmware error, hang and progress codes.
    {0x0F, 0x6F, 0xC0, Step::kData2, 0x0E}, {0x0F, 0x6F, 0xC1, Step::kData2, 0x1A},
    {0x0F, 0x6F, 0xC2, Step::kData2, 0x1A},
};

// Where ipmitool's reading of a generated record is wrong: the record's
// sensor type, event type and event data 1 and 2 (-1: any), and why.
struct IpmitoolWrong {
  uint8_t sensorType;
  uint8_t eventType;
  int data1;
  int data2;
  const char* field;
  const char* why;
};

const IpmitoolWrong kIpmitoolWrong[] = {
    {0x1A, 0x0C, -1, -1, "event_type",
     "event/reading type 0Ch is the generic table of ACPI device power states; ipmitool calls it reserved"},
    {0x0F, 0x6F, 0x00, -1, "description", kUnspecifiedFirmwareCode},
    {0x0F, 0x6F, 0x01, -1, "description", kUnspecifiedFirmwareCode},
    {0x0F, 0x6F, 0x02, -1, "description", kUnspecifiedFirmwareCode},
    {0x0F, 0x6F, 0xC0, 0x0A, "description",
     "the table names error code 0Ah \"No video device detected\"; ipmitool prints \"selected\""},
    {0x10, 0x6F, 0x06, -1, "description",
     "the table names offset 06h Correctable Machine Check Error Logging Disabled; ipmitool names it not"},
    {0x2A, 0x6F, 0x00, -1, "description", kSessionAudit},
    {0x2A, 0x6F, 0x01, -1, "description", kSessionAudit},
    {0x2A, 0x6F, 0x02, -1, "description", kSessionAudit},
    {0x2A, 0x6F, 0x03, -1, "description", kSessionAudit},
    {0x2B, 0x6F, 0x01, -1, "description",
     "the table names offset 01h whatever event data 2 holds; ipmitool names it only with a change type"},
    {0x2B, 0x6F, 0x07, -1, "description",
     "the table names offset 07h whatever event data 2 holds; ipmitool names it only with a change type"},
};

std::string Hex2(unsigned v) {
  char text[4];
  snprintf(text, sizeof text, "%02X", v & 0xFFu);
  return text;
}

TableRecord RunRecord(const TableRun& run, unsigned step) {
  const unsigned data1 = run.step == Step::kOffset ? run.data1 | step : run.data1;
  const unsigned data2 = run.step == Step::kData2 ? step : run.data2;
  TableRecord r;
  r.what = "sensor type " + Hex2(run.sensorType) + "h, event type " + Hex2(run.eventType) + "h, event data " +
           Hex2(data1) + Hex2(data2) + "FF";
  r.clock = Clock::kReal;
  r.bytes = "02 00000000 2000 04 " + Hex2(run.sensorType) + " 50 " + Hex2(run.eventType) + " " + Hex2(data1) +
            Hex2(data2) + "FF";
  for (const IpmitoolWrong& w : kIpmitoolWrong) {
    if (w.sensorType == run.sensorType && w.eventType == run.eventType && (w.data1 < 0 || w.data1 == int(data1)) &&
        (w.data2 < 0 || w.data2 == int(data2))) {
      r.ipmitoolWrong[w.field] = w.why;
    }
  }
  return r;
}

// The hand-written records, then every run, each up to one step beyond the
// table's last named offset.
std::vector<TableRecord> BuildTable() {
  std::vector<TableRecord> table = kHandRows;
  for (const TableRun& run : kTableRuns) {
    const unsigned last = run.step == Step::kOffset ? run.count : run.count - 1u;
    for (unsigned step = 0; step <= last; ++step) table.push_back(RunRecord(run, step));
  }
  return table;
}

const std::vector<TableRecord> kTable = BuildTable();

// ipmitool's names of the sensor types (its own wording).
const std::map<std::string, unsigned> kIpmitoolSensorTypes = {
    {"reserved", 0x00}, {"Temperature", 0x01}, {"Voltage", 0x02}, {"Current", 0x03}, {"Fan", 0x04},
    {"Physical Security", 0x05}, {"Platform Security", 0x06}, {"Processor", 0x07}, {"Power Supply", 0x08},
    {"Power Unit", 0x09}, {"Cooling Device", 0x0A}, {"Other", 0x0B}, {"Memory", 0x0C},
    {"Drive Slot / Bay", 0x0D}, {"POST Memory Resize", 0x0E}, {"System Firmwares", 0x0F},
    {"Event Logging Disabled", 0x10}, {"Watchdog1", 0x11}, {"System Event", 0x12}, {"Critical Interrupt", 0x13},
    {"Button", 0x14}, {"Module / Board", 0x15}, {"Microcontroller", 0x16}, {"Add-in Card", 0x17},
    {"Chassis", 0x18}, {"Chip Set", 0x19}, {"Other FRU", 0x1A}, {"Cable / Interconnect", 0x1B},
    {"Terminator", 0x1C}, {"System Boot Initiated", 0x1D}, {"Boot Error", 0x1E}, {"OS Boot", 0x1F},
    {"OS Critical Stop", 0x20}, {"Slot / Connector", 0x21}, {"System ACPI Power State", 0x22},
    {"Watchdog2", 0x23}, {"Platform Alert", 0x24}, {"Entity Presence", 0x25}, {"Monitor ASIC", 0x26},
    {"LAN", 0x27}, {"Management Subsys Health", 0x28}, {"Battery", 0x29}, {"Session Audit", 0x2A},
    {"Version Change", 0x2B}, {"FRU State", 0x2C},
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

// ipmitool words its descriptions its own way: it shortens the tables'
// names ("AC lost" for "AC lost / Power input lost"), abbreviates, and
// folds some codes of event data 2 into the description. Its words stand
// for the tables' as these lists say.
const std::map<std::string, std::vector<std::string>> kIpmitoolWords = {
    {"cpu", {"processor"}}, {"mngmt", {"management"}}, {"ctrl", {"controller"}}, {"sw", {"software"}},
    {"hw", {"hardware"}},   {"firmware", {"fw"}},      {"ac", {"input"}},        {"log", {"sel"}},
    {"present", {"presence"}},
};
const std::map<std::string, std::string> kIpmitoolPhrases = {
    {"Error during system startup", "Critical stop during OS load / initialization"},
    {"CPU speed mismatch failure", "CPU speed matching failure"},
    {"System boot initiated", "Starting operating system boot process"},
};
// The fields whose codes ipmitool folds into its description.
const char* const kFoldedFields[] = {"firmware_code", "version_change"};

// A word of ipmitool's is in the reader's text (letters and digits only)
// as it is, without an ending, or as the word it stands for.
bool WordFound(const std::string& word, const std::string& text) {
  if (text.find(word) != std::string::npos) return true;
  for (const char* ending : {"ed", "d", "s"}) {
    const size_t n = strlen(ending);
    if (word.size() > n + 3 && word.compare(word.size() - n, n, ending) == 0 &&
        text.find(word.substr(0, word.size() - n)) != std::string::npos) {
      return true;
    }
  }
  const auto alternatives = kIpmitoolWords.find(word);
  if (alternatives == kIpmitoolWords.end()) return false;
  for (const std::string& a : alternatives->second) {
    if (text.find(a) != std::string::npos) return true;
  }
  return false;
}

// The reader's description, with the codes ipmitool folds in, agrees with
// ipmitool's: each of ipmitool's words is in it. An offset without a name
// agrees with no description or ipmitool's "reserved".
bool DescriptionsAgree(const Fields& ours, std::string theirs) {
  const std::string description = ours.count("description") ? ours.at("description") : "";
  if (description.rfind("offset ", 0) == 0) return theirs.empty() || theirs == "reserved";
  if (description.empty() || theirs.empty()) return description.empty() == theirs.empty();
  std::string text = description;
  for (const char* field : kFoldedFields) {
    if (ours.count(field)) text += " " + NameOf(ours.at(field));
  }
  text = Letters(text);
  const auto phrase = kIpmitoolPhrases.find(theirs);
  if (phrase != kIpmitoolPhrases.end()) theirs = phrase->second;
  std::string word;
  for (size_t i = 0; i <= theirs.size(); ++i) {
    const unsigned char c = i < theirs.size() ? static_cast<unsigned char>(theirs[i]) : ' ';
    if (isalnum(c)) {
      word += static_cast<char>(tolower(c));
      continue;
    }
    if (!word.empty() && !WordFound(word, text)) return false;
    word.clear();
  }
  return true;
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

// The oracle's archive: the table added to the simulated BMC.
class TableArchive : public selviewtest::BmcArchive {
 public:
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
      for (char c : r.bytes) {
        if (c != ' ') hex += c;
      }
      for (size_t i = 0; i + 1 < hex.size(); i += 2) lines += " 0x" + hex.substr(i, 2);
      lines += "\n";
    }
    lines += "raw 0x0a 0x49 0x8b 0x34 0x23 0x6b\n";
    const RunResult r = Exec("add.txt", lines);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  RunResult Selview() { return box.Run({testenv::ProgramPath("selview"), "--json", work + "/ipmi_sel.log"}); }

};

// Compares one field; a difference fails the test naming the field unless
// the row gives the reason ipmitool is wrong there.
void ExpectField(const TableRecord& row, const std::string& field, bool agree, const std::string& reader,
                 const std::string& ipmitool) {
  const auto allowed = row.ipmitoolWrong.find(field);
  if (agree) {
    // A difference the row allows must still be there.
    if (allowed != row.ipmitoolWrong.end()) {
      ADD_FAILURE() << row.what << ": field " << field << " agrees, yet the row says ipmitool is wrong there";
    }
    return;
  }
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
  const std::string description = ours.count("description") ? ours.at("description") : "";
  const std::string theirDescription = theirs.count("Description") ? theirs.at("Description") : "";
  std::string shown = description;
  for (const char* field : kFoldedFields) {
    if (ours.count(field)) shown += ", " + std::string(field) + " " + ours.at(field);
  }
  ExpectField(row, "description", DescriptionsAgree(ours, theirDescription), shown, theirDescription);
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
  TableArchive s;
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
    EXPECT_EQ(CodeOf(mine.at("type")), Hex(row.bytes.substr(0, 2))) << mine.at("type");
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
  EXPECT_EQ(ours.back().at("time").rfind("2026-12-17T", 0), 0u);
}

}  // namespace
