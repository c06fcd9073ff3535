# The build's guard against host files, programs and loaders reached around platform/
# (korvane_refuse_host_symbols): a small project with one library per row, built with the
# compiler and flags of the tree under test, and checked by the guard as the product is.
# A refused row's check must fail the build naming the row's source and the symbol; an allowed
# or marked row's must pass; a failed check must fail the next build too; a mark that names a
# source nothing builds must fail the configure.
#
#   cmake -DHELPERS=<cmake folder> -DWORK=<scratch folder> -DGENERATOR=<generator>
#         -DC_COMPILER=<cc> -DCXX_COMPILER=<c++> -DFLAGS=<compile options> -DBUILD_TYPE=<type>
#         -P host_symbols_test.cmake
cmake_minimum_required(VERSION 3.25)

set(project ${WORK}/project)
file(REMOVE_RECURSE ${WORK})
set(libraries "")
set(expectations "")  # "<target>|<source>|<refused symbol, or allowed>"
set(count 0)

# row(<refused symbol as nm -C prints it (its start for C++) | allowed> <file> <code>)
# The file goes to src/ unless it names a folder of the project; each row is a library of
# its own, defined in src/.
function(row expect file code)
  if(NOT file MATCHES "/")
    set(file src/${file})
  endif()
  file(WRITE ${project}/${file} "${code}")
  set(target row_${count})
  math(EXPR next "${count} + 1")
  set(count ${next} PARENT_SCOPE)
  file(RELATIVE_PATH from_src ${project}/src ${project}/${file})
  set(libraries "${libraries}add_library(${target} STATIC ${from_src})\n" PARENT_SCOPE)
  set(expectations ${expectations} "${target}|${file}|${expect}" PARENT_SCOPE)
endfunction()

