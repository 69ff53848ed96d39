// A group edit tool on an encrypted ".at4" tree that the window opened: the run uses the password the
// tree was opened with, and a password question cancelled during a run is said as such, in the
// window's language.
#include "ScriptedDialogs.h"
#include "sources/readers/FamilyTreeFile.h"
#include "sources/groupedit/GroupEdit.h"
#include "sources/readers/Unit2.h"

#include "platform/EngineDialogs.h"
#include "platform/qt/IniFile.h"
#include "tools/At4Synth.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

// Installs dialogs for the scope.
struct DialogsScope {
  explicit DialogsScope(platform::TEngineDialogs* d) : old(platform::SetEngineDialogs(d)) {}
  ~DialogsScope() { platform::SetEngineDialogs(old); }
  platform::TEngineDialogs* old;
};

QByteArray Bytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TToolOptions UpperCaseSurnames() {
  TToolOptions o;
  o.ComboBox4 = gtSurnameCase;
  o.RadioGroup8 = 2;   // everybody
  o.ComboBox11 = 0;    // upper case
  o.RadioGroup13 = 2;  // both sexes
  return o;
}

TEST(At4ToolsPassword, ARunUsesThePasswordTheTreeWasOpenedWithAndSaysACancelAsSuch) {
  // The program's data module, as the window has it (it also keeps the engine started).
  ASSERT_EQ(DataModule2(), nullptr) << "another test left the program's data module alive";
  TDataModule2 program;
  ASSERT_EQ(DataModule2(), &program);

  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("secret.at4"));
  at4synth::WriteAt4(at4synth::MakeTree(30, 4), path.toStdString(), "at4gen", {}, "tree-pass");
  const QString lngPath = dir.filePath(QStringLiteral("Ukrainian.lng"));
  ASSERT_TRUE(QFile::copy(QStringLiteral(TREVOLAN_SOURCE_DIR "/LNG/Ukrainian.lng"), lngPath));
  QFile::setPermissions(lngPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  platform::TIniFile lang(lngPath);

  for (const bool write : {false, true}) {
    SCOPED_TRACE(write ? "write run" : "dry run");
    // The tree is opened anew: the user answers the question once.
    program.CloseAll();
    program.dbAT4.SetPassword("");
    Model m;
    ScriptedDialogs dialogs({"tree-pass"});
    DialogsScope scope(&dialogs);
    ASSERT_TRUE(LoadFamilyTree(m, path));
    ASSERT_EQ(dialogs.asked, 1);
    TToolContext ctx{m, path};
    ctx.write = write;
    ctx.lang = &lang;
    const TToolResult r = RunGroupEdit(ctx, UpperCaseSurnames());
    EXPECT_EQ(dialogs.asked, 1) << "the run asked for the password again";
    EXPECT_GT(r.changes, 0);
  }
  // Read back: every surname shown is in upper case now.
  {
    Model m;
    ScriptedDialogs dialogs({"tree-pass"});
    DialogsScope scope(&dialogs);
    ASSERT_TRUE(LoadFamilyTree(m, path));
    int shown = 0;
    for (std::size_t i = 1; i < m.aIndi.size(); ++i)
      if (!m.aIndi[i].SURN1.isEmpty()) {
        ++shown;
        EXPECT_EQ(m.aIndi[i].SURN1.str(), m.aIndi[i].SURN1.str().toUpper());
      }
    EXPECT_GT(shown, 0);
  }

  // Another program gave the file a new password after it was opened: the run asks, and a Cancel
  // there is a missing password in Ukrainian, not an English "incorrect password"; nothing changes.
  {
    Model m;
    ScriptedDialogs opened({"tree-pass"});
    {
      DialogsScope scope(&opened);
      ASSERT_TRUE(LoadFamilyTree(m, path));
    }
    program.CloseAll();
    at4synth::WriteAt4(at4synth::MakeTree(30, 4), path.toStdString(), "at4gen", {}, "new-pass");
    const QByteArray before = Bytes(path);
    ScriptedDialogs cancelled({""});
    DialogsScope scope(&cancelled);
    TToolContext ctx{m, path};
    ctx.write = true;
    ctx.lang = &lang;
    try {
      RunGroupEdit(ctx, UpperCaseSurnames());
      ADD_FAILURE() << "a cancelled password question gave a run";
    } catch (const EGroupEdit& e) {
      EXPECT_EQ(e.Text(), QStringLiteral("База даних \"%1\" захищена паролем. Без пароля її не можна прочитати")
                              .arg(path));
    }
    EXPECT_EQ(cancelled.asked, 1);
    EXPECT_EQ(Bytes(path), before);
  }
}

}  // namespace
