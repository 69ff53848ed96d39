// The test support's printers of the Qt string types: failure messages show the text, with what a
// terminal would hide or garble escaped.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace {

TEST(QtPrinters, QtStringsPrintAsReadableText) {
  const struct {
    std::string printed;
    std::string expected;
  } cases[] = {
      {testing::PrintToString(QStringLiteral("Иван /Петров/")), "\"Иван /Петров/\""},
      {testing::PrintToString(QString::fromUtf8("a\xF0\x9F\x98\x80z")), "\"a\xF0\x9F\x98\x80z\""},
      {testing::PrintToString(QString(QChar(0xD800)) + QStringLiteral("x")), "\"\\uD800x\""},
      {testing::PrintToString(QStringLiteral("a\tb\nc\x01\"\\")), "\"a\\tb\\nc\\u0001\\\"\\\\\""},
      {testing::PrintToString(QString()), "\"\""},
      {testing::PrintToString(QChar(u'ж')), "\"ж\""},
      {testing::PrintToString(QStringList{QStringLiteral("один"), QString()}), "{\"один\", \"\"}"},
      {testing::PrintToString(QByteArray("\xD0\x96\xFF" "a\x00", 5)), "b\"Ж\\xFFa\\x00\""},
      {testing::PrintToString(QByteArray("\xF0\x9F\x98")), "b\"\\xF0\\x9F\\x98\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.printed, c.expected);
}

}  // namespace
