// The setup-string importer in-process: for each setup data record, the exact
// output, exit status and bytes of the setup and permission files, and that
// no temporary file remains.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Sandbox.h"
#include "SetupImporter.h"
#include "SetupTestData.h"

namespace {

using setuptest::MakeRecord;
using testenv::ReadText;

// Expected texts name the files as $SETUP and $PERM.
std::string Expand(std::string text, const std::string& setup, const std::string& perm) {
  // The $SETUP pass finishes before the $PERM pass starts, so the second pass also scans the path
  // that the first one inserted.
  for (const auto& [token, path] : {std::pair<std::string, std::string>{"$SETUP", setup}, {"$PERM", perm}}) {
    // The search resumes behind the inserted path, so a path that itself contains the token cannot
    // make the loop run forever.
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + path.size())) {
      text.replace(at, token.size(), path);
    }
  }
  return text;
}

struct ImportRun {
  int status = -1;
  std::string out;
};

// Calls RunSetupConf as main would, but with an in-memory stream in place of standard output. The
// argv pointers refer to the strings in args, which therefore have to stay unchanged until the
// call returns.
ImportRun RunImporter(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  // The terminating null that main's argv also has. It is not counted, since argc is taken from
  // args.size().
  argv.push_back(nullptr);
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  ImportRun run;
  run.status = RunSetupConf(static_cast<int>(args.size()), argv.data(), out);
  // open_memstream guarantees buffer and size only after a flush or close, so the stream must be
  // closed before they are read.
  std::fclose(out);
  // Copying by size rather than up to a zero byte keeps a stray zero byte in the output visible to
  // the comparison.
  run.out.assign(buffer, size);
  // The buffer of open_memstream belongs to the caller and is released with free, after the stream
  // is closed.
  std::free(buffer);
  return run;
}

// One run in a directory of its own: the record in "record", the setup file
// "setup.ini", the permission file "perm.ini".
class Importer {
 public:
  // Rewrites only the record. INI files from an earlier call on the same object stay and would be
  // updated, so tests that expect exact file contents use a new Importer for each run.
  ImportRun Import(const std::string& record) {
    testenv::WriteText(RecordPath(), record);
    return RunImporter({"setupconf", RecordPath(), SetupPath(), PermPath()});
  }
  std::string RecordPath() const { return dir_ / "record"; }
  std::string SetupPath() const { return dir_ / "setup.ini"; }
  std::string PermPath() const { return dir_ / "perm.ini"; }
  std::string Setup() const { return ReadText(SetupPath()); }
  std::string Perm() const { return ReadText(PermPath()); }
  // The leading :: is required: inside the class, plain Expand names this one-argument member and
  // hides the free function.
  std::string Expand(const std::string& text) const { return ::Expand(text, SetupPath(), PermPath()); }
  // Names in the directory: the record and whichever INI files were written.
  std::vector<std::string> Names() const { return setuptest::ListDir(dir_.path()); }

 private:
  testenv::TempDir dir_;
};

// The names must be in sorted order, because ListDir sorts and the vectors are compared element by
// element. A leftover temporary file shows up as an additional name and fails the comparison.
std::vector<std::string> NamesFor(const std::string& setup, const std::string& perm) {
  std::vector<std::string> names;
  if (!perm.empty()) names.push_back("perm.ini");
  names.push_back("record");
  if (!setup.empty()) names.push_back("setup.ini");
  return names;
}

// One row of a table test. The setup string must fit the 256 bytes that MakeRecord copies and hold
// no zero byte, because Check expects the whole string back in the CONF line.
struct Case {
  const char* name;
  std::string setupString;
  std::string out;  // after the CONF line
  int status;
  std::string setup;  // empty: no file
  std::string perm;
};

void Check(const Case& c) {
  Importer importer;
  ImportRun run = importer.Import(MakeRecord(c.setupString));
  EXPECT_EQ(run.status, c.status) << c.name;
  // Only c.out goes through Expand. The setup string is compared as it stands, since the importer
  // echoes it before it handles the items.
  EXPECT_EQ(run.out, "CONF:" + c.setupString + "\n" + importer.Expand(c.out)) << c.name;
  EXPECT_EQ(importer.Setup(), c.setup) << c.name;
  EXPECT_EQ(importer.Perm(), c.perm) << c.name;
  // Reading a file's text alone would not tell an absent file from an empty one; the directory
  // listing does.
  EXPECT_EQ(importer.Names(), NamesFor(c.setup, c.perm)) << c.name;
}

