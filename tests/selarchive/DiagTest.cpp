// Diagnostic lines (format, level filter, cut and line ends) and the
// retrying stdio wrappers, with interrupted transfers simulated by a custom
// stream.
#include <syslog.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "EvlarchFixture.h"
#include "diag.h"

namespace {

using evltest::EvlarchTest;

// Each test starts from the fixture's output level 7, errno is part of every line, and the log is
// read back from the captured file. So a test sets the level or errno first wherever the expected
// text or number of lines depends on it. FlakyText and its callbacks take the place of a real
// file, so the retrying wrappers meet EINTR and I/O errors at chosen points.
class DiagTest : public EvlarchTest {};

TEST_F(DiagTest, LineFormatPriorityAndLevelFilter) {
  gOutputLevel = 4;
  errno = 0;
  DP(LV_INFO, "saveSelInfo()", "Writing of device information file.", 0, "%s", "");
  DP(LV_WARNI, "main()", "retry over.", 580, "tried %s function: %u/%u times.", "getNewSel", 3u, 3u);
  gOutputLevel = 5;
  // This value must show up as (2) in the next line and still be in errno afterwards, since a
  // caller may log before it looks at errno.
  errno = 2;
  DP(LV_INFO, "saveSelInfo()", "Writing of device information file.", 0, "%s", "");
  EXPECT_EQ(errno, 2);
  gOutputLevel = 9;
  DP(9, "f()", "m", -1, "%s", "");
  DP(LV_ERROR, "f()", "m", 1, "%s", "");
  DP(LV_START, "main()", "Start of Evlarch.", 0, "%s", "");
  DP(LV_STOP, "main()", "Stop  of Evlarch.", 0, "%s", "");
  DP(LV_DEBUG, "f()", "m", 0, "%s", "");
  DP(LV_TRACE, "f()", "m", 0, "%s", "");
  auto entries = testenv::ReadSyslogCapture(dir / "syslog");
  // Nine calls were made and the first was filtered at level 4. The loop below indexes priorities
  // by entry, so a different count has to end the test here.
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries[0].text, ", WARNI, main(): retry over., 580, (0), tried getNewSel function: 3/3 times.");
  EXPECT_EQ(entries[1].text, ", INFO , saveSelInfo(): Writing of device information file., 0, (2), ");
  EXPECT_EQ(entries[2].text, ", ?????, f(): m, -1, (2), ");
  // Each line has its level's priority: only failures are errors.
  const int priorities[] = {LOG_WARNING, LOG_INFO, LOG_INFO, LOG_ERR, LOG_INFO, LOG_INFO, LOG_DEBUG, LOG_DEBUG};
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].priority, priorities[i]) << entries[i].text;
    EXPECT_EQ(entries[i].ident, "");  // the log is never opened: the program's name
  }
}

TEST_F(DiagTest, DetailCutTo99CharactersAndLineEndsBecomeBlanks) {
  errno = 0;
  DP(LV_ERROR, "f()", "m", 1, "%s", std::string(150, 'x').c_str());
  DP(LV_ERROR, "f()", "m", 1, "one\r\ntwo\nthree");
  auto log = Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], ", ERROR, f(): m, 1, (0), " + std::string(99, 'x'));
  // CR and LF are replaced one by one, hence two blanks after "one" and a single one after "two".
  EXPECT_EQ(log[1], ", ERROR, f(): m, 1, (0), one  two three");
}

