// The run of a group edit tool (RunGroupEdit, see GroupEdit.h): the checks every run makes, the tools of the
// file's type, and each type's run: a GEDCOM file's lines edited and saved whole, an ".at4" database
// changed in one engine transaction, an ".at5" database in one SQLite transaction.
#include "sources/groupedit/GroupEdit.h"

#include "sources/groupedit/ToolsAt4.h"
#include "sources/groupedit/ToolsAt5.h"
#include "sources/groupedit/ToolsGed.h"
#include "sources/readers/FamilyTreeFile.h"

#include <QFile>

#include <sys/stat.h>

using namespace toolsimpl;

namespace gedtools {

TToolResult TGedTools::Run() {
  r_.protocol << HeaderLine(ctx_);
  switch (o_.ComboBox4) {
    case gtTechField: TechField(); break;
    case gtNames: Names(); break;
    case gtSurnameCase: SurnameCase(); break;
    case gtTranslit: Translit(); break;
    default: break;
  }
  r_.changes = changes_;
  if (ctx_.write && changes_ > 0) Save();
  // A dry run looks at the lines as a write run's save makes their bytes: a line the file's encoding
  // cannot hold is refused as the write run refuses it, never promised.
  if (!ctx_.write && changes_ > 0) lines_.CheckWritable(ctx_.lang);
  return r_;
}

}  // namespace gedtools

namespace at4tools {

TToolResult TAt4Tools::Run() {
  const std::string fileName = QFileInfo(ctx_.file).absoluteFilePath().toStdString();
  // The tree on show was opened with the password the user gave then: the run uses it rather than
  // asking again.
  std::string password;
  if (TDataModule2* program = DataModule2(); program && program->dbAT4.DatabaseFileName() == fileName)
    password = program->dbAT4.Password();
  if (ctx_.write) {
    // The reader's connection is let go: the file is read again after the run.
    if (TDataModule2* dm = DataModule2()) dm->CloseAll();
  }
  if (ctx_.beforeRead) ctx_.beforeRead();
  dm_ = std::make_unique<TDataModule2>();
  nrd::TNRDDatabase& db = dm_->dbAT4;
  db.SetReadOnly(!ctx_.write);
  db.SetExclusive(false);
  // The run opens and closes tables one after another inside one transaction: the connection stays.
  db.SetKeepConnection(true);
  db.SetNoRequestAutoRepair(true);
  db.SetDatabaseFileName(fileName);
  db.SetPassword(password);
  // Another program that has the file open keeps it from this run: the engine then opens it read-only
  // (or, when the other holds it alone, not at all), and the user is told that, not a write failure.
  const auto inUse = [this] {
    return EGroupEdit(platform::FormatMsg(GetLangString(EAt4Read::Key(EAt4Read::Busy), ctx_.lang,
                                                        EAt4Read::DefaultText(EAt4Read::Busy)),
                                          {ctx_.file}));
  };
  try {
    db.Open();
  } catch (const nrd::ENRDException& e) {
    // Another program's lock that outlasted the engine's wait: the file is in use, not damaged.
    if (nrd::IsLockConflict(e.NativeError) || At4HeldAlone(QString::fromStdString(db.DatabaseFileName())))
      throw inUse();
    // No right password: the question was cancelled (or cannot be asked), which is not a wrong one.
    if (e.NativeError == 30445)
      throw EGroupEdit(platform::FormatMsg(GetLangString(EAt4Read::Key(EAt4Read::NoPassword), ctx_.lang,
                                                         EAt4Read::DefaultText(EAt4Read::NoPassword)),
                                           {ctx_.file}));
    throw EGroupEdit(ctx_.file + QStringLiteral(": ") + QString::fromStdString(e.what()));
  } catch (const std::exception& e) {
    if (At4HeldAlone(QString::fromStdString(db.DatabaseFileName()))) throw inUse();
    throw EGroupEdit(ctx_.file + QStringLiteral(": ") + QString::fromStdString(e.what()));
  }
  if (ctx_.write && db.ReadOnly() && !platform::FileSystem::Native().IsReadOnlyFile(db.DatabaseFileName())) {
    dm_->CloseAll();
    throw inUse();
  }
  values_.emplace(dm_->DatabaseName(), "Values", ctx_.write);
  persons_.emplace(dm_->DatabaseName(), "Persons", ctx_.write);
  r_.protocol << HeaderLine(ctx_);
  try {
    Layout();
    if (ctx_.write) db.StartTransaction();
    switch (o_.ComboBox4) {
      case gtTechField: TechField(); break;
      case gtNames: Names(); break;
      case gtSurnameCase: SurnameCase(); break;
      case gtTranslit: Translit(); break;
      default: break;
    }
    // Everything the run found was read by now (inside the transaction of a write run, which nothing is
    // written in before Apply): a save by another program since the caller's read ends the run here.
    RefuseNewerTree(ctx_);
    if (ctx_.write) {
      Apply();
      db.Commit(true);
    }
  } catch (...) {
    // Nothing of a failed run stays: the transaction goes before the failure is reported.
    try {
      if (db.InTransaction()) db.Rollback();
    } catch (...) {
    }
    Close();
    // A lock of another program (a reader of the file, another write run) kept the run from its
    // tables or its commit past the engine's wait: the file is in use.
    try {
      throw;
    } catch (const nrd::ENRDException& e) {
      if (nrd::IsLockConflict(e.NativeError)) throw inUse();
      throw;
    }
  }
  Close();
  r_.changes = changes_;
  r_.reload = ctx_.write && changes_ > 0;
  return r_;
}

}  // namespace at4tools

