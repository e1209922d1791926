// Fuzz target of Calvetor's streamed whole-file run (reformatStream): for
// arbitrary file bytes, either date mode and read and write blocks of 1 to
// kMaxBlockBytes bytes (so that lines cross block ends at every kind of
// place, and long lines make the blocks grow), the run succeeds without a
// message and writes exactly the bytes of formatting the file line by line
// with formatLine, less a last formatted line that begins with a carriage
// return or a line feed or has a line feed as its second character.
//
// Input (FuzzedDataProvider): the date mode from the last byte, the two
// block sizes from the next ones, then the two bytes of ConsumeFileBytes;
// the rest is the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Calvetor.h"
#include "FuzzScratch.h"
#include "LineFormat.h"
#include "ReformatterLimits.h"

namespace {

constexpr size_t kMaxBlockBytes = 600;

// The output expected: each line formatted on its own, the last one dropped
// when it is blank or a single character.
std::string FormatLineByLine(const std::string& content, DateMode mode) {
  std::string result;
  size_t lastStart = 0;
  for (size_t start = 0; start < content.size();) {
    size_t end = content.find('\n', start);
    end = end == std::string::npos ? content.size() : end + 1;
    std::vector<char> out(end - start + ReformatterLimits::kMaxAddedBytes);
    lastStart = result.size();
    result.append(out.data(), formatLine(content.data() + start, end - start, mode, out.data()));
    start = end;
  }
  const std::string last = result.substr(lastStart);
  if (!last.empty() && (last[0] == '\r' || last[0] == '\n' || (last.size() >= 2 && last[1] == '\n'))) {
    result.resize(lastStart);
  }
  return result;
}

// A stream into memory, with its text once closed.
class MemoryOutput {
 public:
  MemoryOutput() : stream_(open_memstream(&text_, &size_)) {
    if (stream_ == nullptr) std::abort();
  }
  ~MemoryOutput() {
    if (stream_ != nullptr) std::fclose(stream_);
    std::free(text_);
  }
  FILE* stream() const { return stream_; }
  std::string Close() {
    std::fclose(stream_);
    stream_ = nullptr;
    return std::string(text_, size_);
  }

 private:
  char* text_ = nullptr;
  size_t size_ = 0;
  FILE* stream_;
};

[[noreturn]] void Fail(const char* what, const StreamBlocks& blocks, size_t got, size_t expected) {
  std::fprintf(stderr, "reformatStream: %s (read block %zu, write block %zu; %zu bytes, expected %zu)\n", what,
               blocks.readBytes, blocks.writeBytes, got, expected);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const DateMode mode = in.ConsumeBool() ? DateMode::kNone : DateMode::kTraditional;
  StreamBlocks blocks;
  blocks.readBytes = in.ConsumeIntegralInRange<size_t>(1, kMaxBlockBytes);
  blocks.writeBytes = in.ConsumeIntegralInRange<size_t>(1, kMaxBlockBytes);
  const std::string content = fuzzscratch::ConsumeFileBytes(in);
  const std::string path = fuzzscratch::Path("vmkernel.log");
  fuzzscratch::WriteFile(path, content);

  FILE* input = std::fopen(path.c_str(), "r");
  if (input == nullptr) std::abort();
  MemoryOutput output, messages;
  const int result = reformatStream(input, output.stream(), mode, blocks, messages.stream());
  std::fclose(input);
  const std::string written = output.Close();
  const std::string said = messages.Close();
  if (result != 0 || !said.empty()) Fail(("failed: " + said).c_str(), blocks, written.size(), 0);
  const std::string expected = FormatLineByLine(content, mode);
  if (written != expected) Fail("output differs from formatting line by line", blocks, written.size(), expected.size());
  return 0;
}
