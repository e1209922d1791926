// Writes synthetic syslog records of about the given size to standard
// output, for the Quorvand benchmark: traditional stamps ("Dec 16 10:20:30
// host tag: message"), lines of random lengths from 60 to 600 bytes, every
// message carrying its sequence number.
//   gen_forwarded_syslog MEGABYTES [FIRST_SECOND [SECONDS_PER_RECORD [HOST [TAG [SEED]]]]]
// FIRST_SECOND counts from Jan 1 00:00:00 (default: Feb 1 00:00:00); the
// stamps advance by SECONDS_PER_RECORD (default 1) per record and, within
// one year, keep their order. The same arguments give the same bytes.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr long long kSecondsPerDay = 86400;
constexpr long long kSecondsPerYear = 365 * kSecondsPerDay;
constexpr size_t kShortestLine = 60;
constexpr size_t kLongestLine = 600;

const char* const kWords[] = {"connection", "from",   "accepted", "session", "opened", "for",   "user",
                              "root",       "closed", "port",     "device",  "state",  "path",  "vmhba2",
                              "C0:T1:L4",   "update", "request",  "failed",  "0x2000", "retry", "ok"};

// "Mmm dd hh:mm:ss" of the second of the year (wrapping after Dec 31).
std::string Stamp(long long second) {
  long long day = (second % kSecondsPerYear) / kSecondsPerDay;
  int month = 0;
  while (day >= kMonthDays[month]) day -= kMonthDays[month++];
  const long long inDay = second % kSecondsPerDay;
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%s %2d %02d:%02d:%02d", kMonths[month], static_cast<int>(day) + 1,
                static_cast<int>(inDay / 3600), static_cast<int>(inDay / 60 % 60), static_cast<int>(inDay % 60));
  return stamp;
}

}  // namespace

int main(int argc, char* argv[]) {
  const long long megabytes = argc > 1 ? std::atoll(argv[1]) : 1024;
  long long second = argc > 2 ? std::atoll(argv[2]) : 31 * kSecondsPerDay;
  const long long step = argc > 3 ? std::atoll(argv[3]) : 1;
  const std::string host = argc > 4 ? argv[4] : "esxi5";
  const std::string tag = argc > 5 ? argv[5] : "hostd[2741]:";
  std::mt19937 random(argc > 6 ? static_cast<unsigned>(std::atol(argv[6])) : 1216u);
  std::uniform_int_distribution<size_t> length(kShortestLine, kLongestLine);

  const long long target = megabytes * 1024 * 1024;
  std::string line;
  long long written = 0;
  for (long long seq = 0; written < target; ++seq, second += step) {
    const size_t wanted = length(random);
    line = Stamp(second) + " " + host + " " + tag + " seq=" + std::to_string(seq);
    while (line.size() < wanted) {
      line += ' ';
      line += kWords[random() % (sizeof kWords / sizeof kWords[0])];
    }
    line.resize(wanted - 1);
    if (line.back() == ' ') line.back() = '.';
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    written += static_cast<long long>(line.size());
  }
  return 0;
}
