# Writes OUTPUT, a C++ source holding the bytes of every file of FILES (a
# list of site name, path pairs), the table pageFiles() returns, and the
# SHA-256 of each inline script of index.html, which the server's content
# policy allows by hash. Run by the build whenever one of the files changes.
cmake_policy(VERSION 3.25)
set(_table "")
set(_hashes "")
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
  if(_name STREQUAL "index.html")
    file(READ ${_path} _html)
    set(_open "<script type=\"importmap\">")
    while(TRUE)
      string(FIND "${_html}" "<script" _start)
      if(_start EQUAL -1)
        break()
      endif()
      string(SUBSTRING "${_html}" ${_start} -1 _html)
      string(FIND "${_html}" ">" _tag_end)
      string(SUBSTRING "${_html}" 0 ${_tag_end} _tag)
      math(EXPR _body_start "${_tag_end} + 1")
      string(SUBSTRING "${_html}" ${_body_start} -1 _html)
      string(FIND "${_html}" "</script>" _body_end)
      if(_body_end EQUAL -1)
        message(FATAL_ERROR "${_path}: a <script> without its </script>")
      endif()
      string(SUBSTRING "${_html}" 0 ${_body_end} _script)
      # A script with a src of its own has no inline text to allow.
      if(NOT _tag MATCHES "src=" AND NOT _script STREQUAL "")
        string(SHA256 _hash "${_script}")
        string(APPEND _hashes "      \"${_hash}\",\n")
      endif()
    endwhile()
  endif()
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

const std::vector<std::string_view>& pageInlineScriptHashes() {
  static const std::vector<std::string_view> hashes = {
${_hashes}  };
  return hashes;
}

}  // namespace skerrow::viewer
")
file(RENAME ${OUTPUT}.new ${OUTPUT})
