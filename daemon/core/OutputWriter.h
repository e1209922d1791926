// The agent syslog output file as the merge at start and the monitoring
// loop write it: appended to in blocks, rotated by size, and cut back to
// the end stored with the resume points. The rotation and the health
// figures stay the daemon's (OutputOwner).
#ifndef QUORVAND_OUTPUT_WRITER_H
#define QUORVAND_OUTPUT_WRITER_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "CVmLogConf.h"
#include "QuorvandFigures.h"
#include "RecordLine.h"

class CPutLog;

// What the writer asks of the daemon: the size at which the output file is
// rotated, its rotation (CWatchVmLog::RotateChk), and the figures that its
// records and rotations count in.
// A plain record of the daemon's hooks, so that the writer needs no class
// of the daemon.
struct OutputOwner {
  std::function<off_t()> rotateLimitBytes;
  std::function<int(FILE*)> rotateChk;
  QuorvandFigures* figures;
};

// Messages that differ between the callers.
struct OutputMessages {
  const char* openError;    // "...%s (%s)": name, system text
  const char* rotateError;  // "...%s": previous generation's name
  const char* writeError;   // "...%s (%s)": name, system text
};

// Stores the resume state that belongs to the output's end given (the
// caller's cursors and bookmark); false when it can't be stored (reported
// by the caller).
using OutputCommit = std::function<bool(const OutputEnd&)>;

// The agent syslog output file, appended to and rotated by size.
//
// Records go out in large blocks; every write is checked. Before the file
// is rotated and when the caller finishes, it is flushed to the storage
// device and its end handed over, so that a resume point is only ever
// stored together with the output it belongs to (the caller stores both in
// one write of the configuration). A writer that fails or is abandoned
// cuts the output back to the end stored last: no partial record and no
// record whose resume point was not stored stays behind.
class OutputWriter {
 public:
  OutputWriter(OutputOwner owner, CVmLogConf& conf, CPutLog& trace, const OutputMessages& messages);
  ~OutputWriter();  // an unfinished writer is abandoned
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  // Called before every rotation of the output.
  void SetCommit(OutputCommit commit) { commit_ = std::move(commit); }
  // Opens the current output file; false (traced) when it can't be opened.
  bool Open();
  // Appends the record, then rotates the file when it reached its limit.
  // False (traced) when writing, storing, rotating or reopening fails.
  bool Write(const char* record, size_t size);
  bool Write(const LineView& line) { return Write(line.data, line.size); }
  // Flushes to the storage device and closes; End() then tells where the
  // output ends. False (traced) on failure.
  bool Finish();
  const OutputEnd& End() const { return end_; }
  // Drops what is not written yet, closes, and cuts the output back: the
  // file it wrote to the size it had when opened (what came later was
  // never stored), the output as a whole to the end stored last.
  void Abandon();

 private:
  bool WriteBuffer();
  bool Sync();
  bool RotateWhenDue();
  void CutOwnFile();
  void CloseFile();
  void TraceWriteError(int error) const;

  OutputOwner owner_;
  CVmLogConf& conf_;
  CPutLog& trace_;
  OutputMessages messages_;
  OutputCommit commit_;
  int fd_ = -1;
  std::string buffer_;
  off_t size_ = 0;  // the file's size with the buffer written
  off_t limit_ = 0;
  uint64_t inode_ = 0;
  off_t openedSize_ = -1;  // the file's size when opened; -1: none opened
  uint64_t unsyncedRecords_ = 0;  // written since the last flush to the device
  uint64_t unsyncedBytes_ = 0;
  OutputEnd end_;
};

// Cuts the output back to the end stored with the last resume points: the
// bytes after it are a partial record or records of a cycle that was cut
// short, whose resume points were not stored. When the file of that end is
// now the previous generation, the current file holds only such records
// and is emptied. Nothing happens without a stored end or when neither
// file is the one it names. False (traced) when cutting fails.
bool CutOutputToStoredEnd(CVmLogConf& conf, CPutLog& trace);

// The current output file's end now (created empty when missing); false
// when it can't be opened.
bool CurrentOutputEnd(CVmLogConf& conf, OutputEnd* end);

#endif
