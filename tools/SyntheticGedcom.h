// Synthetic GEDCOM trees for load benchmarks and peer comparisons: n persons, n/2 families (persons
// 2f-1 and 2f are the spouses of family f, persons 4f..4f+3 its children), dates in GEDCOM and Russian
// forms, places, and a note continued with CONC on every tenth person. Deterministic for a given n.
// `undatedPercent` persons in a hundred (picked by their number, evenly) have a birth with a place but
// no date, as in real trees; the rest of the tree is the same as without them.
// Names: by default from a few fixed words (108 combinations, every text exact). With Names::Pool they
// are drawn as in real trees of the region: a small pool of first names, the common ones more often, each
// in a Russian and a Ukrainian form (Иван / Іван, Мария / Марія), patronymics made from the father's first
// name in the person's form, surnames inherited from the father mostly (in the Russian male, female or
// the Ukrainian form), and a married woman's name with her maiden surname (SURN) and her husband's
// (_MARNM); one patronymic in seven is missing. The dates, places, notes and families stay those of the
// default tree of the same size.
// Header-only; plain C++ apart from the Windows-1251 encoder of platform/.
#pragma once

#include "platform/CodePage.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace synth {

inline std::u16string Utf8ToUtf16(const std::string& s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = c;
    int len = 1;
    if (c >= 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      len = 2;
    }
    for (int k = 1; k < len && i + std::size_t(k) < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + std::size_t(k)]) & 0x3F);
    i += std::size_t(len);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
  }
  return out;
}

enum class Names { Synthetic, Pool };

// The name pool of Names::Pool: each entry in its Russian and its Ukrainian form.
struct NameForms {
  const char* ru;
  const char* uk;
};
struct MaleName {
  NameForms name, patrM, patrF;
};
inline const MaleName kPoolMale[] = {
    {{"Иван", "Іван"}, {"Иванович", "Іванович"}, {"Ивановна", "Іванівна"}},
    {{"Пётр", "Петро"}, {"Петрович", "Петрович"}, {"Петровна", "Петрівна"}},
    {{"Николай", "Микола"}, {"Николаевич", "Миколайович"}, {"Николаевна", "Миколаївна"}},
    {{"Алексей", "Олексій"}, {"Алексеевич", "Олексійович"}, {"Алексеевна", "Олексіївна"}},
    {{"Фёдор", "Федір"}, {"Фёдорович", "Федорович"}, {"Фёдоровна", "Федорівна"}},
    {{"Михаил", "Михайло"}, {"Михайлович", "Михайлович"}, {"Михайловна", "Михайлівна"}},
    {{"Степан", "Степан"}, {"Степанович", "Степанович"}, {"Степановна", "Степанівна"}},
    {{"Василий", "Василь"}, {"Васильевич", "Васильович"}, {"Васильевна", "Василівна"}},
    {{"Григорий", "Григорій"}, {"Григорьевич", "Григорович"}, {"Григорьевна", "Григорівна"}},
    {{"Андрей", "Андрій"}, {"Андреевич", "Андрійович"}, {"Андреевна", "Андріївна"}},
    {{"Семён", "Семен"}, {"Семёнович", "Семенович"}, {"Семёновна", "Семенівна"}},
    {{"Илья", "Ілля"}, {"Ильич", "Ілліч"}, {"Ильинична", "Іллівна"}},
};
inline const NameForms kPoolFemale[] = {
    {"Мария", "Марія"},     {"Анна", "Ганна"},       {"Евдокия", "Явдоха"},   {"Ольга", "Ольга"},
    {"Татьяна", "Тетяна"},  {"Екатерина", "Катерина"}, {"Прасковья", "Параска"}, {"Елена", "Олена"},
    {"Наталья", "Наталія"}, {"Ирина", "Ірина"},      {"Агафья", "Агафія"},    {"Пелагея", "Палажка"},
};
// Surnames: the Russian male form (the female form adds "а") and the Ukrainian form of both sexes.
inline const NameForms kPoolSurname[] = {
    {"Петров", "Петренко"},     {"Иванов", "Іваненко"},     {"Ковалёв", "Коваленко"},   {"Кузьмин", "Кузьменко"},
    {"Бондарев", "Бондаренко"}, {"Ткачёв", "Ткаченко"},     {"Шевцов", "Шевченко"},     {"Кравцов", "Кравченко"},
    {"Мельников", "Мельниченко"}, {"Гончаров", "Гончаренко"}, {"Савченков", "Савченко"}, {"Марков", "Марченко"},
    {"Павлов", "Павленко"},     {"Семёнов", "Семенченко"},  {"Бойков", "Бойко"},        {"Руденков", "Руденко"},
    {"Литвинов", "Литвиненко"}, {"Лысенков", "Лисенко"},    {"Кириллов", "Кириленко"},  {"Сидоров", "Сидоренко"},
    {"Мазуров", "Мазуренко"},   {"Ющенков", "Ющенко"},      {"Тимошин", "Тимошенко"},   {"Федоров", "Федоренко"},
    {"Романов", "Романенко"},   {"Гаврилов", "Гавриленко"}, {"Даниленков", "Даниленко"}, {"Назаров", "Назаренко"},
    {"Осипов", "Осипенко"},     {"Прохоров", "Прохоренко"}, {"Харитонов", "Харитоненко"}, {"Яковлев", "Яковенко"},
    {"Зинченков", "Зінченко"},  {"Остапов", "Остапенко"},   {"Костенков", "Костенко"},  {"Кондратьев", "Кондратенко"},
    {"Мирошников", "Мірошниченко"}, {"Пономарёв", "Пономаренко"}, {"Кучеров", "Кучеренко"}, {"Демченков", "Демченко"},
};

