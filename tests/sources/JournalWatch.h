// The moments a writer creates and deletes its journal beside a database file, for the killed-writer
// tests: a kill timed from the journal's creation lands inside the commit (the journal is there until
// the commit ends), and a journal still there after the kill says that it did. Watches the folder
// (inotify) from the watch's making on; one thread.
#pragma once

#include <QFile>
#include <QString>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

class TJournalWatch {
 public:
  using Clock = std::chrono::steady_clock;
  enum Kind { None, Created, Deleted };

  // Watches the folder of `file` for "<file>-journal". With `pendingFirst` (our engine's files) the
  // journal is written under "<file>-journal-new" and renamed when whole: its commit starts when that
  // name is created, and ends when the journal is deleted.
  explicit TJournalWatch(const QString& file, bool pendingFirst = false)
      : name_(QFile::encodeName(file.section(u'/', -1)) + "-journal"), pending_(pendingFirst ? name_ + "-new" : QByteArray()) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0)
      ::inotify_add_watch(fd_, QFile::encodeName(file.section(u'/', 0, -2)).constData(),
                          IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO);
  }
  ~TJournalWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  TJournalWatch(const TJournalWatch&) = delete;
  TJournalWatch& operator=(const TJournalWatch&) = delete;
  bool Ok() const { return fd_ >= 0; }

  // The next creation or deletion of the journal, waiting up to `timeout` for it (None: none came); `at`
  // is when the watch saw it.
  Kind Next(std::chrono::milliseconds timeout, Clock::time_point* at = nullptr) {
    const Clock::time_point end = Clock::now() + timeout;
    for (;;) {
      while (pos_ < len_) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf_ + pos_);
        pos_ += sizeof(inotify_event) + e->len;
        if (e->len == 0) continue;
        Kind kind = None;
        if (pending_.isEmpty()) {
          if (std::strcmp(e->name, name_.constData()) == 0) kind = (e->mask & (IN_CREATE | IN_MOVED_TO)) ? Created : Deleted;
        } else if (std::strcmp(e->name, pending_.constData()) == 0) {
          if (e->mask & IN_CREATE) kind = Created;
        } else if (std::strcmp(e->name, name_.constData()) == 0 && (e->mask & (IN_DELETE | IN_MOVED_FROM))) {
          kind = Deleted;
        }
        if (kind == None) continue;
        if (at) *at = Clock::now();
        return kind;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return None;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, int(left)) <= 0) continue;
      const ssize_t n = ::read(fd_, buf_, sizeof buf_);
      pos_ = 0;
      len_ = n > 0 ? n : 0;
    }
  }
  // Forgets every event so far.
  void Drain() {
    while (Next(std::chrono::milliseconds(0)) != None) {
    }
  }

 private:
  QByteArray name_, pending_;
  int fd_ = -1;
  alignas(inotify_event) char buf_[64 * 1024];
  ssize_t pos_ = 0, len_ = 0;
};
