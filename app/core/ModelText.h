// TText: a text field of the model in one pointer. Most text fields of most records are empty (a tree
// of a million persons holds tens of millions of them), and a QString costs three words even when empty,
// memory the system must hand over zeroed. A TText costs one word; an empty text allocates nothing, and a
// set text is a shared node holding a QString, so records given an equal text by the reader's pool share
// one node.
// It reads as the QString it holds (const QString&, with the QString members the model's readers use),
// so code written against QString fields mostly compiles unchanged; where the QString itself is needed
// (a QVariant, a QStringView, a list of views) str() gives it. Differences from a QString member:
//   - an empty text is always the null QString (isNull() cannot tell an empty text from an unset one);
//   - a reference or view taken from it lives until the field is next changed or destroyed, as for a
//     QString member;
//   - a change (assignment, +=, clear) gives the field a node of its own first (copy on write), so a
//     change never shows in another field that shared the node.
// Thread safety: as for QString: copies in different threads may be made and destroyed at once (the
// count of holders is atomic); one TText is not changed while another thread reads it.
#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

class TText {
 public:
  TText() noexcept = default;
  // Explicit: a text and a TText in one conditional expression stay a QString.
  explicit TText(const QString& s) : n_(Make(s)) {}
  explicit TText(QString&& s) : n_(Make(std::move(s))) {}
  TText(const TText& o) noexcept : n_(o.n_) {
    if (n_) n_->ref.fetch_add(1, std::memory_order_relaxed);
  }
  TText(TText&& o) noexcept : n_(std::exchange(o.n_, nullptr)) {}
  ~TText() { Release(n_); }

  TText& operator=(const TText& o) noexcept {
    if (o.n_) o.n_->ref.fetch_add(1, std::memory_order_relaxed);
    Release(std::exchange(n_, o.n_));
    return *this;
  }
  TText& operator=(TText&& o) noexcept {
    if (this != &o) Release(std::exchange(n_, std::exchange(o.n_, nullptr)));
    return *this;
  }
  TText& operator=(const QString& s) { return Set(QString(s)); }
  TText& operator=(QString&& s) { return Set(std::move(s)); }
  TText& operator=(QStringView s) { return Set(s.toString()); }

  // The text; the null QString when empty.
  const QString& str() const noexcept { return n_ ? n_->s : Null(); }
  operator const QString&() const noexcept { return str(); }

  // Reading, as QString does.
  bool isEmpty() const noexcept { return n_ == nullptr; }
  bool isNull() const noexcept { return n_ == nullptr; }
  qsizetype size() const noexcept { return n_ ? n_->s.size() : 0; }
  qsizetype length() const noexcept { return size(); }
  const QChar at(qsizetype i) const { return str().at(i); }
  const QChar operator[](qsizetype i) const { return str()[i]; }
  QChar front() const { return str().front(); }
  QChar back() const { return str().back(); }
  const ushort* utf16() const { return str().utf16(); }
  const QChar* constData() const { return str().constData(); }
  QString::const_iterator begin() const { return str().begin(); }
  QString::const_iterator end() const { return str().end(); }
  QString::const_iterator cbegin() const { return str().cbegin(); }
  QString::const_iterator cend() const { return str().cend(); }
  QString toUpper() const { return str().toUpper(); }
  QString toLower() const { return str().toLower(); }
  QString trimmed() const { return str().trimmed(); }
  QString simplified() const { return str().simplified(); }
  QByteArray toUtf8() const { return str().toUtf8(); }
  QByteArray toLatin1() const { return str().toLatin1(); }
  QByteArray toLocal8Bit() const { return str().toLocal8Bit(); }
  std::string toStdString() const { return str().toStdString(); }
  std::u16string toStdU16String() const { return str().toStdU16String(); }
  template <typename... A> QString left(A&&... a) const { return str().left(std::forward<A>(a)...); }
  template <typename... A> QString right(A&&... a) const { return str().right(std::forward<A>(a)...); }
  template <typename... A> QString mid(A&&... a) const { return str().mid(std::forward<A>(a)...); }
  template <typename... A> QString first(A&&... a) const { return str().first(std::forward<A>(a)...); }
  template <typename... A> QString last(A&&... a) const { return str().last(std::forward<A>(a)...); }
  template <typename... A> QString sliced(A&&... a) const { return str().sliced(std::forward<A>(a)...); }
  template <typename... A> QString chopped(A&&... a) const { return str().chopped(std::forward<A>(a)...); }
  template <typename... A> QString section(A&&... a) const { return str().section(std::forward<A>(a)...); }
  template <typename... A> QString arg(A&&... a) const { return str().arg(std::forward<A>(a)...); }
  template <typename... A> QString repeated(A&&... a) const { return str().repeated(std::forward<A>(a)...); }
  template <typename... A> QStringList split(A&&... a) const { return str().split(std::forward<A>(a)...); }
  template <typename... A> bool startsWith(A&&... a) const { return str().startsWith(std::forward<A>(a)...); }
  template <typename... A> bool endsWith(A&&... a) const { return str().endsWith(std::forward<A>(a)...); }
  template <typename... A> bool contains(A&&... a) const { return str().contains(std::forward<A>(a)...); }
  template <typename... A> qsizetype indexOf(A&&... a) const { return str().indexOf(std::forward<A>(a)...); }
  template <typename... A> qsizetype lastIndexOf(A&&... a) const { return str().lastIndexOf(std::forward<A>(a)...); }
  template <typename... A> qsizetype count(A&&... a) const { return str().count(std::forward<A>(a)...); }
  template <typename... A> int compare(A&&... a) const { return str().compare(std::forward<A>(a)...); }
  template <typename... A> int localeAwareCompare(A&&... a) const {
    return str().localeAwareCompare(std::forward<A>(a)...);
  }
  template <typename... A> int toInt(A&&... a) const { return str().toInt(std::forward<A>(a)...); }
  template <typename... A> qlonglong toLongLong(A&&... a) const { return str().toLongLong(std::forward<A>(a)...); }
  template <typename... A> double toDouble(A&&... a) const { return str().toDouble(std::forward<A>(a)...); }

