// What every part of the ".at5" reader shares, the id maps and the role rows too: the schema's codes and
// the order of the columns read, the passes' sizes, the thread helper that runs a pass in parts and the
// helpers that make and give back the memory of large arrays. It needs no reader: the reader's own parts
// (At5ReaderParts.h) stand on it. Internal to sources/readers/.
#pragma once

#include "app/core/LargeMemory.h"
#include "platform/WorkerThreads.h"

#include <QtGlobal>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace at5parts {

inline constexpr int kEvent = 7;
inline constexpr int kPerson = 13;
inline constexpr int kPlace = 14;

inline constexpr int kResidence = 63;
inline constexpr int kSurname = 64;
inline constexpr int kBirthSurname = 65;
inline constexpr int kFirstName = 66;
inline constexpr int kPatronymic = 67;
inline constexpr int kPersonNote = 89;
inline constexpr int kEventPlace = 28;
inline constexpr int kEventNote = 37;
inline constexpr int kDeathCause = 38;
inline constexpr int kPlaceShort = 93;
inline constexpr int kPlaceFull = 94;

// A short text this long may have been cut; the whole text is then in vblob.
inline constexpr qsizetype kShortTextLimit = 120;

// How often (rows) progress is reported and pending events run.
inline constexpr std::int64_t kProgressStep = 10;

// Person rows: id, db_id, sex, birth_id, death_id (isfav, which no field shows, is not fetched).
// Record stamps: rec_id, rec_table, rec_db_id, rec_di, rec_de.
// Roles: p_id, e_id, er_id, e_ord, e_db_id, er_db_id.
enum { pId, pDb, pSex, pBirth, pDeath };
enum { sRec, sTable, sDb, sCreated, sChanged };
enum { rPerson, rEvent, rRole, rOrder, rEventDb, rRoleDb };

inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// The role table's columns, read in this order (see the enum above).
inline constexpr std::initializer_list<const char*> kRoleTableColumns = {"p_id", "e_id", "er_id", "e_ord", "e_db_id", "er_db_id"};
// NULL among the flat keys of role cells (see TAt5RoleRows::Make).
inline constexpr std::int64_t kNullKey = std::numeric_limits<std::int64_t>::min();

// An integer cell or NULL, ordered as SQL orders them: NULL first, then integers by value.
struct Num {
  bool null;
  std::int64_t v;
  static int Compare(const Num& a, const Num& b) {
    if (a.null || b.null) return int(b.null) - int(a.null);
    return a.v < b.v ? -1 : a.v > b.v ? 1 : 0;
  }
};

// The person pass: the most threads it uses and the fewest persons worth a thread of their own.
inline constexpr unsigned kMaxThreads = 8;
inline constexpr std::size_t kPersonsPerThread = 512;
// The persons filled in small rounds at the start (a stop soon after it keeps a few), and the block of
// persons a thread takes at a time after them.
inline constexpr std::size_t kRoundsUpTo = 256;
inline constexpr std::size_t kBlock = 256;
// The fewest persons of a small round worth a thread of their own.
inline constexpr std::size_t kRoundPersonsPerThread = 64;
// The memory a person's texts take in a family tree (names, dates, places, ids), and a cell of a table
// kept in memory, for readying it (see ReadyHeap).
inline constexpr std::size_t kTextBytesPerPerson = 640;
// The same for a family (its key text and its children's list) and for a marriage's date and place.
inline constexpr std::size_t kBytesPerFamily = 192;
inline constexpr std::size_t kBytesPerMarriage = 320;
inline constexpr std::size_t kRowBytesPerCell = 3;

// Runs task(k) for k in [0, n) and side() at once: with n of 1 both on this thread, one after the other;
// else the tasks on n threads of their own while this thread runs side. Rethrows the first failure once
// every task and side have ended.
template <typename Task, typename Side>
void RunParts(int n, const Task& task, const Side& side) {
  if (n <= 1) {
    task(0);
    side();
    return;
  }
  platform::TWorkerThreads threads("at5.parts");
  for (int k = 0; k < n; ++k)
    if (!threads.Start([&task, k] { task(k); })) threads.RunHere([&task, k] { task(k); });  // no thread: here
  threads.RunHere(side);
  threads.JoinAndRethrow();
}

template <typename Task>
void RunParts(int n, const Task& task) {
  RunParts(n, task, [] {});
}

// Empties a container and gives its memory back ("v = {}" would keep the memory: it assigns an empty
// list to the elements the container holds).
template <typename T>
void GiveBack(T& v) {
  T().swap(v);
}

// Makes the records made aside (in made, from origin on) the model's array, whose first origin records
// it keeps, without moving the records made; made is then empty. The model shows the records only from
// here on, on the caller's thread (while threads made them, it was unchanged).
template <typename T>
void TakeRoom(std::vector<T>& model, std::vector<T>& made, std::size_t origin) {
  for (std::size_t k = 0; k < origin && k < made.size() && k < model.size(); ++k) made[k] = std::move(model[k]);
  model.swap(made);
  GiveBack(made);
}

// Resizes v to n elements, the memory of the new ones asked for in large pages and made ready by several
// threads first: the persons of a large tree take some hundred megabytes, and the system supplying them
// page by page as one thread first writes them costs as much as filling them. Neither changes a byte.
template <typename T>
void MakeRoom(std::vector<T>& v, std::size_t n) {
  if (n <= v.size()) {
    v.resize(n);
    return;
  }
  // Large pages where the system gives them: a few faults instead of one per small page.
  ReserveLarge(v, n);
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(v.data() + v.size()) + page - 1) / page * page;
  const auto end = reinterpret_cast<std::uintptr_t>(v.data() + n) / page * page;
  constexpr std::uintptr_t kSlice = std::uintptr_t(4) << 20;
  if (page > 0 && end > begin && end - begin >= 2 * kSlice) {
    const int parts = int(std::min<std::uintptr_t>(kMaxThreads, (end - begin) / kSlice));
    RunParts(parts, [&](int k) {
      const std::uintptr_t from = begin + (end - begin) / page * std::uintptr_t(k) / std::uintptr_t(parts) * page;
      const std::uintptr_t to = begin + (end - begin) / page * std::uintptr_t(k + 1) / std::uintptr_t(parts) * page;
      // Advice only: a system without it (or short of memory) leaves the pages to the first write.
      PopulatePages(reinterpret_cast<void*>(from), to - from);
    });
  }
#endif
  v.resize(n);
}

}  // namespace at5parts