# Spellings that reach the C library's and POSIX's calls, in C and in C++.
row(open main_open.c [=[
#include <fcntl.h>
int row(const char* name) { return open(name, O_RDONLY); }
]=])
row(open unqualified_open.cpp [=[
#include <fcntl.h>
int row(const char* name) { return open(name, O_RDONLY); }
]=])
row(open qualified_open.cc [=[
#include <fcntl.h>
int row(const char* name) { return ::open(name, O_RDONLY); }
]=])
row(open open_by_address.c [=[
#include <fcntl.h>
int row(const char* name) {
  int (*volatile call)(const char*, int, ...) = &open;
  return call(name, O_RDONLY);
}
]=])
row(open open_by_another_name.cc [=[
extern "C" int quietly(const char*, int) __asm__("open");
int row(const char* name) { return quietly(name, 0); }
]=])
row(open open_through_a_macro.c [=[
#include <fcntl.h>
#define READ_IT(n) open((n), O_RDONLY)
int row(const char* name) { return READ_IT(name); }
]=])
row(openat openat.cc [=[
#include <fcntl.h>
int row(int at, const char* name) { return openat(at, name, O_RDONLY); }
]=])
row(creat creat.c [=[
#include <fcntl.h>
int row(const char* name) { return creat(name, 0644); }
]=])
row(fopen fopen.c [=[
#include <stdio.h>
int row(const char* name) { return fopen(name, "rb") != 0; }
]=])
row(fopen std_fopen.cc [=[
#include <cstdio>
int row(const char* name) { return std::fopen(name, "rb") != nullptr; }
]=])
row(fopen64 fopen64.c [=[
#define _GNU_SOURCE
#include <stdio.h>
int row(const char* name) { return fopen64(name, "rb") != 0; }
]=])
row(freopen freopen.c [=[
#include <stdio.h>
int row(const char* name) { return freopen(name, "rb", stdin) != 0; }
]=])
row(fdopen fdopen.c [=[
#include <stdio.h>
int row(int fd) { return fdopen(fd, "rb") != 0; }
]=])
row(opendir opendir.c [=[
#include <dirent.h>
int row(const char* name) { return opendir(name) != 0; }
]=])
row(mkstemp mkstemp.c [=[
#include <stdlib.h>
int row(char* name) { return mkstemp(name); }
]=])
row(tmpfile tmpfile.cc [=[
#include <cstdio>
int row() { return std::tmpfile() != nullptr; }
]=])
row(mkfifo mkfifo.c [=[
#include <sys/stat.h>
int row(const char* name) { return mkfifo(name, 0644); }
]=])
row(unlink unlink.cc [=[
#include <unistd.h>
int row(const char* name) { return ::unlink(name); }
]=])
row(unlinkat unlinkat.c [=[
#include <unistd.h>
int row(int at, const char* name) { return unlinkat(at, name, 0); }
]=])
row(rename rename.cc [=[
#include <cstdio>
int row(const char* a, const char* b) { return std::rename(a, b); }
]=])
row(renameat2 renameat2.c [=[
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
int row(const char* a, const char* b) { return renameat2(AT_FDCWD, a, AT_FDCWD, b, 0); }
]=])
row(remove remove.cc [=[
#include <cstdio>
int row(const char* name) { return std::remove(name); }
]=])
row(mkdir mkdir.cc [=[
#include <sys/stat.h>
int row(const char* name) { return ::mkdir(name, 0755); }
]=])
row(rmdir rmdir.c [=[
#include <unistd.h>
int row(const char* name) { return rmdir(name); }
]=])
row(link link.c [=[
#include <unistd.h>
int row(const char* a, const char* b) { return link(a, b); }
]=])
row(symlink symlink.c [=[
#include <unistd.h>
int row(const char* a, const char* b) { return symlink(a, b); }
]=])
row(chmod chmod.c [=[
#include <sys/stat.h>
int row(const char* name) { return chmod(name, 0777); }
]=])
row(fchmodat fchmodat.c [=[
#include <fcntl.h>
#include <sys/stat.h>
int row(const char* name) { return fchmodat(AT_FDCWD, name, 0777, 0); }
]=])
row(chown chown.c [=[
#include <unistd.h>
int row(const char* name) { return chown(name, 0, 0); }
]=])
row(truncate truncate.c [=[
#include <unistd.h>
int row(const char* name) { return truncate(name, 0); }
]=])
row(stat stat.c [=[
#include <sys/stat.h>
int row(const char* name) { struct stat st; return stat(name, &st); }
]=])
row(readlink readlink.c [=[
#include <unistd.h>
long row(const char* name, char* out) { return readlink(name, out, 16); }
]=])
row(realpath realpath.c [=[
#include <stdlib.h>
int row(const char* name) { return realpath(name, 0) != 0; }
]=])
# Programs and loaders.
row(system system.cc [=[
#include <cstdlib>
int row(const char* command) { return std::system(command); }
]=])
row(popen popen.c [=[
#include <stdio.h>
int row(const char* command) { return popen(command, "r") != 0; }
]=])
row(execve execve.c [=[
#include <unistd.h>
int row(const char* program, char* const* argv) { return execve(program, argv, argv); }
]=])
row(execvp execvp.c [=[
#include <unistd.h>
int row(const char* program, char* const* argv) { return execvp(program, argv); }
]=])
row(posix_spawn posix_spawn.c [=[
#include <spawn.h>
int row(const char* program, char* const* argv) { pid_t pid; return posix_spawn(&pid, program, 0, 0, argv, argv); }
]=])
row(fork fork.c [=[
#include <unistd.h>
int row(void) { return fork(); }
]=])
row(syscall syscall.c [=[
#define _GNU_SOURCE
#include <sys/syscall.h>
#include <unistd.h>
long row(const char* name) { return syscall(SYS_openat, -100, name, 0); }
]=])
row(dlopen dlopen.c [=[
#include <dlfcn.h>
int row(const char* name) { return dlopen(name, RTLD_NOW) != 0; }
]=])
row(dlsym dlsym.c [=[
#include <dlfcn.h>
int row(const char* name) { return dlsym(RTLD_DEFAULT, name) != 0; }
]=])
row(iconv_open iconv_open.c [=[
#include <iconv.h>
int row(const char* name) { return iconv_open(name, "UTF-8") != (iconv_t)-1; }
]=])
row(setlocale setlocale.c [=[
#include <locale.h>
int row(const char* name) { return setlocale(LC_ALL, name) != 0; }
]=])
# The C++ library's files.
row(std::filesystem:: filesystem_remove_all.cpp [=[
#include <filesystem>
int row(const char* name) { return static_cast<int>(std::filesystem::remove_all(name)); }
]=])
row(std::filesystem:: filesystem_exists.cc [=[
#include <filesystem>
int row(const char* name) { return std::filesystem::exists(name); }
]=])
row(std::filesystem:: filesystem_listing.cc [=[
#include <filesystem>
int row(const char* name) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(name)) n += !entry.path().empty();
  return n;
}
]=])
row(std::basic_ ofstream.cpp [=[
#include <fstream>
int row(const char* name) { std::ofstream out(name); return out.good(); }
]=])
row(std::basic_ ifstream.cc [=[
#include <fstream>
#include <string>
int row(const std::string& name) { std::ifstream in(name, std::ios::binary); return in.good(); }
]=])
row(std::basic_ifstream< ifstream_not_inlined.cc [=[
// The stream's own constructor, as a compiler that does not inline it references it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O0")
#endif
#include <fstream>
#include <string>
int row(const std::string& name) { std::ifstream in(name, std::ios::binary); return in.good(); }
]=])
row(std::basic_ fstream_open.cc [=[
#include <fstream>
int row(const char* name) { std::fstream file; file.open(name); return file.is_open(); }
]=])
# Other libraries' opens by name, loads and programs.
row(sqlite3_open_v2 sqlite3_open_v2.c [=[
#include <sqlite3.h>
int row(const char* name) { sqlite3* db; return sqlite3_open_v2(name, &db, SQLITE_OPEN_READWRITE, 0); }
]=])
row(sqlite3_load_extension sqlite3_load_extension.c [=[
#include <sqlite3.h>
int row(sqlite3* db, const char* name) { return sqlite3_load_extension(db, name, 0, 0); }
]=])
row("SQLite::Database::Database(" new_database.cpp [=[
#include <SQLiteCpp/Database.h>
SQLite::Database* row(const char* name) { return new SQLite::Database(name); }
]=])
row("SQLite::Database::Database(" database_on_the_stack.cc [=[
#include <SQLiteCpp/Database.h>
#include <string>
int row(const std::string& name) { SQLite::Database db(name, SQLite::OPEN_READWRITE); return db.exec("x"); }
]=])
row("SQLite::Database::Database(" shared_database.cc [=[
#include <SQLiteCpp/Database.h>
#include <memory>
#include <string>
std::shared_ptr<SQLite::Database> row(const std::string& name) { return std::make_shared<SQLite::Database>(name); }
]=])
row(archive_read_open_filename archive_read_open_filename.c [=[
#include <archive.h>
int row(struct archive* a, const char* name) { return archive_read_open_filename(a, name, 10240); }
]=])
row(archive_write_disk_new archive_write_disk.c [=[
#include <archive.h>
int row(void) { return archive_write_disk_new() != 0; }
]=])
row(gzopen gzopen.c [=[
#include <zlib.h>
int row(const char* name) { return gzopen(name, "rb") != 0; }
]=])
row(BIO_new_file bio_new_file.c [=[
#include <openssl/bio.h>
int row(const char* name) { return BIO_new_file(name, "r") != 0; }
]=])
row(OSSL_PROVIDER_load provider_load.c [=[
#include <openssl/provider.h>
int row(const char* name) { return OSSL_PROVIDER_load(0, name) != 0; }
]=])
row("pugi::xml_document::load_file(" pugi_load_file.cc [=[
#include <pugixml.hpp>
int row(const char* name) { pugi::xml_document doc; return static_cast<bool>(doc.load_file(name)); }
]=])
row(fmt::v output_file.cc [=[
#include <fmt/os.h>
void row(const char* name) { auto out = fmt::output_file(name); out.print("x"); }
]=])

