#include "reports/record_search.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#include "posix/posix.h"
#include "survey/cipher.h"
#include "survey/record.h"
#include "survey/record_reader.h"

namespace reports {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// The text a search reads, in anonymous memory of its own. A large text is
// aligned to 2 MiB and the kernel asked for huge pages: one fault then maps
// 2 MiB instead of 4 KiB, which is most of the cost of reading a large file
// into fresh memory.
class TextBuffer {
 public:
  TextBuffer() = default;
  explicit TextBuffer(std::size_t size) : size_(size) {
    if (size == 0) return;
    const bool huge = size >= kHugePage;
    mapped_ = huge ? (size + kHugePage - 1) / kHugePage * kHugePage : size;
    const std::size_t slack = huge ? kHugePage : 0;
    void* raw = ::mmap(nullptr, mapped_ + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    auto start = reinterpret_cast<std::uintptr_t>(raw);
    std::uintptr_t aligned = start;
    if (huge) {
      aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
      if (aligned > start) ::munmap(raw, aligned - start);
      const std::uintptr_t tail = aligned + mapped_;
      if (start + mapped_ + slack > tail) ::munmap(reinterpret_cast<void*>(tail), start + mapped_ + slack - tail);
      ::madvise(reinterpret_cast<void*>(aligned), mapped_, MADV_HUGEPAGE);
    }
    data_ = reinterpret_cast<char*>(aligned);
  }
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  TextBuffer(TextBuffer&& o) noexcept { *this = std::move(o); }
  TextBuffer& operator=(TextBuffer&& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(mapped_, o.mapped_);
    return *this;
  }
  ~TextBuffer() {
    if (data_) ::munmap(data_, mapped_);
  }
  char* data() const { return data_; }
  std::string_view View() const { return {data_, size_}; }
  void Shrink(std::size_t size) { size_ = std::min(size_, size); }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0, mapped_ = 0;
};

// Row positions live in fixed chunks of 32-bit words: adding one never copies
// the others. A position takes one word in a text under 4 GiB, two beyond, so
// the store holds little more than 4 bytes a row (8 at most). A chunk is one
// huge page of its own memory: 10 000 000 rows then take 20 page faults, not
// 10 000 of 4 KiB.
constexpr std::size_t kChunkWords = kHugePage / sizeof(std::uint32_t);

}  // namespace

struct ResultRows::Store {
  static std::uint32_t* Words(const TextBuffer& chunk) {
    return reinterpret_cast<std::uint32_t*>(chunk.data());
  }

  std::string key;
  TextBuffer text;
  std::vector<TextBuffer> chunks;
  std::size_t size = 0;
  std::size_t width = 1;  // words a position takes
  std::size_t chunkRows = kChunkWords;

  std::uint64_t Position(std::size_t added) const {
    const std::uint32_t* w = Words(chunks[added / chunkRows]) + added % chunkRows * width;
    return width == 1 ? w[0] : (std::uint64_t{w[0]} << 32) | w[1];
  }
};

// Fills a store during a search; the rows it hands over no longer change.
class RowsBuilder {
 public:
  RowsBuilder(std::string_view key, TextBuffer text) : store_(std::make_shared<ResultRows::Store>()) {
    store_->key = std::string(key);
    store_->text = std::move(text);
    if (store_->text.View().size() > UINT32_MAX) {
      store_->width = 2;
      store_->chunkRows = kChunkWords / 2;
    }
  }
  std::string_view Text() const { return store_->text.View(); }
  void Add(std::uint64_t lineStart) {
    if (next_ == end_) NewChunk();
    if (store_->width == 1) {
      *next_++ = static_cast<std::uint32_t>(lineStart);
    } else {
      next_[0] = static_cast<std::uint32_t>(lineStart >> 32);
      next_[1] = static_cast<std::uint32_t>(lineStart);
      next_ += 2;
    }
  }
  ResultRows Finish() {
    ResultRows::Store& s = *store_;
    if (!s.chunks.empty())
      s.size = (s.chunks.size() - 1) * s.chunkRows +
               static_cast<std::size_t>(next_ - ResultRows::Store::Words(s.chunks.back())) / s.width;
    ResultRows rows;
    if (s.size > 0) rows.store_ = std::move(store_);
    return rows;
  }

