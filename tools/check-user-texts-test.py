#!/usr/bin/env python3
"""Self-test of check-user-texts.py: texts that go through a key pass, each way of reaching the user
without one is reported with its file and line, and the allow-list must stay true.

  usage: check-user-texts-test.py
"""
import importlib.util
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "check-user-texts.py")
loader_spec = importlib.util.spec_from_file_location("check_user_texts", SCRIPT)
checker = importlib.util.module_from_spec(loader_spec)
loader_spec.loader.exec_module(checker)

# Sources whose Cyrillic all reaches the user through keys (or is no code at all).
CLEAN = r'''
// Комментарий: "не текст"
/* и "этот" тоже */
#include "Шапка.h"
QString A(TIniFile* f) { return GetLangString(QStringLiteral("Key"), f, QStringLiteral("Текст")); }
QString B() { return host().Lang(QStringLiteral("SaveFailed"), QStringLiteral("Не удалось сохранить файл:")) + name; }
void C() {
  Box = AddCheck(page, layout, QStringLiteral("CheckBox1"), QStringLiteral("Имя"), QStringLiteral("FirstName"), true);
  Radio->SetItems({QStringLiteral("Все"), QStringLiteral("Мужчины")});
  Combo->addItems(Texts({u"Один", u"Два"}));
  const QString t = ToolText(lang, "SignClear") + u"x";
}
constexpr TTextDefault kTexts[] = {
    {"ChangeDataIn", u"Изменение данных в"},
    {"AllChangePerson", u"Всего изменений у персон"},
};
QString EAt4Read::DefaultText(Kind kind) {
  switch (kind) {
    case OpenFailed:
      return QStringLiteral("Не удалось открыть файл");
  }
  return QStringLiteral("Не удалось прочитать");
}
const int n = 1'000;
const char c = '"';
'''

# Each: a source, and the lines of it the check must report.
BAD = [
    ('void F() { throw EGroupEdit(QStringLiteral("Нет файла")); }\n', [1]),
    ('void F() {\n  const QString key = "Key";\n  Show(QStringLiteral("Ошибка"));\n}\n', [3]),
    ('const char* const kNames[] = {\n  "Иван",\n  "Пётр"};\n', [2, 3]),
    ('void F() { QMessageBox::warning(this, u"Внимание", QString::fromUtf8("Сбой %1").arg(x)); }\n', [1, 1]),
    ('QString G() { return QStringLiteral("Текст").arg(QStringLiteral("Key")); }\n', [1]),
    ('QString DefaultTextOf() {\n  return u"Не default";\n}\nQString DefaultText() { return u"Да"; }\n', [2]),
    ('#define MESSAGE "Привет"\n', [1]),
    ('auto s = R"(Сырой "текст")";\n', [1]),
]


def write(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def run(root, allow=None):
    args = [sys.executable, SCRIPT, "--root", root]
    if allow:
        args += ["--allow", allow]
    p = subprocess.run(args, capture_output=True, text=True, encoding="utf-8")
    return p.returncode, p.stdout.splitlines()


def main():
    failures = []

    def expect(cond, what):
        if not cond:
            failures.append(what)

    found = checker.findings(CLEAN)
    expect(found == [], f"clean source reported: {found}")
    for src, lines in BAD:
        got = [line for line, _ in checker.findings(src)]
        expect(got == lines, f"{src!r}: expected lines {lines}, got {got}")

    with tempfile.TemporaryDirectory() as root:
        write(root, {
            "app/window/Page.cpp": CLEAN,
            "sources/Save.cpp": 'void F() {\n  throw EGroupEdit(QStringLiteral("Нет файла"));\n}\n',
            "tests/sources/Test.cpp": 'auto s = QStringLiteral("Данные теста");\n',
            "tools/Synth.h": 'const char* kSurnames[] = {"Иванов"};\n',
            "sheet/bookZip.cpp": 'throw EZxZipGen("Сжатие Zip: ошибка");\n',
            "engine/NRD.cpp": 'auto s = "Не наше";\n',
            "bench/Bench.cpp": 'auto s = "Данные замера";\n',
        })
        code, out = run(root)
        expect(code == 1, f"exit code {code} with user texts left")
        expect(out == ['sources/Save.cpp:2: "Нет файла"', 'tools/Synth.h:1: "Иванов"',
                       'sheet/bookZip.cpp:1: "Сжатие Zip: ошибка"', 'engine/NRD.cpp:1: "Не наше"'],
               f"report: {out}")
        allow = os.path.join(root, "allow.txt")
        with open(allow, "w", encoding="utf-8") as f:
            f.write("# comment\n\nsources/Save.cpp\tНет файла\tsaid elsewhere\ntools/Synth.h\t*\ttest data\n"
                    "sheet/bookZip.cpp\tСжатие Zip: ошибка\tthe library's own\nengine/NRD.cpp\t*\tdata\n")
        code, out = run(root, allow)
        expect(code == 0 and out == [], f"allowed: {code} {out}")
        with open(allow, "a", encoding="utf-8") as f:
            f.write("sources/Save.cpp\tБольше нет\tstale\n")
        code, out = run(root, allow)
        expect(code == 1 and len(out) == 1 and "no such literal" in out[0], f"stale allow line: {code} {out}")
        with open(allow, "w", encoding="utf-8") as f:
            f.write("sources/Save.cpp\tНет файла\n")
        code, out = run(root, allow)
        expect(code == 2, f"allow line without a reason: {code}")

    for f in failures:
        print("FAIL:", f)
    print("ok" if not failures else f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