// Status 1 marks a run that stopped: no data, an unknown name, an item of colons only, or a
// missing value for ALIVE or IPADDR. Keys written before the stop stay. A refused value only
// prints an error, and the run goes on with status 0. Accepted numbers are written as given, so
// 0x1F90 and 010 keep their form; 08 is refused because a leading 0 means octal.
TEST(SetupImporter, Items) {
  // Runs of separators count as one, and leading ones are skipped. The part up to the first comma
  // is dropped, so "H;ALIVE:YES,CHKIP:YES" leaves just CHKIP:YES. The same holds for the equals
  // sign in ORDER: "W=YES=junk" gives key W with YES, "===" gives nothing and no error, and "=NO"
  // gives a key NO without a value, hence "Invalid NO value."
  const Case cases[] = {
      {"model, address and a switch", "H,MODEL;IPADDR:10.1.2.3;ALIVE:YES", "", 0,
       "[COMMON]\nMODEL_CODE=M1\nPRODUCT_CODE=P1\n\n[LBI]\nCONN_TYPE=5\nIP_ADDRESS=10.1.2.3\nALIVE_CHECK=YES\n", ""},
      {"MODEL value not read", "H,MODEL:other:x;MODEL", "", 0, "[COMMON]\nMODEL_CODE=M1\nPRODUCT_CODE=P1\n", ""},
      {"address NONE", "H,IPADDR:NONE", "", 0, "[LBI]\nCONN_TYPE=0\nIP_ADDRESS=NONE\n", ""},
      {"text after a second colon", "H,IPADDR:10.1.2.3:99", "", 0, "[LBI]\nCONN_TYPE=5\nIP_ADDRESS=10.1.2.3\n", ""},
      {"every table item",
       "H,IPPORTC:0x1F90;IPPORTL:010;IPPORTAS: -7;IPPORTAR:99999999999999999999;ALIVE:NO;CHKIP:YES;REMLOG:NO;"
       "ATTLOG:YES",
       "", 0,
       "[LBI]\nIP_PORT_CONNECT=0x1F90\nIP_PORT_LISTEN=010\nIP_PORT_ALIVE_SEND= -7\n"
       "IP_PORT_ALIVE_RECV=99999999999999999999\nALIVE_CHECK=NO\nIP_CHECK_ENABLE=YES\nCOLLECTION_PERMIT=NO\n"
       "ATTACHED_LOG_PERMIT=YES\n",
       ""},
      {"numbers that do not convert whole", "H,IPPORTC:80a;IPPORTL:0x;IPPORTAS:+;IPPORTAR:08;ALIVE:YES",
       "ERROR: Invalid LBI:IP_PORT_CONNECT value.\nERROR: Invalid LBI:IP_PORT_LISTEN value.\n"
       "ERROR: Invalid LBI:IP_PORT_ALIVE_SEND value.\nERROR: Invalid LBI:IP_PORT_ALIVE_RECV value.\n",
       0, "[LBI]\nALIVE_CHECK=YES\n", ""},
      {"switches not exactly YES or NO", "H,ALIVE:yes;CHKIP:YESS;ATTLOG:N;REMLOG:NO",
       "ERROR: Invalid ALIVE value.\nERROR: Invalid CHKIP value.\nERROR: Invalid ATTLOG value.\n", 0,
       "[LBI]\nCOLLECTION_PERMIT=NO\n", ""},
      {"later value replaces earlier", "H,ALIVE:YES;CHKIP:NO;ALIVE:NO", "", 0,
       "[LBI]\nALIVE_CHECK=NO\nIP_CHECK_ENABLE=NO\n", ""},
      {"unknown name stops the run", "H,ALIVE:YES;FOO:1;CHKIP:YES", "ERROR: Invalid Operation value. [FOO]\n", 1,
       "[LBI]\nALIVE_CHECK=YES\n", ""},
      {"unknown name first", "H,FOO:1;ALIVE:YES", "ERROR: Invalid Operation value. [FOO]\n", 1, "", ""},
      {"names are case-sensitive", "H,alive:YES", "ERROR: Invalid Operation value. [alive]\n", 1, "", ""},
      {"item without value stops the run", "H,CHKIP:NO;ALIVE;REMLOG:NO", "ERROR: Invalid ALIVE value.\n", 1,
       "[LBI]\nIP_CHECK_ENABLE=NO\n", ""},
      {"IPADDR without value", "H,IPADDR", "ERROR: Invalid IPADDR value.\n", 1, "", ""},
      {"permissions", "H,ORDER:X=YES;ORDER:Y=NO;ORDER:X=NO", "", 0, "", "[PERMISSION]\nX=NO\nY=NO\n"},
      {"permission refusals and skips", "H,ORDER:X;ORDER:Z=maybe;ORDER:===;ORDER:W=YES=junk;ORDER:=NO",
       "ERROR: Invalid X value.\nERROR: Invalid Z value.\nERROR: Invalid NO value.\n", 0, "",
       "[PERMISSION]\nW=YES\n"},
      {"no comma: leading part only", "IPADDR:1.2.3.4;ALIVE:YES", "", 0, "", ""},
      {"semicolon before the comma", "H;ALIVE:YES,CHKIP:YES", "", 0, "[LBI]\nIP_CHECK_ENABLE=YES\n", ""},
      {"empty string", "", "ERROR: Invalid conf string. (no data)\n", 1, "", ""},
      {"commas only", ",,,", "ERROR: Invalid conf string. (no data)\n", 1, "", ""},
      {"runs of separators", ",,H,;;ALIVE:YES;;", "", 0, "[LBI]\nALIVE_CHECK=YES\n", ""},
      {"leading colon skipped", "H,:ALIVE::YES", "", 0, "[LBI]\nALIVE_CHECK=YES\n", ""},
      {"item of colons only", "H,ALIVE:YES;:::;CHKIP:NO", "ERROR: Invalid conf string.\n", 1,
       "[LBI]\nALIVE_CHECK=YES\n", ""},
  };
  for (const Case& c : cases) Check(c);
}