 private:
  void NewChunk() {
    ResultRows::Store& s = *store_;
    s.chunks.emplace_back(kChunkWords * sizeof(std::uint32_t));
    next_ = ResultRows::Store::Words(s.chunks.back());
    end_ = next_ + s.chunkRows * s.width;
  }

  std::shared_ptr<ResultRows::Store> store_;
  // Where the next position goes, and the end of its chunk.
  std::uint32_t* next_ = nullptr;
  std::uint32_t* end_ = nullptr;
};

ResultRow ResultRow::FromLine(std::string_view key, std::string_view line) {
  ResultRow row;
  const survey::RecordFields fields = survey::SplitRecordFields(line);
  for (int i = 0; i < kFieldCount; ++i) {
    // Only the pairs that survive the cut are deciphered.
    const std::string_view cipher = fields[i].substr(0, 2 * kFieldSize[i]);
    row.length_[i] = static_cast<std::uint8_t>(survey::DecifraInto(key, cipher, row.bytes_.data() + kOffset[i]));
  }
  return row;
}

std::size_t ResultRows::size() const { return store_ ? store_->size : 0; }

ResultRow ResultRows::operator[](std::size_t i) const { return ResultRow::FromLine(store_->key, Line(i)); }

std::string_view ResultRows::Line(std::size_t i) const {
  const std::size_t added = store_->size - 1 - i;
  return survey::LineAt(store_->text.View(), store_->Position(added));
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

template <typename Word>
inline Word Load(const char* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Equality of two short texts, inlined, a word at a time; the last word
// overlaps the one before instead of a loop over the last bytes: a library
// call or a byte loop per field cost more than the comparison.
inline bool Same(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8)
      if (Load<std::uint64_t>(p + i) != Load<std::uint64_t>(q + i)) return false;
    return Load<std::uint64_t>(p + n - 8) == Load<std::uint64_t>(q + n - 8);
  }
  if (n >= 4)
    return ((Load<std::uint32_t>(p) ^ Load<std::uint32_t>(q)) |
            (Load<std::uint32_t>(p + n - 4) ^ Load<std::uint32_t>(q + n - 4))) == 0;
  if (n >= 2)
    return ((Load<std::uint16_t>(p) ^ Load<std::uint16_t>(q)) |
            (Load<std::uint16_t>(p + n - 2) ^ Load<std::uint16_t>(q + n - 2))) == 0;
  return n == 0 || *p == *q;
}

// The first position where two texts of the same size differ, or their size;
// eight bytes at a time.
inline std::size_t FirstDifference(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  for (; i + 8 <= a.size(); i += 8) {
    const auto x = Load<std::uint64_t>(a.data() + i), y = Load<std::uint64_t>(b.data() + i);
    // the lowest differing byte on little-endian machines; elsewhere a pair
    // that does not differ only sends the record to the slow path
    if (x != y) return i + static_cast<std::size_t>(__builtin_ctzll(x ^ y)) / 8;
  }
  while (i < a.size() && a[i] == b[i]) ++i;
  return i;
}

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// Filters and counts one record line at a time. Where a comparison allows it,
// it compares cipher text: the same bytes enciphered with the same key are
// the same cipher text. A cipher text that differs is deciphered before it is
// judged, since upper-case digits, stray characters or an odd last digit
// decipher too.
class Searcher {
 public:
  Searcher(std::string_view key, const SearchFilters& filters, RatingCounts& counts, std::string_view source)
      : key_(key), filters_(filters), source_(source) {
    if (filters.byOperator) operaCipher_ = survey::CifraTexto(key, filters.opera);
    oneCipher_ = survey::CifraTexto(key, "1");
    const char* texts[] = {survey::kMuitoSatisfeito, survey::kSatisfeito, survey::kInsatisfeito,
                           survey::kMuitoInsatisfeito};
    std::int32_t* targets[] = {&counts.muitoSatisfeito, &counts.satisfeito, &counts.insatisfeito,
                               &counts.muitoInsatisfeito};
    std::fill(std::begin(bySize_), std::end(bySize_), std::int8_t{-1});
    for (int i = 0; i < 4; ++i) {
      ratings_[i] = {survey::CifraTexto(key, texts[i]), texts[i], targets[i]};
      if (ratings_[i].cipher.size() < sizeof bySize_) bySize_[ratings_[i].cipher.size()] = static_cast<std::int8_t>(i);
    }
  }