  // Changing: the field gets a node of its own first; a text that grows keeps its buffer's room, so
  // appending line after line costs what it costs a QString.
  void clear() noexcept { Release(std::exchange(n_, nullptr)); }
  template <typename T> TText& operator+=(T&& t) {
    Mut() += std::forward<T>(t);
    return Settle();
  }
  template <typename... A> TText& append(A&&... a) {
    Mut().append(std::forward<A>(a)...);
    return Settle();
  }
  template <typename... A> TText& prepend(A&&... a) {
    Mut().prepend(std::forward<A>(a)...);
    return Settle();
  }
  template <typename... A> TText& replace(A&&... a) {
    Mut().replace(std::forward<A>(a)...);
    return Settle();
  }
  template <typename... A> TText& remove(A&&... a) {
    Mut().remove(std::forward<A>(a)...);
    return Settle();
  }
  template <typename... A> TText& insert(A&&... a) {
    Mut().insert(std::forward<A>(a)...);
    return Settle();
  }
  void truncate(qsizetype n) {
    Mut().truncate(n);
    Settle();
  }
  void chop(qsizetype n) {
    Mut().chop(n);
    Settle();
  }

  // Whether two fields share one text (one node, as the reader's pool gives, or one QString buffer).
  bool isSharedWith(const TText& o) const noexcept { return n_ == o.n_ || str().isSharedWith(o.str()); }

  friend void swap(TText& a, TText& b) noexcept { std::swap(a.n_, b.n_); }

  friend bool operator==(const TText& a, const TText& b) noexcept { return a.n_ == b.n_ || a.str() == b.str(); }
  template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, TText>>>
  friend bool operator==(const TText& a, const T& b) {
    return a.str() == b;
  }
  friend bool operator<(const TText& a, const TText& b) noexcept { return a.str() < b.str(); }
  friend bool operator>(const TText& a, const TText& b) noexcept { return a.str() > b.str(); }
  friend bool operator<=(const TText& a, const TText& b) noexcept { return a.str() <= b.str(); }
  friend bool operator>=(const TText& a, const TText& b) noexcept { return a.str() >= b.str(); }
  template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, TText>>>
  friend bool operator<(const TText& a, const T& b) {
    return a.str() < b;
  }
  template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, TText>>>
  friend bool operator<(const T& a, const TText& b) {
    return a < b.str();
  }

 private:
  struct Node {
    explicit Node(QString&& t) : s(std::move(t)) {}
    std::atomic<std::int32_t> ref{1};
    QString s;
  };

  static const QString& Null() noexcept {
    static const QString null;
    return null;
  }
  static Node* Make(QString s) { return s.isEmpty() ? nullptr : new Node(std::move(s)); }
  static void Release(Node* n) noexcept {
    if (n && n->ref.fetch_sub(1, std::memory_order_acq_rel) == 1) delete n;
  }
  // The text of a node of this field's own, made or copied first when there is none.
  QString& Mut() {
    if (!n_)
      n_ = new Node(QString());
    else if (n_->ref.load(std::memory_order_acquire) != 1)
      Release(std::exchange(n_, new Node(QString(n_->s))));
    return n_->s;
  }
  // After a change through Mut(): an empty text holds no node.
  TText& Settle() noexcept {
    if (n_ && n_->s.isEmpty()) clear();
    return *this;
  }
  TText& Set(QString&& s) {
    if (s.isEmpty()) {
      clear();
    } else if (n_ && n_->ref.load(std::memory_order_acquire) == 1) {
      n_->s = std::move(s);  // the only holder: the node is reused
    } else {
      Release(std::exchange(n_, new Node(std::move(s))));
    }
    return *this;
  }

  Node* n_ = nullptr;
};

static_assert(sizeof(TText) == sizeof(void*));
static_assert(std::is_nothrow_move_constructible_v<TText>);