// The NAME value (and its SURN and _MARNM lines) of person i of a pool-named tree of n persons, whose
// father (2f - 1) and husband (i - 1) come before it: family f = i / 4 holds the children 4f..4f+3, and
// family (i + 1) / 2 the spouses 2f - 1 and 2f.
template <class Rnd, class Common, class Pool>
std::string PoolName(std::int64_t i, std::int64_t n, bool male, Pool& pool, Rnd& rnd, Common& common) {
  const std::int64_t families = n / 2;
  const std::int64_t father = i >= 4 && i / 4 <= families ? 2 * (i / 4) - 1 : 0;
  const bool uk = rnd(10) < 3;  // the person's records in the Ukrainian forms
  const auto form = [uk](const NameForms& f) { return std::string(uk ? f.uk : f.ru); };
  const auto surnameOf = [&](std::size_t k, bool man) {
    return uk ? std::string(kPoolSurname[k].uk) : std::string(kPoolSurname[k].ru) + (man ? "" : "а");
  };
  auto& me = pool[std::size_t(i)];
  me.first = std::uint8_t(common(male ? std::size(kPoolMale) : std::size(kPoolFemale)));
  // Most take the father's surname; some lines begin anew (another family's records, a changed name).
  me.surname = father && rnd(8) != 0 ? pool[std::size_t(father)].surname
                                     : std::uint8_t(common(std::size(kPoolSurname)));
  std::string s = form(male ? kPoolMale[me.first].name : kPoolFemale[me.first]);
  if (rnd(7) != 0) {
    const MaleName& f = kPoolMale[father ? pool[std::size_t(father)].first : common(std::size(kPoolMale))];
    s += " " + form(male ? f.patrM : f.patrF);
  }
  const std::string own = surnameOf(me.surname, male);
  const bool married = !male && i / 2 <= families;
  if (!married) return s + " /" + own + "/";
  const std::string husband = surnameOf(pool[std::size_t(i - 1)].surname, false);
  return s + " /" + husband + "/\r\n2 SURN " + own + "\r\n2 _MARNM " + husband;
}

