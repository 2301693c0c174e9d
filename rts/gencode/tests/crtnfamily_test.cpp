// The family table against the families' own X-macro tables and the library's exports: a family
// marked built has the counts its table expands to, and every name of every family table is a
// dynamic symbol of libcobkrnm.so (the test links the shared library, as compiled modules reach
// it, and looks each name up there).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "rts/gencode/crtn01.h"
#include "rts/gencode/crtn02.h"
#include "rts/gencode/crtn03.h"
#include "rts/gencode/crtn04.h"
#include "rts/gencode/crtn05.h"
#include "rts/gencode/crtn06.h"
#include "rts/gencode/crtn07.h"
#include "rts/gencode/crtn08.h"
#include "rts/gencode/crtn09.h"
#include "rts/gencode/crtn10.h"
#include "rts/gencode/crtn16.h"
#include "rts/gencode/crtn22.h"
#include "rts/gencode/crtn23.h"
#include "rts/gencode/crtn25.h"
#include "rts/gencode/crtn28.h"
#include "rts/gencode/crtn30.h"
#include "rts/gencode/crtn33.h"
#include "rts/gencode/crtn39.h"
#include "rts/gencode/crtn41.h"
#include "rts/gencode/crtn60.h"
#include "rts/gencode/crtn86.h"
#include "rts/gencode/crtn40.h"
#include "rts/gencode/crtn76.h"
#include "rts/gencode/crtn82.h"
#include "rts/gencode/crtn84.h"
#include "rts/gencode/crtn85.h"
#include "rts/gencode/crtnb1.h"
#include "rts/gencode/crtn51.h"
#include "rts/gencode/crtn69.h"
#include "rts/gencode/crtn78.h"
#include "rts/gencode/crtn56.h"
#include "rts/gencode/crtn46.h"
#include "rts/gencode/crtn55.h"
#include "rts/gencode/crtn70.h"
#include "rts/gencode/crtna8.h"
#include "rts/gencode/crtn42.h"
#include "rts/gencode/crtna1.h"
#include "rts/gencode/crtna2.h"
#include "rts/gencode/crtn47.h"
#include "rts/gencode/crtn83.h"
#include "rts/gencode/crtna6.h"
#include "rts/gencode/crtn77.h"
#include "rts/gencode/crtnb2.h"
#include "rts/gencode/crtnfamilies.h"
#include "rts/gencode/ifnumval.h"