# What does not reach a host file passes, names alike included, and so does an object of
# platform/'s own source, wherever it is built.
row(allowed own_members.cc [=[
#include <list>
#include <string>
struct TempFile { bool open(); bool remove(); };
int row(TempFile& file, std::list<std::string>& files, const std::string& name) {
  files.remove(name);
  return file.open() && file.remove();
}
]=])
row(allowed own_namespace.cc [=[
#include <cstdio>
namespace win { std::FILE* _wfopen(const char16_t* path, const char16_t* mode); }
int row(const char16_t* path) { return win::_wfopen(path, u"rb") != nullptr; }
]=])
row(allowed database_in_use.cc [=[
#include <SQLiteCpp/Database.h>
#include <memory>
struct Store { std::shared_ptr<SQLite::Database> database_; };
int row(SQLite::Database& database, Store& store) { return database.exec("x") + (store.database_ != nullptr); }
]=])
row(allowed paths_and_strings.cc [=[
#include <filesystem>
#include <sstream>
#include <string>
std::string row(const std::string& name) {
  std::stringstream text;
  text << std::filesystem::path(name).filename().string();
  return text.str();
}
]=])
row(allowed descriptors_and_memory.c [=[
#include <stdio.h>
#include <unistd.h>
int row(int fd, char* buffer) {
  FILE* memory = fmemopen(buffer, 4, "r");
  int n = (int)read(fd, buffer, 4) + (int)write(fd, buffer, 4) + close(fd);
  return n + (memory != 0) + fclose(memory);
}
]=])
row(allowed platform/own_file.c [=[
#include <fcntl.h>
int row(const char* name) { return open(name, O_RDONLY | O_NOFOLLOW); }
]=])

