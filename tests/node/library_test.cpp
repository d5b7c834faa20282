// The plug-in as a library: what it exports, and that unloading it really
// takes it out of the process, so that a rebuilt one can replace it.

#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <maya/MPointArray.h>
#include <skhost/runtime.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "elf_symbols.h"
#include "node_harness.h"
#include "scene.h"

namespace {

using node_test::ElfSymbol;
using node_test::readElfSymbols;
using node_test::SymbolTable;

// The kernel's process-wide instruction-set level, hidden inside the plug-in.
const char* const kLevelSymbol = "_ZN7skerrow17kernelTargetLevelE";

// Whether the dynamic loader still holds the library. RTLD_NOLOAD finds a
// library only while it is mapped, and maps nothing itself.
bool isMapped(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

// Where the loaded library keeps the variable that the symbol table puts at
// `offset`.
const std::atomic<int32_t>* mappedVariable(const std::string& path, uint64_t offset) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return nullptr;
  link_map* map = nullptr;
  const bool found = dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map;
  const uintptr_t base = found ? map->l_addr : 0;
  dlclose(handle);
  if (!found) return nullptr;
  return reinterpret_cast<const std::atomic<int32_t>*>(base + offset);
}

class PluginLibraryTest : public testing::Test {
 protected:
  void SetUp() override {
    path_ = node_test::pluginPath();
    // Another test of this process that left the library loaded would make
    // every check below meaningless.
    ASSERT_FALSE(isMapped(path_)) << path_ << " is loaded before the test loads it";
  }
  void TearDown() override { skhost::clearFaults(); }

  std::unique_ptr<skhost::Plugin> load() {
    std::string error;
    std::unique_ptr<skhost::Plugin> plugin = skhost::Plugin::load(path_, &error);
    EXPECT_TRUE(plugin) << error;
    return plugin;
  }

  // One node bound and deformed once, which runs every loop and the kernel.
  void deformOnce() {
    std::string error;
    std::unique_ptr<skhost::Node> node = skhost::Node::create("skerrowDeformer", &error);
    ASSERT_TRUE(node) << error;
    const MObject plate = skerrow_test::makeMesh(node_test::plate());
    node_test::connectDrivers(*node, plate, plate);
    MPointArray positions = node_test::plateGeometry(40);
    const node_test::Outcome outcome = node_test::evaluate(*node, positions);
    ASSERT_TRUE(outcome.status) << outcome.errorStream;
  }

  std::string path_;
};

TEST_F(PluginLibraryTest, ExportsOnlyItsEntryPointsAndApiVersion) {
  std::vector<ElfSymbol> symbols;
  std::string error;
  ASSERT_TRUE(readElfSymbols(path_, SymbolTable::Dynamic, &symbols, &error)) << error;

  // What the linker adds to every shared library is no symbol of the
  // plug-in's own.
  const std::set<std::string> toolchain = {"_init", "_fini"};
  std::map<std::string, int> exported;  // name -> STT_* type
  std::vector<std::string> unique;
  for (const ElfSymbol& s : symbols) {
    if (!s.defined || toolchain.count(s.name)) continue;
    if (s.binding == STB_LOCAL || s.visibility == STV_HIDDEN || s.visibility == STV_INTERNAL)
      continue;
    exported[s.name] = s.type;
    if (s.binding == STB_GNU_UNIQUE) unique.push_back(s.name);
  }
  const std::map<std::string, int> expected = {{"initializePlugin", STT_FUNC},
                                               {"uninitializePlugin", STT_FUNC},
                                               {"MApiVersion", STT_OBJECT}};
  EXPECT_EQ(exported, expected);
  // The loader never unloads a library that defines a unique symbol.
  EXPECT_TRUE(unique.empty()) << "unique symbols: " << testing::PrintToString(unique);
}

TEST_F(PluginLibraryTest, UnloadTakesTheLibraryOutOfTheProcess) {
  std::unique_ptr<skhost::Plugin> plugin = load();
  ASSERT_TRUE(plugin);
  ASSERT_TRUE(isMapped(path_)) << "the loaded library is not found by its path";
  deformOnce();

  ASSERT_TRUE(plugin->unload());
  plugin.reset();
  EXPECT_FALSE(isMapped(path_)) << path_ << " stays in the process after its last dlclose";
}

TEST_F(PluginLibraryTest, AReloadStartsFreshAndProbesTheProcessorAgain) {
  std::vector<ElfSymbol> symbols;
  std::string error;
  ASSERT_TRUE(readElfSymbols(path_, SymbolTable::Static, &symbols, &error)) << error;
  uint64_t offset = 0;
  for (const ElfSymbol& s : symbols)
    if (s.name == kLevelSymbol && s.defined && s.type == STT_OBJECT) offset = s.value;
  ASSERT_NE(offset, 0u) << kLevelSymbol << " is not in " << path_;

  int32_t firstLevel = -1;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first load" : "reload");
    std::unique_ptr<skhost::Plugin> plugin = load();
    ASSERT_TRUE(plugin);
    const std::atomic<int32_t>* level = mappedVariable(path_, offset);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->load(), -1) << "the kernel level survived the unload";
    deformOnce();
    const int32_t probed = level->load();
    EXPECT_GE(probed, 0);
    EXPECT_LE(probed, 5);
    if (round == 0) {
      firstLevel = probed;
    } else {
      EXPECT_EQ(probed, firstLevel) << "the same processor gave another level";
    }
    ASSERT_TRUE(plugin->unload());
  }
}

}  // namespace
