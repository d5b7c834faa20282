# Writes OUTPUT, a C++ source holding the bytes of every file of FILES (a
# list of site name, path pairs) and the table pageFiles() returns. Run by
# the build whenever one of the files changes.
set(_table "")
set(_data "")
set(_index 0)
list(LENGTH FILES _count)
math(EXPR _last "${_count} - 1")
string(REPEAT "[0-9a-f]" 64 _row)
foreach(_at RANGE 0 ${_last} 2)
  math(EXPR _next "${_at} + 1")
  list(GET FILES ${_at} _name)
  list(GET FILES ${_next} _path)
  file(READ ${_path} _hex HEX)
  # 32 bytes a line, each as \xNN.
  string(REGEX REPLACE "(${_row})" "\\1\n" _hex "${_hex}")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" _bytes "${_hex}")
  string(REPLACE "\n" "\"\n    \"" _bytes "${_bytes}")
  string(APPEND _data "// ${_name}\nconst char kFile${_index}[] =\n    \"${_bytes}\";\n\n")
  string(APPEND _table
         "      {\"${_name}\", std::string_view(kFile${_index}, sizeof kFile${_index} - 1)},\n")
  math(EXPR _index "${_index} + 1")
endforeach()

file(WRITE ${OUTPUT}.new
"// Made by viewer/embed.cmake from the viewer page's files; not to be edited.
#include \"viewer/page_files.h\"

namespace skerrow::viewer {

namespace {

${_data}}  // namespace

const std::vector<PageFile>& pageFiles() {
  static const std::vector<PageFile> files = {
${_table}  };
  return files;
}

}  // namespace skerrow::viewer
")
file(RENAME ${OUTPUT}.new ${OUTPUT})
