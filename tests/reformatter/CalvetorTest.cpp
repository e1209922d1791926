// Calvetor's library in-process: the command line, whole files (fixtures,
// block boundaries, long lines), the dropped last line, and every failure
// with its message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Calvetor.h"
#include "LineFormat.h"
#include "ReformatterLimits.h"
#include "Sandbox.h"

namespace {

using testenv::ReadText;
using testenv::TempDir;
using testenv::WriteText;

// Collects what the run writes as messages.
class Messages {
 public:
  Messages() : stream_(open_memstream(&text_, &size_)) {}
  ~Messages() {
    std::fclose(stream_);
    std::free(text_);
  }
  FILE* stream() const { return stream_; }
  std::string text() {
    std::fflush(stream_);
    return std::string(text_, size_);
  }

 private:
  char* text_ = nullptr;
  size_t size_ = 0;
  FILE* stream_;
};

struct RunOutcome {
  int result;
  std::string messages;
};

RunOutcome Reformat(const std::string& in, const std::string& out, DateMode mode = DateMode::kTraditional) {
  Messages messages;
  const CalvetorOptions options = {in.c_str(), out.c_str(), mode};
  const int result = reformatLog(options, messages.stream());
  return {result, messages.text()};
}

// Runs the library on content and returns the output file.
std::string ReformatText(const std::string& content, DateMode mode = DateMode::kTraditional) {
  TempDir dir;
  WriteText(dir / "in.log", content);
  const RunOutcome run = Reformat(dir / "in.log", dir / "out.log", mode);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.messages, "");
  return ReadText(dir / "out.log");
}

// The expected output built line by line from the line formatter.
std::string FormatEachLine(const std::string& content, DateMode mode) {
  std::string result;
  for (size_t start = 0; start < content.size();) {
    size_t end = content.find('\n', start);
    end = end == std::string::npos ? content.size() : end + 1;
    std::vector<char> out(end - start + ReformatterLimits::kMaxAddedBytes);
    result.append(out.data(), formatLine(content.data() + start, end - start, mode, out.data()));
    start = end;
  }
  return result;
}

// --- command line ---

CalvetorOptions Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "Calvetor");
  static std::vector<std::string> keep;  // the options point into the arguments
  keep = args;
  std::vector<char*> argv;
  for (std::string& a : keep) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  CalvetorOptions options;
  getArgument(static_cast<int>(keep.size()), argv.data(), &options);
  return options;
}

TEST(CalvetorArguments, Table) {
  struct Case {
    std::vector<std::string> args;
    std::string in, out;
    DateMode mode;
  };
  const DateMode T = DateMode::kTraditional, N = DateMode::kNone;
  const std::vector<Case> cases = {
      {{}, "./vmkernel.log", "out.log", T},
      {{"-i/a/vmkernel.0.log", "-o/b/out", "-cnone"}, "/a/vmkernel.0.log", "/b/out", N},
      {{"-i", "a", "-o", "b", "-c", "none"}, "a", "b", N},
      {{"-cNONE"}, "./vmkernel.log", "out.log", T},
      {{"-cnone", "-cbogus"}, "./vmkernel.log", "out.log", N},
      {{"-cnone", "-cdate-traditional"}, "./vmkernel.log", "out.log", T},
      {{"-t", "x", "-x", "extra", "-ia"}, "a", "out.log", T},
      {{"-oout2", "-i"}, "./vmkernel.log", "out2", T},
  };
  for (const Case& c : cases) {
    const CalvetorOptions options = Parse(c.args);
    const std::string where = ::testing::PrintToString(c.args);
    EXPECT_EQ(options.inputPath, c.in) << where;
    EXPECT_EQ(options.outputPath, c.out) << where;
    EXPECT_EQ(options.mode, c.mode) << where;
  }
}

// --- whole files ---

TEST(CalvetorFile, FixtureInBothModes) {
  const std::string in = ReadText(testenv::SourcePath("tests/reformatter/data/vmkernel.log"));
  ASSERT_FALSE(in.empty());
  for (const char* mode : {"date-traditional", "none"}) {
    const std::string expected =
        ReadText(testenv::SourcePath(std::string("tests/reformatter/data/vmkernel.") + mode + ".out"));
    EXPECT_EQ(ReformatText(in, mode[0] == 'n' ? DateMode::kNone : DateMode::kTraditional), expected) << mode;
  }
}

