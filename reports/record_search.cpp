#include "reports/record_search.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>

#include "posix/posix.h"
#include "survey/cipher.h"
#include "survey/record.h"

namespace reports {

void ResultRow::Set(int field, std::string_view value) {
  const std::size_t n = std::min(value.size(), kFieldSize[field]);
  std::memcpy(Buffer(field), value.data(), n);
  SetLength(field, n);
}

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Anonymous memory of `bytes` (a multiple of 2 MiB), aligned to 2 MiB. With
// `huge`, the kernel is asked for huge pages: one fault maps 2 MiB instead of
// 4 KiB, which is most of the cost of filling a million rows.
void* MapAligned(std::size_t bytes, bool huge) {
  void* raw = ::mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::uintptr_t tail = aligned + bytes;
  if (start + bytes + kHugePage > tail) ::munmap(reinterpret_cast<void*>(tail), start + bytes + kHugePage - tail);
  if (huge) ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

void ResultRows::Unmap::operator()(ResultRow* p) const { ::munmap(p, kChunkBytes); }

ResultRow& ResultRows::AddFront() {
  if (size_ == chunks_.size() * kChunk) {
    // The first chunk keeps small pages, so a small result stays small.
    std::unique_ptr<ResultRow, Unmap> chunk(static_cast<ResultRow*>(MapAligned(kChunkBytes, !chunks_.empty())));
    chunks_.push_back(std::move(chunk));
  }
  ResultRow* row = new (chunks_[size_ / kChunk].get() + size_ % kChunk) ResultRow;
  ++size_;
  return *row;
}

void ResultRows::clear() {
  chunks_.clear();
  size_ = 0;
}

namespace {

bool AllDigits(std::string_view s, std::size_t minLen, std::size_t maxLen) {
  if (s.size() < minLen || s.size() > maxLen) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

int ToInt(std::string_view digits) {
  int v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  return v;
}

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// The comma-separated fields of one line: five views, missing ones empty.
struct Fields {
  std::string_view f[ResultRow::kFieldCount];
};

// Lines are short: a plain scan beats a library call per field.
Fields SplitFields(std::string_view line) {
  Fields out;
  const char* p = line.data();
  const char* const end = p + line.size();
  for (int i = 0; i < ResultRow::kFieldCount; ++i) {
    const char* start = p;
    while (p != end && *p != ',') ++p;
    out.f[i] = std::string_view(start, static_cast<std::size_t>(p - start));
    if (p == end) break;
    ++p;
  }
  return out;
}

class Searcher {
 public:
  Searcher(std::string_view key, const SearchFilters& filters, SearchResult& result, std::string_view source)
      : key_(key), filters_(filters), result_(result), source_(source) {}

  void Line(std::string_view line, std::size_t lineNumber) {
    if (line.empty()) return;  // no record on an empty line
    const Fields fields = SplitFields(line);
    // Fields a filter deciphered whole; the row takes their first bytes.
    const std::string* plain[ResultRow::kFieldCount] = {};
    if (filters_.byDate) {
      if (!PassesDate(fields.f[ResultRow::Data], lineNumber)) return;
      plain[ResultRow::Data] = &date_;
    }
    if (filters_.byTime) {
      if (!PassesTime(fields.f[ResultRow::Hora], lineNumber)) return;
      plain[ResultRow::Hora] = &time_;
    }
    if (filters_.byOperator) {
      if (!PassesOperator(fields.f[ResultRow::Opera])) return;
      plain[ResultRow::Opera] = &opera_;
    }
    Count(fields, lineNumber);
    ResultRow& row = result_.rows.AddFront();
    for (int i = 0; i < ResultRow::kFieldCount; ++i) {
      if (plain[i]) {
        row.Set(i, *plain[i]);
        continue;
      }
      // Only the pairs that survive the cut are deciphered.
      const std::string_view cipher = fields.f[i].substr(0, 2 * ResultRow::kFieldSize[i]);
      row.SetLength(i, survey::DecifraInto(key_, cipher, row.Buffer(i)));
    }
  }

 private:
  std::string Where(std::size_t lineNumber) const {
    std::string s = "on line " + std::to_string(lineNumber) + " of the data file";
    if (!source_.empty()) s += " " + Quoted(source_);
    return s;
  }

  bool PassesDate(std::string_view cipher, std::size_t lineNumber) {
    survey::DecifraInto(key_, cipher, date_);
    CivilDate date;
    if (!ParseDate(date_, date))
      throw SearchError("The stored date " + Quoted(date_) + " " + Where(lineNumber) + " is not a valid date.");
    return filters_.dateFrom.Key() <= date.Key() && date.Key() <= filters_.dateTo.Key();
  }

  bool PassesTime(std::string_view cipher, std::size_t lineNumber) {
    survey::DecifraInto(key_, cipher, time_);
    int minutes = 0;
    if (!ParseTime(time_, minutes))
      throw SearchError("The stored time " + Quoted(time_) + " " + Where(lineNumber) + " is not a valid time.");
    if (!boxesRead_) {
      if (!ParseTime(filters_.timeFrom, from_))
        throw SearchError("The start time " + Quoted(filters_.timeFrom) + " is not a valid time.");
      if (!ParseTime(filters_.timeTo, to_))
        throw SearchError("The end time " + Quoted(filters_.timeTo) + " is not a valid time.");
      boxesRead_ = true;
    }
    return from_ <= minutes && minutes <= to_;
  }

  bool PassesOperator(std::string_view cipher) {
    // Same bytes means the same cipher length first: most records fail there.
    if (cipher.size() / 2 != filters_.opera.size()) return false;
    survey::DecifraInto(key_, cipher, opera_);
    return opera_ == filters_.opera;
  }

  void Count(const Fields& fields, std::size_t lineNumber) {
    survey::DecifraInto(key_, fields.f[ResultRow::Nota], scratch_);
    const std::string_view rating = TrimRating(scratch_);
    std::int32_t* target = nullptr;
    RatingCounts& c = result_.counts;
    if (rating == survey::kMuitoSatisfeito) target = &c.muitoSatisfeito;
    else if (rating == survey::kSatisfeito) target = &c.satisfeito;
    else if (rating == survey::kInsatisfeito) target = &c.insatisfeito;
    else if (rating == survey::kMuitoInsatisfeito) target = &c.muitoInsatisfeito;
    if (!target) return;
    survey::DecifraInto(key_, fields.f[ResultRow::Qtd], scratch_);
    std::int32_t n = 0;
    if (!ParseCount(scratch_, n))
      throw SearchError("The stored count " + Quoted(scratch_) + " " + Where(lineNumber) + " is not a whole number.");
    std::int32_t sum = 0;
    if (__builtin_add_overflow(*target, n, &sum))
      throw SearchError("The count " + Quoted(scratch_) + " " + Where(lineNumber) +
                        " takes its rating's total beyond 2147483647.");
    *target = sum;
  }

  std::string_view key_;
  const SearchFilters& filters_;
  SearchResult& result_;
  std::string_view source_;
  std::string scratch_, date_, time_, opera_;
  bool boxesRead_ = false;
  int from_ = 0, to_ = 0;
};

}  // namespace

bool ParseDate(std::string_view text, CivilDate& date) {
  const std::size_t a = text.find('/');
  if (a == std::string_view::npos) return false;
  const std::size_t b = text.find('/', a + 1);
  if (b == std::string_view::npos) return false;
  const std::string_view d = text.substr(0, a), m = text.substr(a + 1, b - a - 1), y = text.substr(b + 1);
  if (!AllDigits(d, 1, 2) || !AllDigits(m, 1, 2) || !AllDigits(y, 1, 4)) return false;
  CivilDate out{ToInt(y), ToInt(m), ToInt(d)};
  if (out.year < 1 || out.month < 1 || out.month > 12 || out.day < 1 || out.day > DaysInMonth(out.year, out.month))
    return false;
  date = out;
  return true;
}

bool ParseTime(std::string_view text, int& minutes) {
  const std::size_t a = text.find(':');
  if (a == std::string_view::npos) return false;
  const std::string_view h = text.substr(0, a), m = text.substr(a + 1);
  if (!AllDigits(h, 1, 2) || !AllDigits(m, 1, 2)) return false;
  const int hh = ToInt(h), mm = ToInt(m);
  if (hh > 23 || mm > 59) return false;
  minutes = hh * 60 + mm;
  return true;
}

bool ParseCount(std::string_view text, std::int32_t& count) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 10 || !AllDigits(text, 1, 10)) return false;
  std::int64_t v = 0;
  for (char c : text) v = v * 10 + (c - '0');
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  count = static_cast<std::int32_t>(v);
  return true;
}

std::string_view TrimRating(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
  return text;
}

void SearchRecords(std::string_view key, std::string_view text, const SearchFilters& filters, SearchResult& result,
                   std::string_view sourceName) {
  result.rows.clear();
  result.counts = {};
  Searcher searcher(key, filters, result, sourceName);
  // Lines end at LF, CR or CR LF; a last line without an end counts.
  const char* const base = text.data();
  const std::size_t n = text.size();
  // The writers end every line with LF alone: look for CR only when the file has one.
  const bool hasCr = std::memchr(base, '\r', n) != nullptr;
  std::size_t pos = 0, lineNumber = 0;
  while (pos < n) {
    const void* lf = std::memchr(base + pos, '\n', n - pos);
    std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - base) : n;
    const void* cr = hasCr ? std::memchr(base + pos, '\r', end - pos) : nullptr;
    if (cr) end = static_cast<std::size_t>(static_cast<const char*>(cr) - base);
    searcher.Line(text.substr(pos, end - pos), ++lineNumber);
    if (end == n) break;
    pos = end + 1;
    if (base[end] == '\r' && pos < n && base[pos] == '\n') ++pos;
  }
}