namespace {

// What one family table expands to. Operations are named by their four characters as written
// ("0101", "3302", "a101"): a leading zero is not an octal number here.
struct FamilyTable {
  const char* codes = nullptr;  // the row of kCrtnFamilies
  std::vector<std::string> entries;
  std::vector<std::pair<std::string, std::string>> defaults;  // default, the entry it continues into
  std::vector<std::string> twins;
  std::vector<std::string> names;
  // Only part of the family is built (its stores come later): the counts of what is.
  bool partial = false;
  int partial_entries = 0, partial_defaults = 0, partial_twins = 0;
};

#define ROW_ENTRY(n, ...) t.entries.push_back(#n), t.names.push_back("_zK" #n);
#define ROW_DEFAULT(n, m) t.defaults.emplace_back(#n, #m), t.names.push_back("_zK" #n);
#define ROW_TWIN(n, ...) t.twins.push_back(#n), t.names.push_back("_tMc" #n);
#define FAMILY_TABLE(family_codes, ROWS)      \
  [] {                                        \
    FamilyTable t;                            \
    t.codes = family_codes;                   \
    ROWS(ROW_ENTRY, ROW_DEFAULT, ROW_TWIN)    \
    return t;                                 \
  }()

std::vector<FamilyTable> family_tables() {
  return {
      FAMILY_TABLE("01", CRTN01_ROWS), FAMILY_TABLE("02", CRTN02_ROWS),
      FAMILY_TABLE("03", CRTN03_ROWS), FAMILY_TABLE("04", CRTN04_ROWS),
      FAMILY_TABLE("05", CRTN05_ROWS), FAMILY_TABLE("06", CRTN06_ROWS),
      FAMILY_TABLE("07", CRTN07_ROWS), FAMILY_TABLE("08", CRTN08_ROWS),
      FAMILY_TABLE("09", CRTN09_ROWS), FAMILY_TABLE("76", CRTN76_ROWS),
      FAMILY_TABLE("82", CRTN82_ROWS), FAMILY_TABLE("84", CRTN84_ROWS),
      FAMILY_TABLE("85", CRTN85_ROWS), FAMILY_TABLE("33-38", CRTN33_ROWS),
      FAMILY_TABLE("10-15", CRTN10_ROWS), FAMILY_TABLE("16-21", CRTN16_ROWS),
      FAMILY_TABLE("40", CRTN40_ROWS), FAMILY_TABLE("b1", CRTNB1_ROWS),
      FAMILY_TABLE("41", CRTN41_ROWS),
      FAMILY_TABLE("22", CRTN22_ROWS), FAMILY_TABLE("23-24", CRTN23_ROWS),
      FAMILY_TABLE("25-27", CRTN25_ROWS), FAMILY_TABLE("28-29", CRTN28_ROWS),
      FAMILY_TABLE("30-32", CRTN30_ROWS),
      FAMILY_TABLE("39", CRTN39_ROWS),
      FAMILY_TABLE("51-54", CRTN51_ROWS), FAMILY_TABLE("69", CRTN69_ROWS),
      FAMILY_TABLE("78-81", CRTN78_ROWS),
      FAMILY_TABLE("60, 62, 63, 65, 66, 68", CRTN60_ROWS), FAMILY_TABLE("86", CRTN86_ROWS),
      FAMILY_TABLE("56-58", CRTN56_ROWS),
      FAMILY_TABLE("46, 48-50", CRTN46_ROWS), FAMILY_TABLE("55, 59", CRTN55_ROWS),
      FAMILY_TABLE("70", CRTN70_ROWS), FAMILY_TABLE("a8", CRTNA8_ROWS),
      FAMILY_TABLE("42-45", CRTN42_ROWS),
      FAMILY_TABLE("a1", CRTNA1_ROWS),
      FAMILY_TABLE("a2-a5, a9, b0", CRTNA2_ROWS),
      FAMILY_TABLE("47", CRTN47_ROWS), FAMILY_TABLE("83", CRTN83_ROWS),
      FAMILY_TABLE("a6, a7", CRTNA6_ROWS),
      FAMILY_TABLE("77", CRTN77_ROWS), FAMILY_TABLE("b2", CRTNB2_ROWS),
  };
}

// The operation a default continues into: the next operation number of the same family.
std::string next_operation(const std::string& n) {
  const int xx = std::stoi(n.substr(2));
  return n.substr(0, 2) + std::string{char('0' + (xx + 1) / 10), char('0' + (xx + 1) % 10)};
}

const CrtnFamily* family(const char* codes) {
  for (const CrtnFamily& f : kCrtnFamilies) {
    if (std::strcmp(f.codes, codes) == 0) return &f;
  }
  return nullptr;
}

// The codes of a row: "46, 48-50" is 46, 48, 49, 50; "a2-a5, a9, b0" is a2 .. a5, a9, b0.
std::vector<std::string> codes_of(const char* row) {
  std::vector<std::string> codes;
  std::string text(row);
  size_t at = 0;
  while (at < text.size()) {
    size_t comma = text.find(',', at);
    std::string part = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    while (!part.empty() && part.front() == ' ') part.erase(0, 1);
    size_t dash = part.find('-');
    std::string first = part.substr(0, dash);
    std::string last = dash == std::string::npos ? first : part.substr(dash + 1);
    // A range keeps the kind of its ends: decimal codes count on in decimal, a letter's codes
    // count its digit.
    bool decimal = std::isdigit(static_cast<unsigned char>(first[0]));
    EXPECT_TRUE(first.size() == 2 && last.size() == 2 && (decimal || first[0] == last[0]))
        << row;
    int from = decimal ? std::stoi(first) : first[1] - '0';
    int to = decimal ? std::stoi(last) : last[1] - '0';
    EXPECT_LE(from, to) << row;
    for (int n = from; n <= to; ++n) {
      codes.push_back(decimal ? std::string{char('0' + n / 10), char('0' + n % 10)}
                              : std::string{first[0], char('0' + n)});
    }
    at = comma == std::string::npos ? text.size() : comma + 1;
  }
  return codes;
}

TEST(FamilyTable, CodesAreWellFormedAndEachInOneRow) {
  std::set<std::string> seen;
  for (const CrtnFamily& f : kCrtnFamilies) {
    for (const std::string& code : codes_of(f.codes)) {
      EXPECT_TRUE((std::isdigit(static_cast<unsigned char>(code[0])) || code[0] == 'a' ||
                   code[0] == 'b') &&
                  std::isdigit(static_cast<unsigned char>(code[1])))
          << code;
      EXPECT_NE(code, "00");
      EXPECT_TRUE(seen.insert(code).second) << code << " in two rows";
    }
    EXPECT_LE(f.defaults, f.entries) << f.codes;
  }
}

TEST(FamilyTable, DefaultLoadingEntriesAddUpToTheirKinds) {
  // 122 in all; of them the integer-scale kind (80) lies in 33-40, 46-50 and 83, the
  // integer-scale-in-first-length kind (4) in a1.
  int all = 0, integer_scale = 0;
  for (const CrtnFamily& f : kCrtnFamilies) all += f.defaults;
  for (const char* codes : {"33-38", "39", "40", "46, 48-50", "83"}) {
    ASSERT_NE(family(codes), nullptr) << codes;
    integer_scale += family(codes)->defaults;
  }
  EXPECT_EQ(all, 122);
  EXPECT_EQ(integer_scale, 80);
  EXPECT_EQ(family("a1")->defaults, 4);
}

TEST(FamilyTable, EveryBuiltFamilyHasTheCountsOfItsTable) {
  std::vector<FamilyTable> tables = family_tables();
  for (const CrtnFamily& f : kCrtnFamilies) {
    if (!f.built) continue;
    SCOPED_TRACE(f.codes);
    const FamilyTable* table = nullptr;
    for (const FamilyTable& t : tables) {
      if (std::strcmp(t.codes, f.codes) == 0) table = &t;
    }
    ASSERT_NE(table, nullptr) << "a built family without its table here";
    EXPECT_FALSE(table->partial) << "marked built while its table is partial";
    EXPECT_EQ(table->entries.size() + table->defaults.size(), f.entries);
    EXPECT_EQ(table->defaults.size(), f.defaults);
    EXPECT_EQ(table->twins.size(), f.twins);
  }
}

TEST(FamilyTable, PartlyBuiltFamiliesHaveTheCountsOfTheirBuiltShare) {
  for (const FamilyTable& t : family_tables()) {
    if (!t.partial) continue;
    SCOPED_TRACE(t.codes);
    const CrtnFamily* f = family(t.codes);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->built);
    EXPECT_EQ(static_cast<int>(t.entries.size()), t.partial_entries);
    EXPECT_EQ(static_cast<int>(t.defaults.size()), t.partial_defaults);
    EXPECT_EQ(static_cast<int>(t.twins.size()), t.partial_twins);
    EXPECT_LE(t.entries.size() + t.defaults.size(), f->entries);
    EXPECT_LE(t.defaults.size(), f->defaults);
    EXPECT_LE(t.twins.size(), f->twins);
  }
}

