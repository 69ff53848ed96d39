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
#include <cmath>
#include <functional>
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

// Synthetic: the default tree; Pool: its names drawn from the pool below; Generations: a tree of its own
// shape, see MakeGenerationsTree.
enum class Names { Synthetic, Pool, Generations };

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

// More surnames for the generations tree: with the pool's forty, a hundred, each in its Russian (male)
// and its Ukrainian form; the female forms follow the endings (SurnameFemale).
inline const NameForms kMoreSurname[] = {
    {"Соколов", "Соколенко"},  {"Орлов", "Орленко"},       {"Лебедев", "Лебеденко"},  {"Кузнецов", "Коваль"},
    {"Попов", "Попенко"},      {"Волков", "Вовк"},         {"Зайцев", "Заєць"},       {"Морозов", "Морозенко"},
    {"Новиков", "Новак"},      {"Козлов", "Козленко"},     {"Степанов", "Степаненко"}, {"Никитин", "Микитенко"},
    {"Захаров", "Захарченко"}, {"Зуев", "Зуєнко"},         {"Белов", "Біленко"},      {"Медведев", "Ведмеденко"},
    {"Ершов", "Єршенко"},      {"Гусев", "Гусак"},         {"Титов", "Титаренко"},    {"Комаров", "Комар"},
    {"Горбунов", "Горбань"},   {"Тарасов", "Тарасенко"},   {"Белоусов", "Білоус"},    {"Ильин", "Ілляшенко"},
    {"Щербаков", "Щербак"},    {"Полищуков", "Поліщук"},   {"Мартынов", "Мартиненко"}, {"Ковальчуков", "Ковальчук"},
    {"Савицкий", "Савицький"}, {"Левицкий", "Левицький"},  {"Вишневский", "Вишневський"}, {"Заболотный", "Заболотний"},
    {"Толстой", "Товстий"},    {"Сухов", "Сухенко"},       {"Черных", "Чорний"},      {"Белых", "Білий"},
    {"Рыбаков", "Рибак"},      {"Гребенщиков", "Гребенюк"}, {"Пасечников", "Пасічник"}, {"Лукин", "Лукаш"},
    {"Нестеров", "Нестеренко"}, {"Карпов", "Карпенко"},    {"Власов", "Власенко"},    {"Максимов", "Максименко"},
    {"Антонов", "Антоненко"},  {"Фомин", "Фоменко"},       {"Денисов", "Денисенко"},  {"Тихонов", "Тихоненко"},
    {"Сергеев", "Сергієнко"},  {"Матвеев", "Матвієнко"},   {"Климов", "Клименко"},    {"Левченков", "Левченко"},
    {"Гордеев", "Гордієнко"},  {"Артемьев", "Артеменко"},  {"Ефимов", "Юхименко"},    {"Панкратов", "Панченко"},
    {"Жуков", "Жук"},          {"Дьяков", "Дяченко"},      {"Прокопов", "Прокопенко"}, {"Швецов", "Швець"},
};

// The female form of a surname: Russian "-ов", "-ев", "-ёв", "-ин", "-ын" add "а", adjectives ("-ий", "-ый",
// "-ой") end in "-ая" (Ukrainian ones in "-а"); the rest ("-енко", "-ук", "-ых") stay as they are.
inline std::string SurnameFemale(const std::string& s, bool uk) {
  const auto ends = [&s](const char* e) {
    const std::string t(e);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
  };
  const std::string stem = s.size() >= 4 ? s.substr(0, s.size() - 4) : s;  // two Cyrillic letters less
  if (ends("ий") || ends("ый") || ends("ой")) return stem + (uk ? "а" : "ая");
  if (!uk && (ends("ов") || ends("ев") || ends("ёв") || ends("ин") || ends("ын"))) return s + "а";
  return s;
}