TEST(CalvetorFile, LastLineDroppedOnlyWhenBlankOrOneCharacter) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"\n", ""},
      {"x\n", ""},
      {"abc\n\n", "abc\n"},
      {"abc\nx\n", "abc\n"},
      {"abc\n\rrest\n", "abc\n"},
      {"abc\n\r\n", "abc\n"},
      {"abc\nx", "abc\nx"},
      {"abc\nxy", "abc\nxy"},
      {"abc\n\nx\n\ndef\n", "abc\n\nx\n\ndef\n"},
      {std::string("\0abc\n", 5), std::string("\0abc\n", 5)},
  };
  for (const auto& c : cases) EXPECT_EQ(ReformatText(c.first), c.second) << ::testing::PrintToString(c.first);
}

// Lines of every length cross the read and write blocks at every kind of
// place; one line is longer than a whole read block.
std::string ManyLines() {
  std::string content;
  const std::string filler = "abcdefghij klmnopqrstuvwxyz0123456789 ";
  for (int i = 0; content.size() < 3 * ReformatterLimits::kReadBlockBytes; ++i) {
    if (i % 7 == 3) content += "  no stamp here\n";
    content += "2012-03-05T10:20:" + std::to_string(10 + i % 50) + ".123Z cpu" + std::to_string(i % 16) + ":4096)";
    for (int k = 0; k < i % 53; ++k) content += filler[(i + k) % filler.size()];
    if (i == 1000) content += std::string(ReformatterLimits::kReadBlockBytes + 5000, 'L');
    if (i % 211 == 0) content += std::string(6000, 'K');
    content += '\n';
  }
  return content + "2012-03-05T10:20:30.123Z cpu1:4096)last line without feed";
}

TEST(CalvetorFile, StreamedFileEqualsLineByLine) {
  const std::string content = ManyLines();
  for (DateMode mode : {DateMode::kTraditional, DateMode::kNone}) {
    EXPECT_TRUE(ReformatText(content, mode) == FormatEachLine(content, mode));
  }
}

// Blocks of a few bytes put every line across block ends and make both
// blocks grow; the output is the same as with the program's blocks.
TEST(CalvetorFile, SmallBlocksGiveTheSameOutput) {
  const std::string content = ReadText(testenv::SourcePath("tests/reformatter/data/vmkernel.log")) + "x\n";
  TempDir dir;
  WriteText(dir / "in.log", content);
  for (DateMode mode : {DateMode::kTraditional, DateMode::kNone}) {
    for (const StreamBlocks blocks : {StreamBlocks{1, 1}, StreamBlocks{7, 3}, StreamBlocks{64, 200}}) {
      FILE* input = std::fopen((dir / "in.log").c_str(), "r");
      ASSERT_NE(input, nullptr);
      Messages output, messages;
      EXPECT_EQ(reformatStream(input, output.stream(), mode, blocks, messages.stream()), 0);
      std::fclose(input);
      EXPECT_EQ(messages.text(), "");
      EXPECT_EQ(output.text(), ReformatText(content, mode)) << blocks.readBytes << " " << blocks.writeBytes;
    }
  }
}

// --- failures ---

TEST(CalvetorFailure, MissingInputLeavesOutputAlone) {
  TempDir dir;
  WriteText(dir / "out.log", "kept\n");
  const RunOutcome run = Reformat(dir / "missing.log", dir / "out.log");
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(run.messages, "File open error = " + (dir / "missing.log") + " (Reason:No such file or directory)\n");
  EXPECT_EQ(ReadText(dir / "out.log"), "kept\n");
}

TEST(CalvetorFailure, OutputCannotBeOpened) {
  TempDir dir;
  WriteText(dir / "in.log", "2012-03-05T10:20:30.123Z cpu1:4096)text\n");
  const RunOutcome run = Reformat(dir / "in.log", dir / "no/such/dir/out.log");
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(run.messages, "File open error = " + (dir / "no/such/dir/out.log") + ":No such file or directory\n");
}