// The routines exported only under their ordinary-call name: the register loads and store, and
// the accumulator exchange.
const std::set<std::string> kTwinsWithoutEntry = {"4405", "6001", "6009", "6013"};

TEST(FamilyTable, DefaultsContinueIntoAnEntryOfTheTableAndTwinsHaveOne) {
  for (const FamilyTable& t : family_tables()) {
    SCOPED_TRACE(t.codes);
    std::set<std::string> entries(t.entries.begin(), t.entries.end());
    EXPECT_EQ(entries.size(), t.entries.size()) << "an entry in two rows";
    for (auto [entry, next] : t.defaults) {
      // The kind that takes the lengths from the other side continues into the entry before it.
      EXPECT_TRUE(next == next_operation(entry) || entry == next_operation(next)) << entry;
      EXPECT_TRUE(entries.count(next)) << entry << " continues into no entry";
      EXPECT_FALSE(entries.count(entry)) << entry << " is an entry and a default";
    }
    for (const std::string& twin : t.twins) {
      EXPECT_TRUE(entries.count(twin) || kTwinsWithoutEntry.count(twin)) << "twin " << twin;
    }
  }
}

std::string real_path(const char* path) {
  char* real = realpath(path, nullptr);
  std::string text = real ? real : path;
  std::free(real);
  return text;
}

TEST(FamilyTable, EveryNameIsADynamicSymbolOfTheLibrary) {
  void* library = dlopen(ZK_COBKRNM_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr) << "the test links the library: " << dlerror();
  for (const FamilyTable& t : family_tables()) {
    for (const std::string& name : t.names) {
      void* symbol = dlsym(library, name.c_str());
      if (!symbol) {
        ADD_FAILURE() << name << " not exported";
        continue;
      }
      Dl_info info{};
      ASSERT_NE(dladdr(symbol, &info), 0) << name;
      EXPECT_EQ(real_path(info.dli_fname), real_path(ZK_COBKRNM_PATH))
          << name << " found outside the library";
    }
  }
  dlclose(library);
}

// The typed-item operations and the EBCDIC case table, exported by name.
TEST(FamilyTable, TypedItemNamesAreDynamicSymbolsOfTheLibrary) {
  void* library = dlopen(ZK_COBKRNM_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* name : {"xe_num_add", "xe_num_compare", "xe_num_move", "xe_num_test",
                           "xe_num_load_b", "xe_num_load_a", "xe_num_store", "xe_num_get_int",
                           "if_ebcdic_case_table"}) {
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  }
  dlclose(library);
}

// The code-set conversion programs call, exported by name.
TEST(FamilyTable, StringConvertIsADynamicSymbolOfTheLibrary) {
  void* library = dlopen(ZK_COBKRNM_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr) << dlerror();
  EXPECT_NE(dlsym(library, "cobstringconvert"), nullptr);
  dlclose(library);
}


// The intrinsic functions' class word and the NUMVAL routines, exported by name.
TEST(FamilyTable, IntrinsicNamesAreDynamicSymbolsOfTheLibrary) {
  void* library = dlopen(ZK_COBKRNM_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr) << dlerror();
#define NUMVAL_NAME(name, selector) #name,
  for (const char* name : {"if_acc_classify", IFNUMVAL_ROUTINES(NUMVAL_NAME)}) {
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  }
#undef NUMVAL_NAME
  dlclose(library);
}

}  // namespace