void SearchDataFile(std::string_view key, const std::string& path, const SearchFilters& filters,
                    SearchResult& result) {
  result.rows.clear();
  result.counts = {};
  auto fail = [&](int err, const char* what) {
    throw std::system_error(err, std::generic_category(), std::string(what) + " " + Quoted(path));
  };
  // O_NONBLOCK: a FIFO standing at the path must not hang the window.
  const qjv::posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) fail(errno, "cannot open the data file");
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail(errno, "cannot read the data file");
  if (!S_ISREG(st.st_mode)) fail(EINVAL, "not a regular file: the data file");
  // One buffer of the file's size, read through the one descriptor: a writer
  // replaces the file by rename, so this descriptor sees one version whole.
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  const std::size_t mapped = (size + kHugePage - 1) / kHugePage * kHugePage;
  struct Buffer {
    char* p;
    std::size_t bytes;
    ~Buffer() {
      if (bytes) ::munmap(p, bytes);
    }
  } buffer{mapped ? static_cast<char*>(MapAligned(mapped, mapped > kHugePage)) : nullptr, mapped};
  std::size_t have = 0;
  while (have < size) {
    const ssize_t got = ::read(fd.get(), buffer.p + have, size - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(errno, "cannot read the data file");
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  SearchRecords(key, std::string_view(buffer.p, have), filters, result, path);
}

}  // namespace reports