  // Whether the record on `line` (its fields split) is kept.
  bool Keeps(std::string_view line, const survey::RecordFields& fields, std::size_t lineNumber) {
    if (line.empty()) return false;  // no record on an empty line
    if (filters_.byDate && !PassesDate(fields[survey::kFieldData], lineNumber)) return false;
    if (filters_.byTime && !PassesTime(fields[survey::kFieldHora], lineNumber)) return false;
    if (filters_.byOperator && !PassesOperator(fields[survey::kFieldOpera])) return false;
    Count(fields, lineNumber);
    return true;
  }

  std::string Where(std::size_t lineNumber) const {
    std::string s = "na linha " + std::to_string(lineNumber);
    s += source_.empty() ? std::string(" do banco de dados") : " de " + Quoted(source_);
    return s;
  }

 private:
  // A verdict kept for the cipher text it was reached on: records stored
  // together share their date, and mostly their time.
  struct Last {
    bool known = false;
    std::string_view cipher;
    bool passes = false;
  };

  bool PassesDate(std::string_view cipher, std::size_t lineNumber) {
    if (lastDate_.known && Same(cipher, lastDate_.cipher)) return lastDate_.passes;
    survey::DecifraInto(key_, cipher, plain_);
    CivilDate date;
    if (!ParseDate(plain_, date))
      throw SearchError("A data gravada " + Quoted(plain_) + " " + Where(lineNumber) + " não é uma data válida.");
    lastDate_ = {true, cipher, filters_.dateFrom.Key() <= date.Key() && date.Key() <= filters_.dateTo.Key()};
    return lastDate_.passes;
  }

  bool PassesTime(std::string_view cipher, std::size_t lineNumber) {
    if (lastTime_.known && Same(cipher, lastTime_.cipher)) return lastTime_.passes;
    survey::DecifraInto(key_, cipher, plain_);
    int minutes = 0;
    if (!ParseTime(plain_, minutes))
      throw SearchError("A hora gravada " + Quoted(plain_) + " " + Where(lineNumber) + " não é uma hora válida.");
    if (!boxesRead_) {
      if (!ParseTime(filters_.timeFrom, from_))
        throw SearchError("A hora inicial " + Quoted(filters_.timeFrom) + " não é uma hora válida.");
      if (!ParseTime(filters_.timeTo, to_))
        throw SearchError("A hora final " + Quoted(filters_.timeTo) + " não é uma hora válida.");
      boxesRead_ = true;
    }
    lastTime_ = {true, cipher, from_ <= minutes && minutes <= to_};
    return lastTime_.passes;
  }

  bool PassesOperator(std::string_view cipher) {
    // Same bytes means the same count of pairs first: most records fail there.
    if (cipher.size() / 2 != filters_.opera.size()) return false;
    const std::string_view pairs = cipher.substr(0, operaCipher_.size());  // an odd last digit is ignored
    const std::size_t i = FirstDifference(pairs, operaCipher_);
    if (i == pairs.size()) return true;
    // The first pair that differs: read as another value, it deciphers to
    // another byte. Read alike (another letter case), only the whole
    // deciphered text tells.
    const std::size_t pair = i & ~std::size_t{1};
    if (survey::PairValue(pairs.data() + pair) != survey::PairValue(operaCipher_.data() + pair)) return false;
    survey::DecifraInto(key_, cipher, plain_);
    return plain_ == filters_.opera;
  }

