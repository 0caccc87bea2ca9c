// The runner's own functions by address, as its fault report names them:
// demangled without the parameter list, found in the running executable
// wherever it was loaded.
#include "standin/host/exe_symbols.h"

#include <gtest/gtest.h>

#include <string>

namespace standin::host {
namespace {

struct DemangleCase {
  const char* mangled;
  const char* shown;
};

TEST(DemangledName, IsTheFunctionsNameWithoutItsParameters) {
  const DemangleCase cases[] = {
      {"_ZN3iop4mainEi", "iop::main"},
      {"_ZN3iop12_GLOBAL__N_110faultBelowEi",
       "iop::(anonymous namespace)::faultBelow"},
      {"_ZNK3iop6Reader4sizeEv", "iop::Reader::size"},
      {"_ZN3iop6ReaderclEv", "iop::Reader::operator()"},
      {"_ZZN3iop4testEvENKUlvE_clEv", "iop::test()::{lambda()#1}::operator()"},
      {"_ZN3iop4mainEi.cold", "iop::main [clone .cold]"},
      {"_Z1fIiEvT_", "void f<int>"},
      // Not a C++ name: as it is.
      {"main", "main"},
      {"_Znot a name", "_Znot a name"},
  };
  for (const DemangleCase& c : cases) {
    char shown[128];
    demangledName(c.mangled, shown, sizeof shown);
    EXPECT_EQ(std::string(shown), c.shown) << c.mangled;
  }
  char cut[8];
  demangledName("_ZN3iop4mainEi", cut, sizeof cut);
  EXPECT_EQ(std::string(cut), "iop::ma");
}

[[gnu::noinline]] int findMe(int n) { return n * 3 + 1; }

TEST(ExeSymbols, NamesTheRunningFunctionsWhereverTheyWereLoaded) {
  const ExeSymbols symbols;
  const auto address = reinterpret_cast<uintptr_t>(&findMe);
  uintptr_t start = 0;
  char name[128];
  ASSERT_TRUE(symbols.functionAt(address + 2, &start, name, sizeof name));
  EXPECT_EQ(start, address);
  EXPECT_EQ(std::string(name), "standin::host::(anonymous namespace)::findMe");
  char symbol[160];
  symbols.symbolFor(address + 2, address + 2, symbol, sizeof symbol);
  EXPECT_EQ(std::string(symbol),
            "standin::host::(anonymous namespace)::findMe+0x2");
  symbols.symbolFor(address, address, symbol, sizeof symbol);
  EXPECT_EQ(std::string(symbol),
            "standin::host::(anonymous namespace)::findMe");
  // Named by the function that holds the other address, offset its own.
  symbols.symbolFor(address + 5, address + 1, symbol, sizeof symbol);
  EXPECT_EQ(std::string(symbol),
            "standin::host::(anonymous namespace)::findMe+0x5");
  // No function at all holds the null page.
  EXPECT_FALSE(symbols.functionAt(16, &start, name, sizeof name));
  symbols.symbolFor(16, 16, symbol, sizeof symbol);
  EXPECT_EQ(std::string(symbol), "");
  EXPECT_EQ(findMe(1), 4);
}

}  // namespace
}  // namespace standin::host
