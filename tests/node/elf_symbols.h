#pragma once
// Reads the symbol tables of a 64-bit ELF file, for checks of what a library
// exports and where its hidden variables lie.

#include <cstdint>
#include <string>
#include <vector>

namespace node_test {

struct ElfSymbol {
  std::string name;
  unsigned char binding = 0;     // STB_*
  unsigned char type = 0;        // STT_*
  unsigned char visibility = 0;  // STV_*
  bool defined = false;          // has a section of its own (not SHN_UNDEF)
  uint64_t value = 0;            // address relative to the load base
};

enum class SymbolTable { Dynamic, Static };

// Every symbol of the file's dynamic (.dynsym) or full (.symtab) table. False
// with `error` set when the file cannot be read, is not a little-endian
// 64-bit ELF file, or has no such table.
bool readElfSymbols(const std::string& path, SymbolTable table, std::vector<ElfSymbol>* symbols,
                    std::string* error);

}  // namespace node_test