TEST(CalvetorFailure, WriteError) {
  TempDir dir;
  WriteText(dir / "in.log", "2012-03-05T10:20:30.123Z cpu1:4096)text\nsecond\n");
  const RunOutcome run = Reformat(dir / "in.log", "/dev/full");
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(run.messages, "File write error (Reason:No space left on device)\n");
}

// The process's own memory file opens but fails its first read (offset 0
// is never mapped).
TEST(CalvetorFailure, ReadErrorIsNotTakenForTheEnd) {
  TempDir dir;
  const RunOutcome run = Reformat("/proc/self/mem", dir / "out.log");
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(run.messages, "File read error (Reason:Input/output error)\n");
}

// A directory given as the input is named in the message, and the output
// is left as it was.
TEST(CalvetorFailure, DirectoryAsInputIsNamedAndTheOutputUntouched) {
  TempDir dir;
  testenv::MakeDirs(dir / "in.log");
  WriteText(dir / "out.log", "earlier\n");
  const RunOutcome run = Reformat(dir / "in.log", dir / "out.log");
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(run.messages, "File open error = " + (dir / "in.log") + " (Reason:Is a directory)\n");
  EXPECT_EQ(testenv::ReadText(dir / "out.log"), "earlier\n");
}

// Fails every allocation from the given one on (counting from 1).
int gAllocationsLeft = 0;
void* FailingReallocate(void* block, size_t bytes) {
  if (gAllocationsLeft-- <= 0) return nullptr;
  return std::realloc(block, bytes);
}

class CalvetorAllocation : public ::testing::Test {
 protected:
  void TearDown() override { gReallocate = std::realloc; }
  RunOutcome RunFailingFrom(int allocation, const std::string& content) {
    gAllocationsLeft = allocation - 1;
    gReallocate = FailingReallocate;
    WriteText(dir_ / "in.log", content);
    return Reformat(dir_ / "in.log", dir_ / "out.log");
  }
  TempDir dir_;
};

TEST_F(CalvetorAllocation, FirstBlocks) {
  for (int allocation : {1, 2}) {
    const RunOutcome run = RunFailingFrom(allocation, "2012-03-05T10:20:30.123Z cpu1:4096)text\n");
    EXPECT_EQ(run.result, -1);
    EXPECT_EQ(run.messages, "Memory allocation error (Reason:Cannot allocate memory)\n");
    EXPECT_EQ(ReadText(dir_ / "out.log"), "");
  }
}

// A line longer than the read block needs more memory; the line that was
// still waiting is not written, those before it are.
TEST_F(CalvetorAllocation, LongLineKeepsEarlierLines) {
  const std::string longLine = std::string(ReformatterLimits::kReadBlockBytes + 10, 'L') + "\n";
  const RunOutcome run = RunFailingFrom(3, "first\nsecond\n" + longLine + "after\n");
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(run.messages, "Memory allocation error (Reason:Cannot allocate memory)\n");
  EXPECT_EQ(ReadText(dir_ / "out.log"), "first\n");
}

// --- failures while a block is written on the second thread ---

constexpr size_t kNever = SIZE_MAX;

// A stream over memory that fails once failAt bytes have passed: a read
// there fails with EIO; a write takes the bytes before it, then fails with
// ENOSPC.
class FailingStream {
 public:
  FailingStream(std::string content, size_t failAt) : content_(std::move(content)), failAt_(failAt) {
    file_ = fopencookie(this, "r+", {&Read, &Write, nullptr, nullptr});
    if (file_ != nullptr) std::setvbuf(file_, nullptr, _IONBF, 0);
  }
  ~FailingStream() {
    if (file_ != nullptr) std::fclose(file_);
  }
  FILE* file() const { return file_; }
  const std::string& written() const { return written_; }