namespace at5tools {

TToolResult TAt5Tools::Run() {
  if (ctx_.write) {
    // The reader's connection is let go: the file is read again after the run.
    if (TDataModule3* dm = DataModule3()) dm->CloseAll();
  }
  if (ctx_.beforeRead) ctx_.beforeRead();
  conn_.Open(ctx_.file.toStdString(), ctx_.write ? platform::TSqliteConnection::Access::ReadWrite
                                                 : platform::TSqliteConnection::Access::ReadOnly);
  if (ctx_.write) sqlite3_busy_timeout(conn_.Handle(), 5000);
  r_.protocol << HeaderLine(ctx_);
  // A dry run reads in a transaction too: all it reads is one state of the file, the one compared below.
  conn_.StartTransaction();
  try {
    // The transaction's read begins here (BEGIN alone reads nothing): from now on the run sees this state
    // of the file whatever another program commits. Saved since the caller's read, the file may hold
    // other persons at the places of those the run was given.
    {
      TSqliteStatement first(conn_, "SELECT count(*) FROM sqlite_schema");
      first.Step();
    }
    RefuseNewerTree(ctx_);
    switch (o_.ComboBox4) {
      case gtTechField: TechField(); break;
      case gtNames: Names(); break;
      case gtSurnameCase: SurnameCase(); break;
      case gtTranslit: Translit(); break;
      default: break;
    }
    update_.reset();
    insert_.reset();
    erase_.reset();
    if (ctx_.write)
      conn_.Commit();
    else
      conn_.Rollback();
  } catch (...) {
    update_.reset();
    insert_.reset();
    erase_.reset();
    if (conn_.InTransaction()) conn_.Rollback();
    conn_.Close();
    throw;
  }
  conn_.Close();
  r_.changes = changes_;
  r_.reload = ctx_.write && changes_ > 0;
  return r_;
}

}  // namespace at5tools

namespace {

using at4tools::TAt4Tools;
using at5tools::TAt5Tools;
using gedtools::TGedTools;

TToolResult Tools_GED(TToolContext& ctx, const TToolOptions& o) {
  // The values a tool writes into lines, refused before anything is read.
  const auto refuse = [&](const QString& value, bool namePart) {
    if (const char* key = GedValueFault(value, namePart)) throw EGroupEdit(ToolText(ctx.lang, key));
  };
  if (o.ComboBox4 == gtTechField && o.RadioGroup14 != 8) refuse(o.Edit24, false);
  if (o.ComboBox4 == gtNames) {
    QString oldValues, newValue;
    NameReplacement(o, oldValues, newValue);
    refuse(newValue, true);
  }
  return TGedTools(ctx, o).Run();
}

TToolResult Tools_At4(TToolContext& ctx, const TToolOptions& o) { return TAt4Tools(ctx, o).Run(); }

TToolResult Tools_At5(TToolContext& ctx, const TToolOptions& o) { return TAt5Tools(ctx, o).Run(); }

}  // namespace

TToolResult RunGroupEdit(TToolContext& ctx, const TToolOptions& o) {
  if (o.ComboBox4 == gtTranslit && !HasTransliteration(ctx.translit))
    throw EGroupEdit(ToolText(ctx.lang, "NoTransliteration"));
  if (o.ComboBox4 < gtTechField || o.ComboBox4 > gtTranslit) throw EGroupEdit(QStringLiteral("unknown tool"));
  // Only a regular file is opened (its links followed): a FIFO put in the tree's place would hold the run
  // (and the window) at its open until a writer came, a device would never end. The GEDCOM tool checks
  // again where it opens the file, so that nothing put there in between is waited for either.
  struct stat st {};
  if (::stat(QFile::encodeName(ctx.file).constData(), &st) == 0 && !S_ISREG(st.st_mode))
    throw EGroupEdit(QString(ToolText(ctx.lang, "ToolNotRegular")).replace(QStringLiteral("%s"), ctx.file));
  switch (FamilyTreeType(ctx.file)) {
    case TFamilyTreeType::Gedcom: return Tools_GED(ctx, o);
    case TFamilyTreeType::At4: return Tools_At4(ctx, o);
    case TFamilyTreeType::At5: return Tools_At5(ctx, o);
    default: break;
  }
  throw EGroupEdit(QString(ToolText(ctx.lang, "NoToolsForFile")).replace(QStringLiteral("%s"), ctx.file));
}