TEST_F(DiagTest, MissingFileIsInfoAndKeepsEnoent) {
  gOutputLevel = 4;
  EXPECT_EQ(fopenRetry("absent", "rb"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(Log().empty());
  gOutputLevel = 5;
  EXPECT_EQ(fopenRetry("absent", "rb"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(Log(), std::vector<std::string>{", INFO , fopenRetry(): no file entry., 224, (2), absent"});
  testenv::MakeDirs(Work("dir"));
  // Opening a directory for writing fails with EISDIR (21) rather than ENOENT, which leads to the
  // warning instead of the info line.
  EXPECT_EQ(fopenRetry("dir", "wb"), nullptr);
  EXPECT_EQ(LogWith("fopen() call failed.").size(), 1u);
  EXPECT_NE(LogWith(", WARNI, fopenRetry(): fopen() call failed., 229, (21), Is a directory").size(), 0u);
}

// A stream over a fixed text whose reads fail with EINTR a given
// number of times (each failure transfers nothing).
struct FlakyText {
  std::string text;
  // Shared by flakyRead and flakySeek, so a wrapper that seeks back really gets the same bytes
  // again.
  off_t pos = 0;
  int interruptions = 0;
  int shortReadErrno = 0;  // when set: reads past 4 bytes fail with it
};

// Interruptions are used up first and leave pos alone.
ssize_t flakyRead(void* cookie, char* buf, size_t size) {
  auto* f = static_cast<FlakyText*>(cookie);
  if (f->interruptions > 0) {
    f->interruptions--;
    errno = EINTR;
    return -1;
  }
  if (f->shortReadErrno != 0 && f->pos >= 4) {
    errno = f->shortReadErrno;
    return -1;
  }
  size_t n = std::min(size, f->text.size() - static_cast<size_t>(f->pos));
  // Stops the first transfer at byte 4 so that the next one fails: a request for 8 bytes at
  // position 0 gets 4, then shortReadErrno.
  if (f->shortReadErrno != 0) n = std::min(n, static_cast<size_t>(4 - f->pos));
  memcpy(buf, f->text.data() + f->pos, n);
  f->pos += static_cast<off_t>(n);
  return static_cast<ssize_t>(n);
}

// stdio takes the new position from *offset, and ftello depends on it.
int flakySeek(void* cookie, off64_t* offset, int whence) {
  auto* f = static_cast<FlakyText*>(cookie);
  if (whence == SEEK_SET) f->pos = *offset;
  else if (whence == SEEK_CUR) f->pos += *offset;
  else f->pos = static_cast<off_t>(f->text.size()) + *offset;
  *offset = f->pos;
  return 0;
}

FILE* openFlaky(FlakyText* f, const char* mode) {
  // Without a close callback fclose leaves the FlakyText alone; it belongs to the test and must
  // outlive the stream.
  cookie_io_functions_t io = {flakyRead, nullptr, flakySeek, nullptr};
  FILE* stream = fopencookie(f, mode, io);
  setvbuf(stream, nullptr, _IONBF, 0);  // every transfer reaches the cookie
  return stream;
}

TEST_F(DiagTest, InterruptedReadIsRepeatedFromItsStart) {
  FlakyText f{"0123456789", 0, 2, 0};
  FILE* stream = openFlaky(&f, "r");
  char buf[4] = {};
  ASSERT_EQ(fseeko(stream, 2, SEEK_SET), 0);
  // Two attempts fail and the third succeeds. Starting at 2 rather than 0 shows that the repeat
  // goes back to where the read began, not to the start of the file.
  EXPECT_EQ(freadRetry(buf, 1, 4, stream), 4);
  EXPECT_EQ(std::string(buf, 4), "2345");
  EXPECT_EQ(LogWith("fread() call failed. EINTR. retry...").size(), 2u);
  EXPECT_EQ(LogWith("nmemb 4, Interrupted system call").size(), 2u);
  fclose(stream);
}

TEST_F(DiagTest, ThreeInterruptionsGiveUp) {
  FlakyText f{"0123456789", 0, 3, 0};
  FILE* stream = openFlaky(&f, "r");
  char buf[4] = {};
  // The third failure is logged too, but no fourth attempt follows, although it would have
  // succeeded.
  EXPECT_EQ(freadRetry(buf, 1, 4, stream), 0);
  EXPECT_EQ(LogWith("EINTR").size(), 3u);
  fclose(stream);
}

TEST_F(DiagTest, ShortReadWarnsOnceAndReturnsToStart) {
  FlakyText f{"0123456789", 0, 0, EIO};
  FILE* stream = openFlaky(&f, "r");
  char buf[8] = {};
  // The count of bytes read is returned even though the stream is moved back to its start. EIO,
  // unlike EINTR, is not retried.
  EXPECT_EQ(freadRetry(buf, 1, 8, stream), 4);
  EXPECT_EQ(LogWith(", WARNI, freadRetry(): fread() call failed., 4, (5), ").size(), 1u);
  EXPECT_EQ(ftello(stream), 0);
  fclose(stream);
}

TEST_F(DiagTest, FailedSeekAndTellAreReported) {
  // A pipe has no position, so seeking and telling both fail on it.
  FILE* pipeEnd = popen("true", "r");
  ASSERT_NE(pipeEnd, nullptr);
  EXPECT_LT(fseekRetry(pipeEnd, 10, SEEK_SET), 0);
  EXPECT_LT(ftellRetry(pipeEnd), 0);
  char buf[2];
  EXPECT_LT(freadRetry(buf, 1, 2, pipeEnd), 0);  // no start position: nothing read
  pclose(pipeEnd);
  EXPECT_EQ(LogWith("fseek() call failed.").size(), 1u);
  // One line is from ftellRetry itself, the other from freadRetry, which asks for the start
  // position before it reads.
  EXPECT_EQ(LogWith("ftell() call failed.").size(), 2u);
}

}  // namespace
