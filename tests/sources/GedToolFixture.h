// A GEDCOM file "tree.ged" in a folder of its own, for the tests of the group edit tools: its bytes put
// and read back, the tree the reader takes from it, and a tool run on it as the tools page starts one.
#pragma once

#include "app/core/Model.h"
#include "platform/qt/IniFile.h"
#include "sources/readers/FamilyTreeFile.h"
#include "sources/groupedit/GroupEdit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class GedToolFixture : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    path_ = dir_.filePath(QStringLiteral("tree.ged"));
  }
  void Put(const QByteArray& bytes) {
    QFile f(path_);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }
  QByteArray Bytes() const {
    QFile f(path_);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  Model Load() const {
    Model m;
    LoadFamilyTree(m, path_);
    return m;
  }
  // A run on a model read from the file before (a test may have put other bytes into the file since),
  // with the current person and the persons counted as its ancestors.
  TToolResult RunOn(Model loaded, const TToolOptions& o, bool write, std::int64_t current,
                    std::vector<std::int64_t> ancestors, std::function<void(int)> afterChange = {}) {
    model_ = std::move(loaded);
    TToolContext ctx{model_, path_};
    ctx.write = write;
    ctx.current = current;
    ctx.ancestors = std::move(ancestors);
    ctx.translit = table_.get();
    ctx.afterChange = std::move(afterChange);
    return RunGroupEdit(ctx, o);
  }
  QStringList Files() const { return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

  QTemporaryDir dir_;
  QString path_;
  Model model_;
  std::unique_ptr<platform::TIniFile> table_;
};