# Marks: one symbol in one object.
row(allowed marked.c [=[
#include <stdio.h>
int row(const char* name) { return fopen(name, "rb") != 0; }
]=])
row(allowed marked_database.cpp [=[
#include <SQLiteCpp/Database.h>
SQLite::Database* row(const char* name) { return new SQLite::Database(name, SQLite::OPEN_READONLY, 0, "machine"); }
]=])
row(unlink half_marked.c [=[
#include <stdio.h>
#include <unistd.h>
int row(const char* name) { return (fopen(name, "rb") != 0) + unlink(name); }
]=])
row(fopen another_than_marked.c [=[
#include <stdio.h>
int row(const char* name) { return fopen(name, "rb") != 0; }
]=])
set(marks
  "src/marked.c|fopen|a test's marked row"
  "src/marked_database.cpp|SQLite::Database::Database(char const*,int,int,char const*)|a test's marked row, spaced otherwise"
  "src/half_marked.c|fopen|a test's marked row, whose other symbol is not")

function(write_project marks)
  set(quoted "")
  foreach(mark IN LISTS marks)
    string(APPEND quoted "    \"${mark}\"\n")
  endforeach()
  file(WRITE ${project}/src/CMakeLists.txt "${libraries}")
  file(WRITE ${project}/CMakeLists.txt
    "cmake_minimum_required(VERSION 3.25)\nproject(guard C CXX)\n"
    "list(APPEND CMAKE_MODULE_PATH \"${HELPERS}\")\ninclude(KorvaneHelpers)\n"
    "add_subdirectory(src)\n"
    "korvane_refuse_host_symbols(FOLDERS src MARKS\n${quoted})\n")
endfunction()

function(configure result_var output_var)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${project} -B ${project}/build -G ${GENERATOR}
            -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
            -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_STANDARD=20
            "-DCMAKE_C_FLAGS=${FLAGS}" "-DCMAKE_CXX_FLAGS=${FLAGS}"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${out}${err}" PARENT_SCOPE)
endfunction()

set(failures "")

# A mark of a source that nothing checked builds (a typo, a file gone) fails the configure.
write_project("src/no_such_file.c|fopen|a mark of nothing")
configure(result output)
if(result EQUAL 0)
  list(APPEND failures "a mark of src/no_such_file.c configured")
elseif(NOT output MATCHES "src/no_such_file\\.c,[ \t\r\n]+which[ \t\r\n]+no[ \t\r\n]+checked")
  list(APPEND failures "a mark of src/no_such_file.c failed the configure without naming it:\n${output}")
endif()
file(REMOVE_RECURSE ${project}/build)

write_project("${marks}")
configure(result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the table's project does not configure:\n${output}")
endif()
# Every row, going on past failures: each refused row fails on its own.
if(GENERATOR MATCHES "Ninja")
  set(keep_going -k 0)
else()
  set(keep_going -k)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${project}/build -j 4 -- ${keep_going}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(output "${out}${err}")
if(result EQUAL 0)
  list(APPEND failures "the build of the table passed")
endif()

set(refused_rows 0)
foreach(expectation IN LISTS expectations)
  string(REPLACE "|" ";" parts "${expectation}")
  list(GET parts 0 target)
  list(GET parts 1 file)
  list(GET parts 2 expect)
  set(stamp ${project}/build/host_symbols/${target}.checked)
  string(FIND "${output}" "  ${file}: " named)
  if(expect STREQUAL "allowed")
    if(NOT EXISTS ${stamp} OR NOT named EQUAL -1)
      list(APPEND failures "${file} should pass, but its check did not:\n${output}")
    endif()
    continue()
  endif()
  math(EXPR refused_rows "${refused_rows} + 1")
  # The object and the symbol, on one line of the message (C names whole, C++ names' start).
  if(expect MATCHES "[:(]")
    string(FIND "${output}" "  ${file}: ${expect}" line)
  else()
    string(FIND "${output}" "  ${file}: ${expect}  [" line)
  endif()
  if(EXISTS ${stamp} OR line EQUAL -1)
    list(APPEND failures "${file} should fail naming ${expect}, but did not")
  endif()
endforeach()
# The half-marked row names only its unmarked symbol.
if(output MATCHES "src/half_marked\\.c: fopen")
  list(APPEND failures "src/half_marked.c was refused for its marked symbol")
endif()

# A failed check fails the next build too (nothing records it as done), and a plain build.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${project}/build --target row_0_host_symbols
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(result EQUAL 0 OR NOT "${out}${err}" MATCHES "  src/main_open\\.c: open  \\[")
  list(APPEND failures "a second build of a refused row passed or did not name it:\n${out}${err}")
endif()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}\n\nthe build's output:\n${output}")
endif()
message(STATUS "${count} rows as expected (${refused_rows} refused)")
