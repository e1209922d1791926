// Drawvell, the remote syslog copier: options, the esxcli run that prints the
// host's file, and the byte-exact copy of everything after its status line.
#include "Drawvell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CommandPipe.h"
#include "ErrInfo.h"
#include "StopSignal.h"

using namespace DrawvellLimits;

namespace {

const char kUsage[] = "Usage: Drawvell -i <input file path> [-o <output file path>]\n";
// Read buffer of the status line; only its first 15 characters matter.
constexpr size_t kStatusLineChars = 500;

// Copies a path option into its field. Returns false when it does not fit.
bool copyPath(char (&field)[kPathChars], const char* value) {
  if (std::strlen(value) >= kPathChars) return false;
  std::strcpy(field, value);
  return true;
}

// The esxcli command line, one value per argument. The password is not on
// it: command lines are readable by every local user.
std::vector<std::string> esxcliCommand(const ServerInfoData& server, const RequestData& request) {
  return {"esxcli",
          std::string("--server=") + server.ipAddress,
          std::string("--username=") + server.username,
          "getsyslog",
          "com",
          std::string("--fname=") + request.infile};
}

// The local output file, closed on every path.
class OutputFile {
 public:
  ~OutputFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  bool open(const char* path) {
    file_ = std::fopen(path, "we");
    path_ = path;
    return file_ != nullptr;
  }
  FILE* get() const { return file_; }
  // Closes the file; false when it or an earlier write failed.
  bool close() {
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
  }
  // Removes a partly written copy, but never anything but a regular file
  // (the path may name a device such as /dev/stdout).
  void removePartial() const {
    struct stat st;
    if (stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path_.c_str());
  }

 private:
  FILE* file_ = nullptr;
  std::string path_;
};

// Reads the rest of a status line longer than the read buffer, so that no
// piece of it reaches the copy.
void skipRestOfLine(CommandPipe& pipe, char (&piece)[kStatusLineChars]) {
  size_t len = std::strlen(piece);
  while (len > 0 && piece[len - 1] != '\n' && pipe.readLine(piece, sizeof piece)) len = std::strlen(piece);
}

// Reads the first output line. Returns false after writing the message
// when it is there and does not begin with "getsyslog start".
bool checkStatusLine(CommandPipe& pipe, char* strErrInfo) {
  char line[kStatusLineChars];
  if (!pipe.readLine(line, sizeof line)) return true;  // no output at all (or cut short: see finish)
  if (std::strncmp(line, kGetsyslogStart, kGetsyslogStartChars) != 0) {
    writeQuotedLineErrInfo(strErrInfo, "Error: esxcli getsyslog com (", line, ")\n");
    return false;
  }
  skipRestOfLine(pipe, line);
  return true;
}

// Copies everything left of the output to `out`, byte for byte. Returns
// false when a write failed.
bool copyContent(CommandPipe& pipe, FILE* out) {
  std::vector<char> block(kCopyBlockBytes);
  long got;
  while ((got = pipe.read(block.data(), block.size())) > 0) {
    const size_t count = static_cast<size_t>(got);
    if (std::fwrite(block.data(), 1, count, out) != count) return false;
  }
  return std::ferror(out) == 0;
}

}  // namespace

int getArgument(int argc, char* argv[], ArgInfo* argInfo) {
  RequestData* request = argInfo->reqData;
  int inputs = 0, outputs = 0;
  optind = 0;  // full restart of the option parser
  int option;
  while ((option = getopt(argc, argv, "i:o:")) != -1) {
    bool fits = false;
    if (option == 'i') {
      fits = copyPath(request->infile, optarg);
      ++inputs;
    } else if (option == 'o') {
      fits = copyPath(request->outfile, optarg);
      ++outputs;
    }
    if (!fits) {
      writeErrInfo(argInfo->strErrInfo, kUsage);
      return -1;
    }
  }
  if (inputs != 1 || outputs > 1) {
    writeErrInfo(argInfo->strErrInfo, kUsage);
    return -1;
  }
  return 0;
}

int invokeEsxcli(char* strErrInfo, const ServerInfoData* serverInfo, const RequestData* reqData) {
  CommandPipe pipe;
  if (!pipe.start(esxcliCommand(*serverInfo, *reqData), {std::string("VI_PASSWORD=") + serverInfo->password},
                  gHostToolDeadlines.esxcliGetsyslogSec)) {
    writeErrInfo(strErrInfo, "Error: failed to execute a command to ESXCLI.\n");
    return -1;
  }
  OutputFile file;
  const bool toFile = reqData->outfile[0] != '\0';
  if (toFile && !file.open(reqData->outfile)) {
    char message[RawIpmiLimits::kErrInfoChars];
    std::snprintf(message, sizeof message, "Error: failed to open specified output file. (%s: %s)\n",
                  reqData->outfile, std::strerror(errno));
    writeErrInfo(strErrInfo, message);
    return -1;
  }
  if (!checkStatusLine(pipe, strErrInfo)) return -1;
  bool written = copyContent(pipe, toFile ? file.get() : stdout);
  written = (toFile ? file.close() : std::fflush(stdout) == 0) && written;
  if (!written) {
    if (toFile) file.removePartial();
    writeErrInfo(strErrInfo, "Error: failed to write the output.\n");
    return -1;
  }
  // A transfer cut short by the deadline, or by an esxcli that failed part
  // way, is not the host's whole file.
  if (pipe.finish() != ChildEnd::kSucceeded) {
    if (toFile) file.removePartial();
    writeErrInfo(strErrInfo, "Error: failed to get the result of the esxcli command.\n");
    return -1;
  }
  return 0;
}

int drawvellMain(int argc, char* argv[]) {
  RequestData request;
  ServerInfoData serverInfo;
  char strErrInfo[RawIpmiLimits::kErrInfoChars];
  std::memset(&request, 0, sizeof request);
  std::memset(&serverInfo, 0, sizeof serverInfo);
  std::memset(strErrInfo, 0, sizeof strErrInfo);
  ArgInfo argInfo = {&request, strErrInfo};
  if (getArgument(argc, argv, &argInfo) != 0 || getServerInfo(strErrInfo, &serverInfo) != 0 ||
      invokeEsxcli(strErrInfo, &serverInfo, &request) != 0) {
    std::fputs(strErrInfo, stdout);
    endIfStopRequested();
    return 1;
  }
  return 0;
}