  void Count(const survey::RecordFields& fields, std::size_t lineNumber) {
    const std::string_view nota = fields[survey::kFieldSenti];
    std::int32_t* target = nullptr;
    // The four cipher texts differ in length: the length picks the one that
    // can be equal.
    const int candidate = nota.size() < sizeof bySize_ ? bySize_[nota.size()] : -1;
    if (candidate >= 0 && Same(nota, ratings_[candidate].cipher)) target = ratings_[candidate].target;
    if (!target) {
      // Spaces or control bytes around it, or another spelling of the digits.
      survey::DecifraInto(key_, nota, plain_);
      const std::string_view rating = TrimRating(plain_);
      for (const Rating& r : ratings_)
        if (rating == r.text) target = r.target;
    }
    if (!target) return;
    const std::string_view qtd = fields[survey::kFieldQtd];
    std::int32_t n = 1;
    if (!Same(qtd, oneCipher_)) {
      survey::DecifraInto(key_, qtd, plain_);
      const std::optional<std::int32_t> parsed = qjv::posix::ParseInt32(plain_);
      if (!parsed)
        throw SearchError("A quantidade gravada " + Quoted(plain_) + " " + Where(lineNumber) +
                          " não é um número inteiro.");
      n = *parsed;
    }
    std::int32_t sum = 0;
    if (__builtin_add_overflow(*target, n, &sum)) {
      survey::DecifraInto(key_, qtd, plain_);
      throw SearchError("A quantidade " + Quoted(plain_) + " " + Where(lineNumber) +
                        " leva o total da sua nota além de 2147483647.");
    }
    *target = sum;
  }

  struct Rating {
    std::string cipher;
    std::string_view text;
    std::int32_t* target;
  };

  std::string_view key_;
  const SearchFilters& filters_;
  std::string_view source_;
  std::string operaCipher_, oneCipher_, plain_;
  Rating ratings_[4];
  std::int8_t bySize_[64];  // the rating whose cipher text has that size, or -1
  Last lastDate_, lastTime_;
  bool boxesRead_ = false;
  int from_ = 0, to_ = 0;
};

void Search(std::string_view key, TextBuffer text, const SearchFilters& filters, SearchResult& result,
            std::string_view sourceName) {
  result.rows.clear();
  result.counts = {};
  RowsBuilder rows(key, std::move(text));
  const std::string_view all = rows.Text();
  Searcher searcher(key, filters, result.counts, sourceName);
  survey::LineCursor lines(all);
  std::string_view line;
  survey::RecordFields fields;
  try {
    while (lines.Next(line, fields))
      if (searcher.Keeps(line, fields, lines.Number()))
        rows.Add(static_cast<std::uint64_t>(line.data() - all.data()));
  } catch (const std::bad_alloc&) {
    throw SearchError("Memória insuficiente para a pesquisa: ela parou " + searcher.Where(lines.Number()) + ".");
  }
  result.rows = rows.Finish();
}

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

std::string_view TrimRating(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
  return text;
}

void SearchRecords(std::string_view key, std::string_view text, const SearchFilters& filters, SearchResult& result,
                   std::string_view sourceName) {
  TextBuffer copy(text.size());
  if (!text.empty()) std::memcpy(copy.data(), text.data(), text.size());
  Search(key, std::move(copy), filters, result, sourceName);
}

void SearchDataFile(std::string_view key, const std::string& path, const SearchFilters& filters,
                    SearchResult& result) {
  result.rows.clear();
  result.counts = {};
  // The reason in the users' language, as the other file readers give it.
  auto fail = [&](int err, const std::string& what) {
    throw std::system_error(err, qjv::posix::ErrorCategory(), what);
  };
  // O_NONBLOCK: a FIFO standing at the path must not hang the window.
  const qjv::posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) fail(errno, "Não é possível abrir o banco de dados " + Quoted(path));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail(errno, "Não é possível ler o banco de dados " + Quoted(path));
  if (!S_ISREG(st.st_mode)) fail(EINVAL, "O banco de dados " + Quoted(path) + " não é um arquivo comum");
  // One buffer of the file's size, read through the one descriptor: a writer
  // replaces the file by rename, so this descriptor sees one version whole.
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  TextBuffer text;
  try {
    text = TextBuffer(size);
  } catch (const std::bad_alloc&) {
    throw SearchError("Memória insuficiente para ler o banco de dados " + Quoted(path) + " (" +
                      std::to_string(size) + " bytes).");
  }
  std::size_t have = 0;
  while (have < size) {
    const ssize_t got = ::read(fd.get(), text.data() + have, size - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(errno, "Não é possível ler o banco de dados " + Quoted(path));
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  text.Shrink(have);
  Search(key, std::move(text), filters, result, path);
}

}  // namespace reports
