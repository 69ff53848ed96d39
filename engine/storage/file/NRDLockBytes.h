// Every byte lock the engine takes, in one list: where each lies, who holds it, shared or
// exclusive, in which order it is taken beside the others, who gives way to whom, and how long a
// taker waits. The code takes these bytes by the names below and by no other number.
//
// Byte locks are the platform's record locks of a range (platform/NativeFile.h): they belong to the
// process, go with its file handle (a killed process holds none), and a byte far past the end of the
// file takes no room on disk. H is the offset of the database file's header (NRDDiskPageManager.h).
//
// In the database file (the order of taking is below the list):
//
//  byte                              holder                                  kind    wait
//  ShareMarkerOffset (2^62)          every opener for its life; an           S / X   none: an open that
//                                    exclusive opener (maintenance)                  meets the other kind
//                                    exclusively (platform/NativeFile.h)             is refused
//  kReadersByte (2^62 - 2)           a read beside a writer (a statement,    S       one lock wait
//                                    a table operation, page reads) from its
//                                    start to its end; a commit, spill or    X       one lock wait with
//                                    change of structure, before the header          the header lock
//                                    lock, until the header lock's last unlock
//  kWriterWaitingByte (2^62 - 1)     a writer held off by reads beside it,   X       within the writer's
//                                    while it waits for them: no new read            lock wait
//                                    starts while it is marked (the read
//                                    gives way, BeginCommittedRead)
//  H + LockedBytes + kHeaderByte     the header lock: a change set (commit,  X       the lock wait
//                                    spill, structure change) for its whole          (SetLockRetry: tries
//                                    length; a check that holds the file             x delay), 20213/
//                                    still; the reserve register's                   20230/20231
//                                    registration; a read for a moment at
//                                    its start. Whoever takes it rolls back
//                                    a gone writer's journal
//  H + LockedBytes + kTablesByte     the file-wide tables lock of a          X       at most 200 tries
//                                    database object (LockTables)                    20 ms apart, 20210
//  H + LockedBytes + kFreeSpaceByte  defined by the file format, taken by    X       -
//                                    no code of this engine (free space
//                                    changes under the header lock)
//  H + LockedBytes + ObjectIdByte     a new object ID (GetNextObjectID) or   X       the lock wait
//  (LockedByteSize): the first byte  the counter's reset (InitObjectID),              (SetLockRetry), 30401
//  of the stored LastObjectID,       while it reads and writes the counter
//  H + 376 in a file this engine
//  makes
//  page byte 0 of an internal file   the file's lock: the sessions file's    X       4500 tries 20 ms
//                                    around a connect or disconnect                  apart (sessions file)
//  sessions file byte s              multi-user session slot s, for the      X       none: the next free
//  (0 .. MaxSessionCount - 1)        session's life; a single-user opener            slot, or 20094
//                                    holds every slot
//  table locks file, byte            a table lock of that type (ltIS ..      X       the lock manager's
//  TableLockByte(type, max, s)       ltRW) of session s; the row of ltU              tries, randomised
//                                    (RecordLockMarkByte): session s holds
//                                    a record lock of the table (the first
//                                    record's ID is kept at
//                                    FirstRecordLockIdOffset)
//  RecordLockOffset(table, record)   a record lock (hashed into 2^40 bytes   X       the lock manager's
//  (kRecordLocksStart, 2^40 bytes)   from 2^61 on, NRDLockManager.cpp; two       tries
//                                    records that share a byte only wait
//                                    for each other)
//  TableWriterWaitingByte(table)     a multi-user writer that waits for a    S       -; statements that
//  (2^61 - 1 - table)                table's readers: statements of other            start later wait for
//                                    processes that start later give way             its turn
//
// Beside the database file, in "<file>-reserves" (the reserve register):
//  byte s (0 .. kReserveSlots - 1)   opener s of the file, for its life: its X       none: the next free
//                                    byte is 1 while it has pages reserved           slot (with none the
//                                                                                    opener goes unregistered)
//
// Order: a writer takes the readers' byte before the header lock (never the other way round), so a
// read, which takes the header lock for a moment and then the readers' byte shared, never holds one
// while it waits for the other. A statement takes the read locks of all its tables at once, all or
// none, before it reads a row. A table lock is taken before the header lock of the commit that
// changes the table.
#pragma once

#include <cstdint>

#include "platform/NativeFile.h"

namespace nrd::lockbytes {

// Within the header's locked-bytes area (TNRDLockedBytes, NRDDiskPageManager.h).
inline constexpr std::int64_t kFreeSpaceByte = 2;
inline constexpr std::int64_t kTablesByte = 3;
inline constexpr std::int64_t kHeaderByte = 4;

// The object-ID lock: the first byte of the stored last object ID, which the file places right after
// the locked-byte area, so that it lies as far from the area's start as the area is long (its
// LockedByteSize, which a file states for itself; 20 in a file this engine makes, at H + 376).
inline constexpr std::int64_t ObjectIdByte(std::int16_t lockedByteSize) { return lockedByteSize; }
static_assert(356 + ObjectIdByte(20) == 376, "the object-ID lock is the first byte of LastObjectID at H + 376");

// Past any byte a file holds, beside the share marker of the file layer, so that they never meet the
// header's lock bytes whatever size its locked-byte area has.
inline constexpr std::int64_t kReadersByte = platform::ShareMarkerOffset - 2;
inline constexpr std::int64_t kWriterWaitingByte = platform::ShareMarkerOffset - 1;

// The far region of the record locks and, just below it, one writer-waiting byte per table.
inline constexpr std::int64_t kRecordLocksStart = std::int64_t{1} << 61;
inline constexpr int kRecordLockBits = 40;
inline constexpr std::int64_t TableWriterWaitingByte(std::int32_t table) {
  return kRecordLocksStart - 1 - static_cast<std::int64_t>(static_cast<std::uint32_t>(table));
}

// Rows of a table's locks file, one byte per session in each: one row per lock type, the row of
// ltU (5) marking a session's record locks of the table.
inline constexpr std::int32_t TableLockByte(std::int32_t lockType, std::int32_t maxSessions, std::int32_t session) {
  return lockType * maxSessions + session;
}
inline constexpr std::int32_t RecordLockMarkByte(std::int32_t maxSessions, std::int32_t session) {
  return TableLockByte(5, maxSessions, session);
}
inline constexpr std::int32_t FirstRecordLockIdOffset(std::int32_t maxSessions, std::int32_t session) {
  return 6 * maxSessions + 6 * session;
}

// Slots of the reserve register.
inline constexpr std::int64_t kReserveSlots = 4096;

}  // namespace nrd::lockbytes
