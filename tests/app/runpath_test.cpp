// The build tree's binaries find their libraries beside themselves and in
// the system's folders, never in the folder they are started from: an
// empty or relative runpath entry is the working directory, where any
// library a user's files bring along would be loaded.

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "program_runner.h"
#include "temp_dir.h"

namespace {

struct Runpaths {
  bool elf = false;
  std::vector<std::string> entries;  // of every DT_RUNPATH and DT_RPATH, split at ':'
};

template <typename T>
bool readAt(const std::string& bytes, std::size_t offset, T* value) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
  std::memcpy(value, bytes.data() + offset, sizeof(T));
  return true;
}

// The runpath entries of a 64-bit little-endian ELF file, read from its
// dynamic section as the loader reads them.
Runpaths runpathsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  Runpaths result;
  Elf64_Ehdr header;
  if (!readAt(bytes, 0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64)
    return result;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  for (std::size_t i = 0; i < sections.size(); ++i)
    if (!readAt(bytes, header.e_shoff + i * header.e_shentsize, &sections[i])) return result;
  result.elf = true;
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_type != SHT_DYNAMIC || section.sh_link >= sections.size()) continue;
    const Elf64_Shdr& strings = sections[section.sh_link];
    for (std::size_t at = 0; at + sizeof(Elf64_Dyn) <= section.sh_size; at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn entry;
      if (!readAt(bytes, section.sh_offset + at, &entry) || entry.d_tag == DT_NULL) break;
      if (entry.d_tag != DT_RUNPATH && entry.d_tag != DT_RPATH) continue;
      const std::size_t start = strings.sh_offset + entry.d_un.d_val;
      const std::size_t end = bytes.find('\0', start);
      const std::string text = bytes.substr(start, end - start);
      std::size_t from = 0;
      for (std::size_t colon; (colon = text.find(':', from)) != std::string::npos; from = colon + 1)
        result.entries.push_back(text.substr(from, colon - from));
      result.entries.push_back(text.substr(from));
    }
  }
  return result;
}

// Absolute, or from the binary's own folder.
bool anchored(const std::string& entry) {
  return (!entry.empty() && entry[0] == '/') || entry.rfind("$ORIGIN", 0) == 0 ||
         entry.rfind("${ORIGIN}", 0) == 0;
}

class RunpathTest : public testing::TestWithParam<const char*> {};

TEST_P(RunpathTest, EveryEntryIsAbsoluteOrBesideTheBinary) {
  const Runpaths found = runpathsOf(GetParam());
  ASSERT_TRUE(found.elf) << GetParam() << " is not a 64-bit ELF file";
  ASSERT_FALSE(found.entries.empty()) << GetParam() << " has no runpath";
  for (const std::string& entry : found.entries)
    EXPECT_TRUE(anchored(entry)) << GetParam() << ": runpath entry '" << entry
                                 << "' is searched from the working directory";
}

INSTANTIATE_TEST_SUITE_P(BuildTree, RunpathTest,
                         testing::Values(SKERROW_PROGRAM_PATH, SKERROW_PLUGIN_PATH,
                                         SKERROW_HOST_LIBRARY_PATH
#ifdef SKERROW_PYTHON_MODULE_PATH
                                         ,
                                         SKERROW_PYTHON_MODULE_PATH
#endif
                                         ));

TEST(RunpathTest, LibrariesInTheWorkingDirectoryAreNotLoaded) {
  // Junk under the names of libraries the program and the host library
  // need: loaded, they would fail the program at start.
  const TempDir dir;
  for (const char* name :
       {"libpng16.so.16", "libtbb.so.12", "libembree3.so.3", "libz.so.1", "libskerrow_host.so"})
    dir.write(name, "not a library\n");
  const ProgramRun run = runProgram(SKERROW_PROGRAM_PATH, {"--version"}, dir.path().string());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("skerrow ", 0), 0u) << run.out;
}

}  // namespace
