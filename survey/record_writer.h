// The record writer both programs call for every rating: one record stored
// as the new first line of the data file, under the lock file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "survey/ini_file.h"

namespace survey {

// What differs between the programs, passed in by each.
struct RecordWriterSetup {
  // Pause after taking the lock and pause before releasing it
  // (desktop 80 ms and 80 ms, console 200 ms and 500 ms).
  std::chrono::milliseconds pauseAfterLock{80};
  std::chrono::milliseconds pauseBeforeUnlock{80};

  // Where DATABASE/Caminho (the data-file path, read again for every record)
  // and DATABASE/Chave (the record key) come from.
  std::string configPath = kConfigPath;

  // The date and time texts, read in this order (date first). Empty: the
  // current local date "dd/mm/yyyy" and time "hh:mm" with ":".
  std::function<std::string()> dateText;
  std::function<std::string()> timeText;

  // Called when no file exists at the data-file path (the path is passed; it
  // is empty when Caminho is missing). The lock file has already been deleted,
  // so the other program is not kept waiting. The program shows or prints its
  // message and may end here; when it returns, GravaAvaliacao answers
  // DataFileMissing without storing.
  std::function<void(const std::string& dataPath)> onDataFileMissing;

  // Called between two tests of a lock file held by someone else; may be
  // empty. The desktop program keeps its window painting and its menus
  // answering here; a nested store from inside it still answers Busy.
  std::function<void()> whileLockBusy;

  // Asked between two tests of a busy lock; true gives the store up (the
  // desktop program is being closed): nothing is stored. May be empty.
  std::function<bool()> giveUpWaiting;

  // Called once per wait of a store, with one line naming the lock file and,
  // where known, its process, when the wait for the lock has lasted
  // `lockWaitReportAfter`, or at once when a lock whose writer is gone cannot
  // be removed; and once more, naming the data folder, when the wait for the
  // folder's FolderLock has lasted as long. The store keeps waiting; may be empty.
  std::function<void(const std::string& message)> onLockWaitReport;
  std::chrono::milliseconds lockWaitReportAfter{5000};

  // Called just before the record is written (the desktop program's new-rating
  // balloon); may be empty.
  std::function<void()> onNewRating;
};

// The desktop's and the console's pauses; hooks still empty.
RecordWriterSetup DesktopWriterSetup();
RecordWriterSetup ConsoleWriterSetup();

enum class StoreResult {
  Stored,           // the record is the data file's new first line
  NotARating,       // code not 1 to 4: nothing stored (lock still taken, both pauses made)
  DataFileMissing,  // no file at the data-file path; onDataFileMissing was called
  Busy,             // called again on a thread already inside GravaAvaliacao: nothing done
  GivenUp,          // giveUpWaiting ended the wait for a lock: nothing stored
};

// Stores one record: reads the data-file path (Caminho) and derives its lock
// file (LockPath; none for an empty path), waits for and creates that lock file
// (going on without it when it cannot be created; Caminho is read again between
// two tests of a busy lock, and a path with another lock file ends that wait and
// starts the store over with the new one), pauses, reads the date then
// the time, and for a code 1 to 4 re-reads the data-file path and the key:
// when the path now has another lock file (Caminho changed meanwhile), the lock
// taken is released and the store starts over with the new one, so the lock
// file held is always the one beside the data file written. Then it takes the
// data folder's FolderLock (which keeps this system's writers apart also where no lock file
// can be made), removes temporary copies left by dead writers, checks the file
// exists, calls onNewRating and writes the line CifraTexto of date, time,
// `opera`, `senti` and "1" as the file's new first line; pauses; deletes the
// lock file. An invalid record key (RecordKeyError) stores nothing.
// The lock file is deleted on every way out once created, exceptions included.
// Calls from several threads of one process are stored one after the other;
// a nested call on the same thread (e.g. from an event loop turning inside a
// hook) answers Busy at once.
// Throws std::system_error naming the file when the configuration or data file
// cannot be read or written, and DataPathError, before waiting or after the
// lock is taken, when the data-file path makes the lock file the data file
// itself; the data file is then unchanged.
// `lockPath`, when given, is set to the lock file's path of this store as soon
// as it is derived (the programs name it in their messages).
StoreResult GravaAvaliacao(std::uint8_t code, std::string_view opera, std::string_view senti,
                           const RecordWriterSetup& setup, std::string* lockPath = nullptr);

}  // namespace survey
