# The build's guard against host files opened around platform/ (korvane_refuse_host_files):
# each row configures a small project whose one source holds the row's line, and the
# configure must fail exactly for the lines that reach a host file unmarked.
#
#   cmake -DHELPERS=<cmake folder> -DWORK=<scratch folder> -P refuse_host_files_test.cmake
cmake_minimum_required(VERSION 3.25)

set(rows
  "refused|  std::FILE* f = std::fopen(name, \"rb\")\;"
  "refused|  FILE* f = fopen(name, \"rb\")\;"
  "refused|  int fd = ::open(name, O_RDONLY)\;"
  "refused|  int fd = openat(at, name, O_RDONLY)\;"
  "refused|  std::remove(name)\;"
  "refused|  if (std::rename(a, b) != 0) return\;"
  "refused|  ::unlink(name)\;"
  "refused|  ::mkdir(name, 0755)\;"
  "refused|#include <fstream>"
  "refused|  std::ofstream out(name)\;"
  "refused|  std::filesystem::remove_all(name)\;"
  "refused|#include <filesystem>"
  "refused|  sqlite3_open_v2(name, &db, flags, nullptr)\;"
  "refused|  SQLite::Database db(name, SQLite::OPEN_READWRITE)\;"
  "refused|  auto db = std::make_shared<SQLite::Database>(name)\;"
  "refused|  archive_read_open_filename(a, name, 10240)\;"
  "allowed|  std::remove(name)\;  // host file: a build-time tool"
  "allowed|  if (!tmp_file->open()) return\;"
  "allowed|  bool TargetFile::open() {"
  "allowed|  bool open()\;"
  "allowed|  files.remove(name)\;"
  "allowed|  std::FILE* f = win::_wfopen(path, u\"rb\")\;"
  "allowed|  void Run(SQLite::Database& database)\;"
  "allowed|  std::shared_ptr<SQLite::Database> database_\;"
)

set(failures "")
set(index 0)
foreach(row IN LISTS rows)
  string(FIND "${row}" "|" bar)
  string(SUBSTRING "${row}" 0 ${bar} expected)
  math(EXPR start "${bar} + 1")
  string(SUBSTRING "${row}" ${start} -1 line)
  set(project ${WORK}/row${index})
  file(REMOVE_RECURSE ${project})
  file(WRITE ${project}/src/part.cc "// row ${index}\nvoid f() {\n${line}\n}\n")
  file(WRITE ${project}/CMakeLists.txt
    "cmake_minimum_required(VERSION 3.25)\nproject(guard NONE)\n"
    "list(APPEND CMAKE_MODULE_PATH \"${HELPERS}\")\ninclude(KorvaneHelpers)\n"
    "korvane_refuse_host_files(src)\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${project} -B ${project}/build
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expected STREQUAL "refused")
    if(result EQUAL 0)
      list(APPEND failures "row ${index} configured, but it should be refused: ${line}")
    elseif(NOT err MATCHES "part\\.cc:3[ \t\r\n]+reaches")
      list(APPEND failures "row ${index} failed without naming its line: ${err}")
    endif()
  elseif(NOT result EQUAL 0)
    list(APPEND failures "row ${index} was refused, but it is allowed: ${line}\n${err}")
  endif()
  math(EXPR index "${index} + 1")
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "${index} rows as expected")