 private:
  static ssize_t Read(void* self, char* buffer, size_t size) {
    FailingStream& s = *static_cast<FailingStream*>(self);
    if (s.read_ >= s.failAt_) {
      errno = EIO;
      return -1;
    }
    const size_t n = std::min({size, s.content_.size() - s.read_, s.failAt_ - s.read_});
    std::memcpy(buffer, s.content_.data() + s.read_, n);
    s.read_ += n;
    return static_cast<ssize_t>(n);
  }
  static ssize_t Write(void* self, const char* buffer, size_t size) {
    FailingStream& s = *static_cast<FailingStream*>(self);
    const size_t room = s.failAt_ - std::min(s.failAt_, s.written_.size());
    s.written_.append(buffer, std::min(size, room));
    if (size <= room) return static_cast<ssize_t>(size);
    errno = ENOSPC;
    return room == 0 ? -1 : static_cast<ssize_t>(room);
  }

  std::string content_;
  size_t failAt_;
  size_t read_ = 0;
  std::string written_;
  FILE* file_;
};

struct FailureOutcome {
  int result;
  std::string messages;
  std::string output;
};

// Runs reformatStream from content that fails to read at readFailsAt into
// an output that fails to write at writeFailsAt.
FailureOutcome RunWithFailures(const std::string& content, size_t readFailsAt, size_t writeFailsAt) {
  FailingStream input(content, readFailsAt), output("", writeFailsAt);
  EXPECT_NE(input.file(), nullptr);
  EXPECT_NE(output.file(), nullptr);
  Messages messages;
  const StreamBlocks blocks = {512, 1024};  // no line makes either grow
  const int result = reformatStream(input.file(), output.file(), DateMode::kTraditional, blocks, messages.stream());
  return {result, messages.text(), output.written()};
}

// The same run without the second thread: its block is refused (the third
// allocation), so every block is written in place.
int gAllocationsBeforeRefusal = 0;
void* RefuseAfterTwo(void* block, size_t bytes) {
  if (gAllocationsBeforeRefusal-- <= 0) return nullptr;
  return std::realloc(block, bytes);
}

FailureOutcome RunWithFailuresInPlace(const std::string& content, size_t readFailsAt, size_t writeFailsAt) {
  gAllocationsBeforeRefusal = 2;
  gReallocate = RefuseAfterTwo;
  FailureOutcome outcome = RunWithFailures(content, readFailsAt, writeFailsAt);
  gReallocate = std::realloc;
  return outcome;
}

// Whatever fails first in the order of the input tells its message, and the
// output holds the same bytes, as when every block is written in place: read
// failures all through the input with write failures early and midway, and
// write failures all through the output, the last block's included.
TEST(CalvetorWriteThread, FailuresAsWrittenInPlace) {
  std::string content;
  for (int i = 0; i < 500; ++i) content += "2012-03-05T10:20:30.123Z cpu1:4096)abc\n";
  std::vector<std::pair<size_t, size_t>> failures;  // read, write
  for (size_t read = 0; read < content.size(); read += 300) {
    for (size_t write : {kNever, size_t{100}, size_t{2000}, size_t{5000}, size_t{12000}}) {
      failures.push_back({read, write});
    }
  }
  for (size_t write = 0; write < content.size() * 2; write += 200) failures.push_back({kNever, write});
  for (const auto& failure : failures) {
    const std::string where =
        "read fails at " + std::to_string(failure.first) + ", write at " + std::to_string(failure.second);
    const FailureOutcome threaded = RunWithFailures(content, failure.first, failure.second);
    const FailureOutcome inPlace = RunWithFailuresInPlace(content, failure.first, failure.second);
    ASSERT_EQ(threaded.messages, inPlace.messages) << where;
    ASSERT_EQ(threaded.result, inPlace.result) << where;
    ASSERT_TRUE(threaded.output == inPlace.output) << where;
  }
  EXPECT_EQ(RunWithFailuresInPlace(content, kNever, kNever).output, FormatEachLine(content, DateMode::kTraditional));
  EXPECT_LT(gAllocationsBeforeRefusal, 0) << "the second block was never asked for";
  EXPECT_EQ(RunWithFailures(content, kNever, 22800).messages, "File write error (Reason:No space left on device)\n");
  EXPECT_EQ(RunWithFailures(content, 3000, kNever).messages, "File read error (Reason:Input/output error)\n");
}

}  // namespace