// A tree shaped as many real trees of the region are: lines that begin with a few couples born in the
// 1650s and 1660s and grow by generations (about thirty years each) up to births in the 2000s, most
// persons in the later generations; children who reach adulthood mostly marry a spouse from outside the
// tree, and a widowed spouse often marries again and has more children. Names: the pool's first names in
// Russian and Ukrainian forms, patronymics from the father's first name (one in seven missing), a
// hundred surnames inherited from the father in the male or female, Russian or Ukrainian form, and a
// married woman's name with her maiden surname (SURN) and her last husband's (_MARNM). Dates in every
// form: exact (GEDCOM, Russian and numeric), month and year, a year alone, ABT, BEF, BET .. AND, and the
// Julian calendar before 1918; some deaths without a date. `undatedPercent` births in a hundred have a
// place but no date. Persons are numbered as the lines grow (a couple's children after them).
inline std::string MakeGenerationsTree(std::int64_t n, bool utf8, int undatedPercent) {
  static const char* const kPlace[] = {"Тула", "Калуга", "Москва", "с. Берёзовка, Тульская губерния", "Рязань",
                                       "Полтава", "Чернигов", "с. Сорочинцы, Миргородский уезд"};
  static const char* const kMonGed[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  static const char* const kMonRu[] = {"января", "февраля", "марта", "апреля", "мая", "июня",
                                       "июля", "августа", "сентября", "октября", "ноября", "декабря"};
  std::uint64_t seed = 0x2545F4914F6CDD1Dull ^ std::uint64_t(n);
  auto rnd = [&seed](std::uint64_t m) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return std::int64_t((seed >> 33) % m);
  };
  auto common = [&rnd](std::size_t m) { return std::size_t(std::min(rnd(m), rnd(m))); };
  const std::size_t surnames = std::size(kPoolSurname) + std::size(kMoreSurname);
  const auto surnameForms = [](std::size_t k) -> const NameForms& {
    return k < std::size(kPoolSurname) ? kPoolSurname[k] : kMoreSurname[k - std::size(kPoolSurname)];
  };
  auto date = [&](int year) {
    const int m = int(rnd(12));
    const int d = int(rnd(28)) + 1;
    const std::string y = std::to_string(year);
    switch (rnd(12)) {
      case 0:
      case 1:
        return std::to_string(d) + " " + kMonGed[m] + " " + y;
      case 2:
        return std::to_string(d) + " " + kMonRu[m] + " " + y;
      case 3:
        return std::string(d < 10 ? "0" : "") + std::to_string(d) + (m < 9 ? ".0" : ".") + std::to_string(m + 1) +
               "." + y;
      case 4:
        return std::string(kMonGed[m]) + " " + y;
      case 5:
        return y;
      case 6:
        return "ABT " + y;
      case 7:
        return "BEF " + y;
      case 8:
        return "BET " + y + " AND " + std::to_string(year + 1 + int(rnd(3)));
      case 9:
        if (year < 1918) return "@#DJULIAN@ " + std::to_string(d) + " " + kMonGed[m] + " " + y;
        return std::to_string(d) + " " + kMonGed[m] + " " + y;
      case 10:
        if (year < 1918) return "@#DJULIAN@ " + y;
        return "ABT " + y;
      default:
        return std::to_string(d) + " " + kMonGed[m] + " " + y;
    }
  };

  struct Person {
    bool male = false, uk = false, inTree = false;
    int born = 0, died = 0;  // years; died 0: alive, or dead at an unknown date when `dead`
    bool dead = false;
    std::uint8_t first = 0, surname = 0;
    std::int64_t father = 0, famc = 0;
    std::vector<std::int64_t> fams;
  };
  struct Family {
    std::int64_t husb = 0, wife = 0;
    int married = 0;
    std::vector<std::int64_t> chil;
  };
  std::vector<Person> people(1);
  std::vector<Family> families(1);
  // The mean number of children of a couple: enough for the lines to reach n persons in about twelve
  // generations.
  const double growth = std::clamp(std::pow(double(n) / 10.0, 1.0 / 11.0), 1.3, 3.0);
  const std::int64_t kids = std::int64_t(std::llround(2.0 * growth / 0.75));  // children drawn 0..kids
  const auto add = [&](bool male, int born, std::int64_t father, std::int64_t famc, bool inTree) {
    Person p;
    p.male = male;
    p.uk = rnd(10) < 3;
    p.inTree = inTree;
    p.born = born;
    p.father = father;
    p.famc = famc;
    p.first = std::uint8_t(common(male ? std::size(kPoolMale) : std::size(kPoolFemale)));
    p.surname = father && rnd(20) != 0 ? people[std::size_t(father)].surname : std::uint8_t(common(surnames));
    // A fifth die as children; the rest live to 40..95; those born after 1935 mostly live on.
    const int age = rnd(5) == 0 ? int(rnd(12)) : 40 + int(rnd(56));
    if (born + age < 2010 && (born < 1935 || rnd(3) == 0)) {
      p.dead = true;
      p.died = born + age;
    }
    people.push_back(p);
    return std::int64_t(people.size()) - 1;
  };
  // The persons of the tree who may marry, by the year they do.
  std::vector<std::pair<int, std::int64_t>> waiting;
  const auto wait = [&](std::int64_t i) {
    const Person& p = people[std::size_t(i)];
    waiting.push_back({p.born + (p.male ? 20 + int(rnd(12)) : 17 + int(rnd(9))), i});
    std::push_heap(waiting.begin(), waiting.end(), std::greater<>());
  };
  const auto full = [&] { return std::int64_t(people.size()) - 1 >= n; };
  const auto founders = [&] {
    const int born = 1650 + int(rnd(20));
    const std::int64_t h = add(true, born, 0, 0, true);
    if (full()) return;
    const std::int64_t w = add(false, born + 2 - int(rnd(8)), 0, 0, true);
    Family f;
    f.husb = h;
    f.wife = w;
    f.married = born + 22 + int(rnd(6));
    families.push_back(f);
    const std::int64_t fi = std::int64_t(families.size()) - 1;
    people[std::size_t(h)].fams.push_back(fi);
    people[std::size_t(w)].fams.push_back(fi);
    // The founders' children come through the queue as any couple's.
    waiting.push_back({f.married, -fi});
    std::push_heap(waiting.begin(), waiting.end(), std::greater<>());
  };
  // The children of family fi from `from` on, while the mother is young enough and both parents live.
  const auto children = [&](std::int64_t fi, int from, std::int64_t count) {
    int year = from;
    for (std::int64_t c = 0; c < count && !full(); ++c) {
      year += 1 + int(rnd(3));
      const Family& f = families[std::size_t(fi)];
      const Person& h = people[std::size_t(f.husb)];
      const Person& w = people[std::size_t(f.wife)];
      if (year > 2012 || year - w.born > 44 || (w.dead && w.died < year) || (h.dead && h.died + 1 < year)) break;
      const std::int64_t k = add(rnd(2) == 0, year, f.husb, fi, true);
      families[std::size_t(fi)].chil.push_back(k);
      wait(k);
    }
  };
  const std::int64_t lines = std::max<std::int64_t>(1, n / 20000);
  for (std::int64_t l = 0; l < lines && !full(); ++l) founders();
  while (!full()) {
    if (waiting.empty()) {
      founders();
      continue;
    }
    std::pop_heap(waiting.begin(), waiting.end(), std::greater<>());
    const auto [year, who] = waiting.back();
    waiting.pop_back();
    if (who < 0) {
      children(-who, year, rnd(kids + 1));
      continue;
    }
    const Person& me = people[std::size_t(who)];
    if ((me.dead && me.died <= year) || year > 2012 || rnd(5) == 0) continue;  // never married
    // A first marriage, and with one spouse dying young a second one of the widowed.
    for (int marriage = 0; marriage < 2 && !full(); ++marriage) {
      const Person& self = people[std::size_t(who)];
      int married = year;
      if (marriage == 1) {
        const Family& last = families[std::size_t(self.fams.back())];
        const Person& other = people[std::size_t(self.male ? last.wife : last.husb)];
        if (!other.dead || other.died - self.born > 50 || (self.dead && self.died <= other.died + 1) || rnd(5) < 2)
          break;
        married = other.died + 1 + int(rnd(2));
      }
      const bool male = self.male;
      const int selfBorn = self.born;
      const std::int64_t spouse = add(!male, selfBorn + (male ? -2 - int(rnd(8)) : 2 + int(rnd(8))), 0, 0, false);
      Family f;
      f.husb = male ? who : spouse;
      f.wife = male ? spouse : who;
      f.married = married;
      families.push_back(f);
      const std::int64_t fi = std::int64_t(families.size()) - 1;
      people[std::size_t(who)].fams.push_back(fi);
      people[std::size_t(spouse)].fams.push_back(fi);
      children(fi, married, rnd(kids + 1));
    }
  }

  std::string s;
  s.reserve(std::size_t(n) * 300);
  s += "0 HEAD\r\n1 SOUR Synthetic\r\n1 CHAR ";
  s += utf8 ? "UTF-8" : "ANSI";
  s += "\r\n";
  const auto form = [](const NameForms& f, bool uk) { return std::string(uk ? f.uk : f.ru); };
  const auto surnameOf = [&](std::size_t k, bool male, bool uk) {
    const std::string base = form(surnameForms(k), uk);
    return male ? base : SurnameFemale(base, uk);
  };
  for (std::int64_t i = 1; i <= n; ++i) {
    const Person& p = people[std::size_t(i)];
    const std::string is = std::to_string(i);
    s += "0 @I" + is + "@ INDI\r\n1 NAME ";
    std::string given = form(p.male ? kPoolMale[p.first].name : kPoolFemale[p.first], p.uk);
    if (rnd(7) != 0) {
      const MaleName& f = kPoolMale[p.father ? people[std::size_t(p.father)].first : common(std::size(kPoolMale))];
      given += " " + form(p.male ? f.patrM : f.patrF, p.uk);
    }
    const std::string own = surnameOf(p.surname, p.male, p.uk);
    if (p.male || p.fams.empty()) {
      s += given + " /" + own + "/";
    } else {
      const Family& last = families[std::size_t(p.fams.back())];
      const std::string husband = surnameOf(people[std::size_t(last.husb)].surname, false, p.uk);
      s += given + " /" + husband + "/\r\n2 SURN " + own + "\r\n2 _MARNM " + husband;
    }
    s += "\r\n1 SEX ";
    s += p.male ? "M" : "F";
    const std::string born = date(p.born);
    const bool undated = std::uint64_t(i) * 2654435761ull % 100 < std::uint64_t(undatedPercent);
    s += "\r\n1 BIRT\r\n";
    if (!undated) s += "2 DATE " + born + "\r\n";
    s += "2 PLAC " + std::string(kPlace[std::size_t(i) % std::size(kPlace)]) + "\r\n";
    if (p.dead) {
      if (rnd(8) == 0)
        s += "1 DEAT Y\r\n";
      else
        s += "1 DEAT\r\n2 DATE " + date(p.died) + "\r\n";
    }
    if (p.famc) s += "1 FAMC @F" + std::to_string(p.famc) + "@\r\n";
    for (std::int64_t f : p.fams) s += "1 FAMS @F" + std::to_string(f) + "@\r\n";
  }
  for (std::size_t f = 1; f < families.size(); ++f) {
    const Family& fam = families[f];
    s += "0 @F" + std::to_string(f) + "@ FAM\r\n";
    if (fam.husb <= n) s += "1 HUSB @I" + std::to_string(fam.husb) + "@\r\n";
    if (fam.wife <= n) s += "1 WIFE @I" + std::to_string(fam.wife) + "@\r\n";
    for (std::int64_t c : fam.chil) s += "1 CHIL @I" + std::to_string(c) + "@\r\n";
    s += "1 MARR\r\n2 DATE " + date(fam.married) + "\r\n2 PLAC " + kPlace[f % std::size(kPlace)] + "\r\n";
  }
  s += "0 TRLR\r\n";
  if (utf8) return s;
  return platform::Utf16ToCp1251(Utf8ToUtf16(s));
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
  if (names == Names::Generations) return MakeGenerationsTree(n, utf8, undatedPercent);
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