// Values that would add lines, and with them other keys or sections, to an
// INI file are refused; so are keys the writer refuses.
TEST(SetupImporter, ValuesThatWouldWriteMoreThanTheirKey) {
  // Two layers refuse here. "Invalid ... value" comes before any write, so a refused IPADDR leaves
  // CONN_TYPE out as well. "Failed to set" comes from the writer, for keys such as "[COMMON]" or
  // "#X" that would read back as a header or a comment. Those failures are also counted in a last
  // line, which is printed after the remaining items have been handled.
  const Case cases[] = {
      {"address with line feeds", "H,IPADDR:1.2.3.4\n[COMMON]\nKRVO=1;ALIVE:YES", "ERROR: Invalid IPADDR value.\n",
       0, "[LBI]\nALIVE_CHECK=YES\n", ""},
      {"address with carriage return", "H,IPADDR:N\rKRVO=1", "ERROR: Invalid IPADDR value.\n", 0, "", ""},
      {"number after a line feed", "H,IPPORTC:\n80;IPPORTL:\r 81",
       "ERROR: Invalid LBI:IP_PORT_CONNECT value.\nERROR: Invalid LBI:IP_PORT_LISTEN value.\n", 0, "", ""},
      {"switch with line end", "H,ALIVE:YES\r\n", "ERROR: Invalid ALIVE value.\n", 0, "", ""},
      {"permission key with line feed", "H,ORDER:X\nKRVO=YES", "ERROR: Invalid ORDER value.\n", 0, "", ""},
      {"permission value with line end", "H,ORDER:X=YES\r", "ERROR: Invalid X value.\n", 0, "", ""},
      {"permission key like a header", "H,ORDER:[COMMON]=YES;ORDER:Y=NO",
       "ERROR: Failed to set PERMISSION:[COMMON]. ($PERM)\nERROR: 1 key(s) were not written.\n", 0, "", "[PERMISSION]\nY=NO\n"},
      {"permission key like a comment", "H,ORDER:#X=YES", "ERROR: Failed to set PERMISSION:#X. ($PERM)\nERROR: 1 key(s) were not written.\n", 0, "",
       ""},
      {"permission key with blanks around it", "H,ORDER: X =YES", "ERROR: Failed to set PERMISSION: X . ($PERM)\nERROR: 1 key(s) were not written.\n", 0,
       "", ""},
  };
  for (const Case& c : cases) Check(c);
}

