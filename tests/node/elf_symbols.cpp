/*
 * Loads a whole ELF file into memory and turns one of its symbol tables into a list of plain
 * records. The path runs from the file header to the section headers, to the first section of the
 * wanted type, and through that section's link to the string table with the names. Records and
 * names are copied out through a view that checks their range. The output list is cleared once a
 * table is found, so a failure part way through leaves the symbols read so far.
 */
#include "elf_symbols.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace node_test {

namespace {

// A view of the file that refuses reads past its end, so that a truncated
// or foreign file fails the check instead of crashing the test.
class Bytes {
 public:
  explicit Bytes(std::vector<char> data) : data_(std::move(data)) {}

  template <typename T>
  bool read(uint64_t offset, T* out) const {
    // The offset is compared first so that the unsigned subtraction cannot wrap. In a file of 100
    // bytes, a read of 8 at offset 96 finds 4 left and is refused.
    if (offset > data_.size() || data_.size() - offset < sizeof(T)) return false;
    // Copied rather than cast, since the offset need not be aligned for T.
    std::memcpy(out, data_.data() + offset, sizeof(T));
    return true;
  }

  // The NUL-terminated text at `offset` within [begin, begin + size).
  bool text(uint64_t begin, uint64_t size, uint64_t offset, std::string* out) const {
    if (begin > data_.size() || size > data_.size() - begin || offset >= size) return false;
    const char* first = data_.data() + begin + offset;
    // The search stops at the table's end, so a name without its NUL is refused.
    const void* end = std::memchr(first, '\0', size - offset);
    if (!end) return false;
    out->assign(first, static_cast<const char*>(end));
    return true;
  }

 private:
  std::vector<char> data_;
};

bool fail(std::string* error, const std::string& path, const char* why) {
  *error = path + ": " + why;
  return false;
}

}  // namespace

bool readElfSymbols(const std::string& path, SymbolTable table, std::vector<ElfSymbol>* symbols,
                    std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(error, path, "cannot be opened");
  const Bytes file(std::vector<char>(std::istreambuf_iterator<char>(in), {}));

  Elf64_Ehdr header;
  // The entry size must match because the loop below steps by sizeof(Elf64_Shdr).
  if (!file.read(0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
      header.e_shentsize != sizeof(Elf64_Shdr))
    return fail(error, path, "is not a little-endian 64-bit ELF file");

  const uint32_t wanted = table == SymbolTable::Dynamic ? SHT_DYNSYM : SHT_SYMTAB;
  for (unsigned int s = 0; s < header.e_shnum; ++s) {
    Elf64_Shdr section;
    if (!file.read(header.e_shoff + uint64_t{s} * sizeof(Elf64_Shdr), &section))
      return fail(error, path, "has a section table past its end");
    if (section.sh_type != wanted) continue;
    Elf64_Shdr strings;
    if (section.sh_link >= header.e_shnum ||
        !file.read(header.e_shoff + uint64_t{section.sh_link} * sizeof(Elf64_Shdr), &strings))
      return fail(error, path, "has a symbol table without its string table");

    symbols->clear();
    // Entry 0 is the reserved null symbol.
    for (uint64_t k = 1; k < section.sh_size / sizeof(Elf64_Sym); ++k) {
      Elf64_Sym raw;
      ElfSymbol symbol;
      if (!file.read(section.sh_offset + k * sizeof(Elf64_Sym), &raw) ||
          !file.text(strings.sh_offset, strings.sh_size, raw.st_name, &symbol.name))
        return fail(error, path, "has a symbol table past its end");
      symbol.binding = ELF64_ST_BIND(raw.st_info);
      symbol.type = ELF64_ST_TYPE(raw.st_info);
      symbol.visibility = ELF64_ST_VISIBILITY(raw.st_other);
      symbol.defined = raw.st_shndx != SHN_UNDEF;
      symbol.value = raw.st_value;
      symbols->push_back(std::move(symbol));
    }
    return true;
  }
  return fail(
      error, path,
      table == SymbolTable::Dynamic ? "has no dynamic symbol table" : "has no symbol table");
}

}  // namespace node_test
