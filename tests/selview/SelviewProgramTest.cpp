// selview run as a program in a sandbox: the default archive, an archive it
// may only read (bytes and modification time unchanged, never opened for
// writing), the missing archive, and an output that can't be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "common/AgentPaths.h"
#include "ArchiveImage.h"
#include "Sandbox.h"

namespace {

using testenv::RunResult;
using testenv::Sandbox;

const std::string kArchive = std::string(AgentPaths::kEvlarchDataDir) + "ipmi_sel.log";

std::string TwoRecords() {
  return selviewtest::Counter(2) + selviewtest::SlotLine(0, "01000210000000200004013001524045") +
         selviewtest::SlotLine(1, "0200D3FFFFFFFF6A0122F0FFF1FFFFFF");
}

TEST(SelviewProgram, ReadsTheDaemonsArchiveByDefault) {
  Sandbox box;
  box.WriteFile(kArchive, TwoRecords());
  const RunResult r = box.Run({testenv::ProgramPath("selview")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(testenv::SplitLines(r.out).size(), 2u) << r.out;
  EXPECT_EQ(r.out.rfind("slot=0000  id=0001  type=\"system event (02h)\"", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("slot=0001  id=0002  type=\"OEM timestamped (D3h)\""), std::string::npos) << r.out;
}

// Read-only for everyone (root included): traced, the program opens the
// archive read-only, and the file keeps its bytes and time stamps.
TEST(SelviewProgram, NeverWritesTheArchive) {
  Sandbox box;
  const std::string path = box.root() + "/ipmi_sel.log";
  testenv::WriteText(path, TwoRecords(), 0444);
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  const std::string trace = box.root() + "/open.trace";
  // The leak checker of a sanitizer build refuses to run under ptrace.
  box.SetEnv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0");
  const RunResult r = box.Run({"strace", "-f", "-qq", "-e", "trace=open,openat,creat,truncate,rename,unlink",
                               "-o", trace, testenv::ProgramPath("selview"), "--json", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testenv::SplitLines(r.out).size(), 2u);
  const std::string calls = testenv::ReadText(trace);
  bool opened = false;
  for (const std::string& line : testenv::SplitLines(calls)) {
    if (line.find(path) == std::string::npos) continue;
    opened = true;
    EXPECT_NE(line.find("O_RDONLY"), std::string::npos) << line;
    EXPECT_EQ(line.find("O_WRONLY"), std::string::npos) << line;
    EXPECT_EQ(line.find("O_RDWR"), std::string::npos) << line;
  }
  EXPECT_TRUE(opened) << calls;
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(testenv::ReadText(path), TwoRecords());
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mode & 07777, 0444u);
}

TEST(SelviewProgram, MissingArchiveAndBadCommandLine) {
  Sandbox box;
  const RunResult missing = box.Run({testenv::ProgramPath("selview")});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "selview: cannot read " + kArchive + ": No such file or directory\n");

  box.WriteFile(kArchive, "");
  const RunResult empty = box.Run({testenv::ProgramPath("selview")});
  EXPECT_EQ(empty.status, 3);
  EXPECT_EQ(empty.err, "selview: " + kArchive + ": no records archived\n");

  // Something other than a file: refused at once, never waited on.
  ASSERT_EQ(mkfifo(box.Host(kArchive + ".fifo").c_str(), 0644), 0);
  const RunResult fifo = box.Run({testenv::ProgramPath("selview"), kArchive + ".fifo"}, 5000);
  EXPECT_EQ(fifo.status, 2);
  EXPECT_EQ(fifo.err, "selview: cannot read " + kArchive + ".fifo: not a regular file\n");
  const RunResult directory = box.Run({testenv::ProgramPath("selview"), std::string(AgentPaths::kEvlarchDataDir)});
  EXPECT_EQ(directory.status, 2);
  EXPECT_EQ(directory.err, "selview: cannot read " + std::string(AgentPaths::kEvlarchDataDir) + ": Is a directory\n");

  const RunResult bad = box.Run({testenv::ProgramPath("selview"), "--since", "yesterday"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("usage: selview"), std::string::npos);
}

// A listing that can't be written is a failure, whether its first write
// fails (a full archive: many writes) or only the closing flush (a few
// records, all in the stream's buffer).
TEST(SelviewProgram, UnwritableOutputFails) {
  Sandbox box;
  auto image = [](unsigned slots) {
    return selviewtest::ArchiveImage(selviewtest::Counter(slots - 1), slots, [](unsigned k) { return k + 1; });
  };
  const std::string full = image(10240), three = image(3);
  for (const std::string& archive : {full, three}) {
    box.WriteFile(kArchive, archive);
    const RunResult r = box.Run({"/bin/sh", "-c", "exec \"$0\" > /dev/full", testenv::ProgramPath("selview")});
    EXPECT_EQ(r.status, 2) << archive.size() << " bytes";
    EXPECT_NE(r.err.find("selview: standard output: No space left on device\n"), std::string::npos)
        << archive.size() << " bytes: " << r.err;
  }
}

// A reader that goes away early: the listing was not written whole.
TEST(SelviewProgram, ClosedPipeFails) {
  Sandbox box;
  box.WriteFile(kArchive, selviewtest::ArchiveImage(selviewtest::Counter(10239), 10240,
                                                    [](unsigned k) { return k + 1; }));
  const RunResult r = box.Run({"/bin/bash", "-c", "trap - PIPE; set -o pipefail; \"$0\" | head -c 1 > /dev/null",
                               testenv::ProgramPath("selview")});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("selview: standard output: Broken pipe\n"), std::string::npos) << r.err;
}

}  // namespace