TEST(SetupImporter, ModelCodeWithLineBreakIsRefused) {
  Importer importer;
  // Written unchecked, this model code would open a second [LBI] section. The refusal also leaves
  // out PRODUCT_CODE, although the product code P1 is valid, and the run goes on to ALIVE.
  ImportRun run = importer.Import(MakeRecord("H,MODEL;ALIVE:YES", "M\n[LBI]"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "CONF:H,MODEL;ALIVE:YES\nERROR: Invalid MODEL value.\n");
  EXPECT_EQ(importer.Setup(), "[LBI]\nALIVE_CHECK=YES\n");
}

// The setup data file is outside input: whatever it holds, the record is
// read within its 990 bytes and bytes it does not supply count as zero.
TEST(SetupImporter, SetupDataFile) {
  const std::string full = "H,ALIVE:YES" + std::string(245, ';');  // 256 bytes, no zero byte
  std::string noZero = MakeRecord(full);
  // The string field covers bytes 340 to 595, so this text starts right behind it. A read past the
  // field would echo it in the CONF line and stop at the unknown name ZZZ.
  noZero.replace(596, 5, "ZZZ:1");
  // Built by hand because MakeRecord pads to 990 bytes. This file ends after 351 bytes, in the
  // middle of the string field.
  const std::string shortFile = std::string(340, 'x') + "H,ALIVE:YES";
  struct RecordCase { const char* name; std::string bytes; std::string out; int status; std::string setup; };
  const RecordCase cases[] = {
      {"empty file", "", "CONF:\nERROR: Invalid conf string. (no data)\n", 1, ""},
      {"ends before the string", std::string(300, 'x'), "CONF:\nERROR: Invalid conf string. (no data)\n", 1, ""},
      {"ends inside the string", shortFile, "CONF:H,ALIVE:YES\n", 0, "[LBI]\nALIVE_CHECK=YES\n"},
      {"string without zero byte", noZero, "CONF:" + full + "\n", 0, "[LBI]\nALIVE_CHECK=YES\n"},
      {"non-text name", MakeRecord("\x01\xff,\x80:\x7f"), "CONF:\x01\xff,\x80:\x7f\nERROR: Invalid Operation value. [\x80]\n",
       1, ""},
      {"non-text switch value", MakeRecord("H,ALIVE:\xff\xfe"), "CONF:H,ALIVE:\xff\xfe\nERROR: Invalid ALIVE value.\n", 0,
       ""},
  };
  for (const RecordCase& c : cases) {
    Importer importer;
    ImportRun run = importer.Import(c.bytes);
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(importer.Setup(), c.setup) << c.name;
    // No record here has an ORDER item, so a permission file must not appear.
    EXPECT_EQ(importer.Names(), NamesFor(c.setup, "")) << c.name;
  }
}

TEST(SetupImporter, MissingOrUnreadableSetupDataFile) {
  testenv::TempDir dir;
  // The second path is the directory itself, which cannot be read as a file. Both paths must give
  // the same result as an empty record.
  for (const std::string& record : {dir / "none", dir.path()}) {
    ImportRun run = RunImporter({"setupconf", record, dir / "setup.ini", dir / "perm.ini"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "CONF:\nERROR: Invalid conf string. (no data)\n");
  }
  EXPECT_TRUE(setuptest::ListDir(dir.path()).empty());
}

// The model code starts at 744 and the product code at 762, 18 bytes later; from there 228 bytes
// remain up to 990. With no zero byte in between, the model code is read as 18 + 228 = 246 bytes.
TEST(SetupImporter, CodesStopAtZeroOrRecordEnd) {
  // The model code runs into the product code; the product code has no zero
  // byte up to the end of the record, and the file goes on beyond it.
  std::string record = MakeRecord("H,MODEL", std::string(18, 'm') + std::string(228, 'p'), std::string(228, 'p'));
  Importer importer;
  // The added text starts at byte 990, so it would show up at the end of both codes if the reader
  // went past the record.
  ImportRun run = importer.Import(record + "EXTRA");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(importer.Setup(), "[COMMON]\nMODEL_CODE=" + std::string(18, 'm') + std::string(228, 'p') +
                                  "\nPRODUCT_CODE=" + std::string(228, 'p') + "\n");

  Importer empty;
  empty.Import(MakeRecord("H,MODEL", "", ""));
  // Empty codes are valid: both keys are written with nothing after the equals sign.
  EXPECT_EQ(empty.Setup(), "[COMMON]\nMODEL_CODE=\nPRODUCT_CODE=\n");
}

TEST(SetupImporter, FailedWriteIsReportedAndRunGoesOn) {
  testenv::TempDir dir;
  testenv::WriteText(dir / "record", MakeRecord("H,ALIVE:YES;IPADDR:1.2.3.4;ORDER:X=YES"));
  // The parent directory does not exist, so each write to the setup file fails while the
  // permission file stays writable.
  const std::string setup = dir / "missing/setup.ini";
  ImportRun run = RunImporter({"setupconf", dir / "record", setup, dir / "perm.ini"});
  EXPECT_EQ(run.status, 0);
  // Three keys fail for two items, because IPADDR sets both CONN_TYPE and IP_ADDRESS. The count
  // comes last, after ORDER has been written, and the status stays 0.
  EXPECT_EQ(run.out, "CONF:H,ALIVE:YES;IPADDR:1.2.3.4;ORDER:X=YES\n"
                     "ERROR: Failed to set LBI:ALIVE_CHECK. (" + setup + ")\n"
                     "ERROR: Failed to set LBI:CONN_TYPE. (" + setup + ")\n"
                     "ERROR: Failed to set LBI:IP_ADDRESS. (" + setup + ")\n"
                     "ERROR: 3 key(s) were not written.\n");
  EXPECT_EQ(ReadText(dir / "perm.ini"), "[PERMISSION]\nX=YES\n");
  // Also shows that the importer did not create the missing directory.
  EXPECT_EQ(setuptest::ListDir(dir.path()), (std::vector<std::string>{"perm.ini", "record"}));
}

TEST(SetupImporter, Arguments) {
  testenv::TempDir dir;
  testenv::WriteText(dir / "record", MakeRecord("H,ALIVE:YES"));
  // The count includes the program name, so 3 is still one argument short.
  for (size_t count = 1; count <= 3; ++count) {
    std::vector<std::string> args = {"setupconf", dir / "record", dir / "setup.ini"};
    args.resize(count);
    ImportRun run = RunImporter(args);
    EXPECT_EQ(run.status, 1) << count;
    EXPECT_EQ(run.out, "Invalid arguments.\nUsage: setupconf <setup data file> <setup file> <permission file>\n")
        << count;
  }
  EXPECT_FALSE(testenv::PathExists(dir / "setup.ini"));
  // Arguments after the permission file are ignored.
  ImportRun run = RunImporter({"setupconf", dir / "record", dir / "setup.ini", dir / "perm.ini", "extra"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadText(dir / "setup.ini"), "[LBI]\nALIVE_CHECK=YES\n");
}

// Passes the handlers a null and an empty value directly; the splitting of a setup string skips
// empty parts. A null value is reported under the item name, IPPORTC, and an empty one under
// section and key, LBI:IP_PORT_CONNECT.
TEST(SetupImporter, HandlersCalledDirectly) {
  testenv::TempDir dir;
  const std::string path = dir / "s.ini";
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  EXPECT_EQ(number_handler(out, "IPPORTC", "LBI", "IP_PORT_CONNECT", nullptr, path.c_str()), -1);
  EXPECT_EQ(number_handler(out, "IPPORTC", "LBI", "IP_PORT_CONNECT", "", path.c_str()), -1);
  EXPECT_EQ(yesno_handler(out, "ALIVE", "LBI", "ALIVE_CHECK", nullptr, path.c_str()), -1);
  EXPECT_EQ(number_handler(out, "IPPORTC", "LBI", "IP_PORT_CONNECT", "-0x10", path.c_str()), 0);
  // An equals sign in a key is refused, since the line "A=B=1" would read back as key A.
  EXPECT_EQ(set_conf_value(out, "LBI", "A=B", "1", path.c_str()), -1);
  std::fclose(out);
  // There is no count of unwritten keys here, as that line belongs to a whole run. The successful
  // call prints nothing.
  EXPECT_EQ(std::string(buffer, size), "ERROR: Invalid IPPORTC value.\nERROR: Invalid LBI:IP_PORT_CONNECT value.\n"
                                       "ERROR: Invalid ALIVE value.\nERROR: Failed to set LBI:A=B. (" + path + ")\n");
  std::free(buffer);
  EXPECT_EQ(ReadText(path), "[LBI]\nIP_PORT_CONNECT=-0x10\n");
}

}  // namespace