// The tree as file bytes: UTF-8 ("1 CHAR UTF-8", no byte-order mark) or Windows-1251 ("1 CHAR ANSI").
inline std::string MakeTree(std::int64_t n, bool utf8, int undatedPercent = 0, Names names = Names::Synthetic) {
  static const char* const kMale[] = {"Иван", "Пётр", "Николай", "Алексей", "Фёдор", "Михаил", "Степан", "Илья"};
  static const char* const kPatrM[] = {"Иванович", "Петрович", "Николаевич", "Алексеевич"};
  static const char* const kPatrF[] = {"Ивановна", "Петровна", "Николаевна", "Алексеевна"};
  static const char* const kFemale[] = {"Анна", "Мария", "Евдокия", "Ольга", "Татьяна", "Вера", "Софья"};
  static const char* const kSurM[] = {"Северцев", "Кузнецов", "Орлов", "Соколов", "Лебедев", "Ильин"};
  static const char* const kSurF[] = {"Северцева", "Кузнецова", "Орлова", "Соколова", "Лебедева", "Ильина"};
  static const char* const kPlace[] = {"Тула", "Калуга", "Москва", "с. Берёзовка, Тульская губерния", "Рязань"};
  static const char* const kMonGed[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  static const char* const kMonRu[] = {"января", "февраля", "марта", "апреля", "мая", "июня",
                                       "июля", "августа", "сентября", "октября", "ноября", "декабря"};
  std::uint64_t seed = 0x9E3779B97F4A7C15ull ^ std::uint64_t(n);
  auto rnd = [&seed](std::uint64_t m) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return (seed >> 33) % m;
  };
  auto date = [&](int year) {
    const int m = int(rnd(12));
    const int d = int(rnd(28)) + 1;
    switch (rnd(6)) {
      case 0:
        return std::to_string(d) + " " + kMonGed[m] + " " + std::to_string(year);
      case 1:
        return std::to_string(d) + " " + kMonRu[m] + " " + std::to_string(year);
      case 2:
        return std::string(d < 10 ? "0" : "") + std::to_string(d) + (m < 9 ? ".0" : ".") + std::to_string(m + 1) +
               "." + std::to_string(year);
      case 3:
        return "ABT " + std::to_string(year);
      case 4:
        return "BET " + std::to_string(year) + " AND " + std::to_string(year + 2);
      default:
        return std::string(kMonGed[m]) + " " + std::to_string(year);
    }
  };
  // The pool's draws: a sequence of their own, so that the rest of the tree is the default one. A pool
  // entry is drawn as the smaller of two draws, so that the first entries (the common names) come oftener.
  std::uint64_t nameSeed = 0xD1B54A32D192ED03ull ^ std::uint64_t(n);
  auto nameRnd = [&nameSeed](std::uint64_t m) {
    nameSeed = nameSeed * 6364136223846793005ull + 1442695040888963407ull;
    return (nameSeed >> 33) % m;
  };
  auto common = [&nameRnd](std::size_t m) { return std::size_t(std::min(nameRnd(m), nameRnd(m))); };
  struct PoolPerson {
    std::uint8_t first = 0, surname = 0;
  };
  std::vector<PoolPerson> pool(names == Names::Pool ? std::size_t(n) + 1 : 0);
  std::string s;
  s.reserve(std::size_t(n) * 260);
  s += "0 HEAD\r\n1 SOUR Synthetic\r\n1 CHAR ";
  s += utf8 ? "UTF-8" : "ANSI";
  s += "\r\n";
  const std::int64_t families = n / 2;
  for (std::int64_t i = 1; i <= n; ++i) {
    const bool male = i % 2 == 1;
    const std::size_t k = std::size_t(rnd(1000));
    const std::string is = std::to_string(i);
    s += "0 @I" + is + "@ INDI\r\n1 NAME ";
    if (names == Names::Pool) {
      s += PoolName(i, n, male, pool, nameRnd, common);
    } else {
      s += male ? kMale[k % 8] : kFemale[k % 7];
      s += " ";
      s += male ? kPatrM[k % 4] : kPatrF[k % 4];
      s += " /";
      s += male ? kSurM[k % 6] : kSurF[k % 6];
      s += "/";
    }
    s += "\r\n1 SEX ";
    s += male ? "M" : "F";
    const int year = 1700 + int(i % 300);
    const std::string born = date(year);  // drawn either way, so that an undated birth changes nothing else
    const bool undated = std::uint64_t(i) * 2654435761ull % 100 < std::uint64_t(undatedPercent);
    s += "\r\n1 BIRT\r\n";
    if (!undated) s += "2 DATE " + born + "\r\n";
    s += "2 PLAC " + std::string(kPlace[k % 5]) + "\r\n";
    if (year < 1930) s += "1 DEAT\r\n2 DATE " + date(year + 40 + int(rnd(40))) + "\r\n";
    if (i >= 4 && i / 4 <= families) s += "1 FAMC @F" + std::to_string(i / 4) + "@\r\n";
    if ((i + 1) / 2 <= families) s += "1 FAMS @F" + std::to_string((i + 1) / 2) + "@\r\n";
    if (i % 10 == 0) {
      s += "1 NOTE Запись из метрической книги прихода, составленная со слов родственников; ";
      s += "\r\n2 CONC часть сведений требует проверки по ревизским сказкам и исповедным ведомостям.\r\n";
      s += "2 CONT Вторая строка примечания.\r\n";
    }
  }
  for (std::int64_t f = 1; f <= families; ++f) {
    s += "0 @F" + std::to_string(f) + "@ FAM\r\n1 HUSB @I" + std::to_string(2 * f - 1) + "@\r\n1 WIFE @I" +
         std::to_string(2 * f) + "@\r\n";
    for (std::int64_t c = 4 * f; c < 4 * f + 4 && c <= n; ++c) s += "1 CHIL @I" + std::to_string(c) + "@\r\n";
    s += "1 MARR\r\n2 DATE " + date(1720 + int(f % 280)) + "\r\n2 PLAC " + kPlace[f % 5] + "\r\n";
  }
  s += "0 TRLR\r\n";
  if (utf8) return s;
  return platform::Utf16ToCp1251(Utf8ToUtf16(s));
}

}  // namespace synth
