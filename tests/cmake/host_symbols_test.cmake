# The build's guard against host files, programs, loaders and sockets reached around platform/
# (korvane_refuse_host_symbols): a small project built with the compiler and flags of the tree
# under test and checked by the guard as the product is. Its rows are objects of a few targets,
# built in parallel: each refused row's object must be named in the guard's output with each
# symbol it is refused for, and its target left unbuilt; the allowed and marked rows' target
# must build. Every name of the list has a row (the names' objects), and the list has no name
# without one. Then: a target built alone, with the refused library under it, fails, and fails
# again; a mark taken away refuses its object at the next build of its target alone; a mark
# that names a source nothing builds fails the configure.
#
#   cmake -DHELPERS=<cmake folder> -DWORK=<scratch folder> -DGENERATOR=<generator>
#         -DC_COMPILER=<cc> -DCXX_COMPILER=<c++> [-DLAUNCHER=<compiler launcher>]
#         -DFLAGS=<compile options> -DBUILD_TYPE=<type> -P host_symbols_test.cmake
cmake_minimum_required(VERSION 3.25)

set(project ${WORK}/project)
file(REMOVE_RECURSE ${WORK})
set(refused_sources "")
set(allowed_sources "")
set(expectations "")  # "<file>|<refused symbol as the guard shows it (its start for C++)>"
set(allowed_files "")

# refused(<file> <symbols> <code>): an object of the library "refused"; the guard must name it
# with each symbol. also_refused(<file> <symbol>...): more symbols it must name in that object.
# allowed(<file> <code>): an object of the library "allowed", which must build.
# The file goes to src/ unless it names a folder of the project.
function(source_path out file)
  if(NOT file MATCHES "/")
    set(file src/${file})
  endif()
  set(${out} ${file} PARENT_SCOPE)
endfunction()
function(refused file symbols code)
  source_path(file ${file})
  file(WRITE ${project}/${file} "${code}")
  file(RELATIVE_PATH from_src ${project}/src ${project}/${file})
  foreach(expect IN LISTS symbols)
    list(APPEND expectations "${file}|${expect}")
  endforeach()
  set(refused_sources ${refused_sources} ${from_src} PARENT_SCOPE)
  set(expectations ${expectations} PARENT_SCOPE)
endfunction()
function(also_refused file)
  source_path(file ${file})
  foreach(expect IN LISTS ARGN)
    list(APPEND expectations "${file}|${expect}")
  endforeach()
  set(expectations ${expectations} PARENT_SCOPE)
endfunction()
function(allowed file code)
  source_path(file ${file})
  file(WRITE ${project}/${file} "${code}")
  file(RELATIVE_PATH from_src ${project}/src ${project}/${file})
  set(allowed_sources ${allowed_sources} ${from_src} PARENT_SCOPE)
  set(allowed_files ${allowed_files} ${file} PARENT_SCOPE)
endfunction()

# Every name of the list, and names that its patterns refuse, referenced from objects of sixty
# names each: the guard must name each one. Written out, not read from the list, so that a name
# dropped from the list fails here; a name of the list missing here fails below.
set(names
  # opens or creates a file, a folder or a named object by name
  open open64 __open_2 __open64_2 openat openat64 __openat_2 __openat64_2 creat creat64 fopen
  fopen64 freopen freopen64 fdopen opendir tmpfile tmpfile64 mkstemp mkstemp64 mkostemp
  mkostemp64 mkstemps mkstemps64 mkostemps mkostemps64 mkdtemp mktemp tmpnam tmpnam_r tempnam
  mkfifo mkfifoat mknod mknodat __xmknod __xmknodat name_to_handle_at open_by_handle_at
  memfd_create shm_open sem_open mq_open shmget semget msgget setmntent setfsent getfsent
  getfsspec getfsfile
  # removes, renames, links, mounts or changes a file or folder by name
  unlink unlinkat rename renameat renameat2 remove mkdir mkdirat rmdir link linkat symlink
  symlinkat chmod lchmod fchmodat chown lchown fchownat truncate truncate64 utime utimes lutimes
  futimesat utimensat setxattr lsetxattr removexattr lremovexattr shm_unlink sem_unlink
  mq_unlink chdir chroot mount umount umount2 fsopen fsconfig fsmount fspick move_mount
  open_tree mount_setattr swapon swapoff
  # looks up a file or folder by name
  stat stat64 lstat lstat64 fstatat fstatat64 __xstat __xstat64 __lxstat __lxstat64 __fxstatat
  __fxstatat64 statx access faccessat euidaccess eaccess readlink readlinkat __readlink_chk
  __readlinkat_chk realpath __realpath_chk canonicalize_file_name scandir scandir64 scandirat
  scandirat64 nftw nftw64 ftw ftw64 glob glob64 fts_open fts64_open statfs statfs64 statvfs
  statvfs64 pathconf getxattr lgetxattr listxattr llistxattr inotify_add_watch fanotify_mark
  ftok
  # starts a program
  system popen execl execle execlp execv execve execvp execvpe fexecve execveat posix_spawn
  posix_spawnp pidfd_spawn pidfd_spawnp posix_spawn_file_actions_addopen
  posix_spawn_file_actions_addchdir_np fork vfork _Fork clone clone3 __clone daemon forkpty
  wordexp
  # controls or reads another process
  ptrace process_vm_readv process_vm_writev pidfd_getfd
  # enters or leaves a namespace
  unshare setns
  # opens a pseudo-terminal
  posix_openpt getpt openpty grantpt unlockpt ptsname ptsname_r login_tty
  # reads or writes the login records
  utmpname utmpxname setutent getutent getutent_r getutid getutid_r getutline getutline_r
  pututline setutxent getutxent getutxid getutxline pututxline updwtmp updwtmpx login logout
  logwtmp
  # reaches a socket by address or resolves a host name
  socket connect bind listen accept accept4 sendto sendmsg sendmmsg getaddrinfo getaddrinfo_a
  gethostbyname gethostbyname2 gethostbyname_r gethostbyname2_r gethostbyaddr gethostbyaddr_r
  getnameinfo res_init res_ninit res_query res_nquery res_search res_nsearch res_querydomain
  res_nquerydomain res_send res_nsend res_mkquery res_nmkquery
  # makes a system call by its number
  syscall
  # loads a library, a module or locale data by name, or finds a symbol by name
  dlopen dlmopen dlsym dlvsym __libc_dlopen_mode __libc_dlsym iconv_open catopen setlocale
  newlocale SDL_LoadObject SDL_LoadFunction SDL_GL_LoadLibrary SDL_Vulkan_LoadLibrary
  SDL_iconv_open SDL_iconv_string
  # opens a file, a folder or a program by name through SDL
  SDL_RWFromFile SDL_LoadFile SDL_OpenURL SDL_GetBasePath SDL_GetPrefPath SDL_hid_open_path
  TTF_OpenFont TTF_OpenFontIndex TTF_OpenFontDPI TTF_OpenFontIndexDPI
  # opens an SQLite store by name or loads an extension
  sqlite3_open sqlite3_open16 sqlite3_open_v2 sqlite3_load_extension
  sqlite3_enable_load_extension
  # opens an archive or a list by name, reaches the disk or starts a program through libarchive
  archive_read_open_file archive_read_open_filename archive_read_open_filename_w
  archive_read_open_filenames archive_write_open_file archive_write_open_filename
  archive_write_open_filename_w archive_read_disk_new archive_read_disk_open
  archive_write_disk_new archive_write_disk_set_options archive_read_extract
  archive_read_extract2 archive_read_support_filter_program
  archive_read_support_filter_program_signature archive_read_support_filter_all
  archive_read_support_filter_lrzip archive_read_support_filter_grzip
  archive_read_support_filter_lzop archive_read_append_filter_program
  archive_read_append_filter_program_signature archive_write_add_filter_program
  archive_write_add_filter_lrzip archive_write_add_filter_grzip archive_write_add_filter_lzop
  archive_match_include_file_time archive_match_include_file_time_w
  archive_match_include_pattern_from_file archive_match_include_pattern_from_file_w
  archive_match_exclude_pattern_from_file archive_match_exclude_pattern_from_file_w
  # opens a file by name through zlib
  gzopen gzopen64 gzopen_w
  # reads a file by name through libcurl
  curl_mime_filedata curl_formadd
  # reads a file or loads a configuration or module by name through OpenSSL
  BIO_new_file BIO_s_file RAND_load_file RAND_write_file OPENSSL_config
  OPENSSL_INIT_set_config_filename OPENSSL_INIT_set_config_appname
  OPENSSL_INIT_set_config_file_flags CONF_modules_load CONF_modules_load_file
  CONF_modules_load_file_ex NCONF_load CONF_load OSSL_PROVIDER_load OSSL_PROVIDER_load_ex
  OSSL_PROVIDER_try_load OSSL_PROVIDER_try_load_ex OSSL_PROVIDER_set_default_search_path
  OSSL_LIB_CTX_load_config OSSL_STORE_open OSSL_STORE_open_ex X509_LOOKUP_file
  X509_LOOKUP_hash_dir X509_LOOKUP_store SSL_load_client_CA_file SSL_load_client_CA_file_ex
  SSL_add_file_cert_subjects_to_stack SSL_add_dir_cert_subjects_to_stack
  SSL_add_store_cert_subjects_to_stack CTLOG_STORE_load_file CTLOG_STORE_load_default_file
  TS_CONF_load_cert TS_CONF_load_certs TS_CONF_load_key
  ENGINE_load_builtin_engines ENGINE_by_id DSO_load DSO_new X509_STORE_load_file
  X509_STORE_load_path X509_STORE_load_store X509_STORE_load_locations
  X509_STORE_set_default_paths X509_STORE_set_default_paths_ex X509_load_cert_file
  X509_load_cert_file_ex X509_load_crl_file X509_load_cert_crl_file X509_load_cert_crl_file_ex
  SSL_use_certificate_file SSL_use_PrivateKey_file SSL_use_RSAPrivateKey_file
  SSL_use_certificate_chain_file SSL_CTX_use_certificate_file SSL_CTX_use_PrivateKey_file
  SSL_CTX_use_RSAPrivateKey_file SSL_CTX_use_certificate_chain_file SSL_CTX_use_serverinfo_file
  SSL_CTX_load_verify_file SSL_CTX_load_verify_dir SSL_CTX_load_verify_store
  SSL_CTX_load_verify_locations SSL_CTX_set_default_verify_paths SSL_CTX_set_default_verify_file
  SSL_CTX_set_default_verify_dir SSL_CTX_set_default_verify_store
  SSL_CTX_set_default_ctlog_list_file SSL_CTX_set_ctlog_list_file)
# (Each is declared under a name of the row's own and bound to the listed name, so that no
# compiler takes it for the C library's function of that name.)
list(LENGTH names name_count)
set(chunk_index 0)
foreach(first RANGE 0 ${name_count} 60)
  if(first EQUAL name_count)
    break()
  endif()
  list(SUBLIST names ${first} 60 chunk)
  set(code "")
  set(referenced "")
  foreach(name IN LISTS chunk)
    string(APPEND code "extern char row_${name}[] __asm__(\"${name}\");\n")
    list(APPEND referenced "row_${name}")
  endforeach()
  list(JOIN referenced ", " referenced)
  string(APPEND code "void* const row_names_${chunk_index}[] = { ${referenced} };\n")
  refused(names_${chunk_index}.c "${chunk}" "${code}")
  math(EXPR chunk_index "${chunk_index} + 1")
endforeach()

# The list's names (every one spelled out in a family's "^(...)$"), each of which must be above.
set(HOST_SYMBOLS_LIST_ONLY TRUE)
include(${HELPERS}/check_host_symbols.cmake)
set(listed "")
foreach(regex IN LISTS regexes)
  string(REGEX MATCHALL "\\^\\(?[A-Za-z0-9_|]+\\)?\\$" groups "${regex}")
  foreach(group IN LISTS groups)
    string(REGEX REPLACE "[][()^$]" "" group "${group}")
    string(REPLACE "|" ";" group "${group}")
    list(APPEND listed ${group})
  endforeach()
endforeach()

# What a name is, not how it is spelled: the C library's exported aliases of refused calls and
# versioned references are the calls they name.
refused(aliases.c "__open64 (open64)" [=[
extern char __open64[], _IO_fopen[], __libc_system[], __libc_fork[], __connect[];
void* const row_aliases[] = { __open64, _IO_fopen, __libc_system, __libc_fork, __connect };
]=])
also_refused(aliases.c "_IO_fopen (fopen)" "__libc_system (system)" "__libc_fork (fork)" "__connect (connect)")
refused(versions.c "open@GLIBC_2.2.5 (open)" [=[
__asm__(".symver open_at_a_version, open@GLIBC_2.2.5");
__asm__(".symver system_at_a_version, system@GLIBC_2.2.5");
__asm__(".symver alias_at_a_version, __open64@GLIBC_2.2.5");
extern int open_at_a_version(const char*, int);
extern int system_at_a_version(const char*);
extern int alias_at_a_version(const char*, int);
int row(const char* name) { return open_at_a_version(name, 0) + system_at_a_version(name) + alias_at_a_version(name, 0); }
]=])
also_refused(versions.c "system@GLIBC_2.2.5 (system)" "__open64@GLIBC_2.2.5 (open64)")

# An instruction that enters the kernel, past every name.
refused(kernel_entry.c "the instruction \"syscall\"" [=[
#if !defined(__x86_64__)
#error "the kernel entries of this row are x86-64's"
#endif
long row_syscall(long number) {
  long result;
  __asm__ volatile("syscall" : "=a"(result) : "a"(number) : "rcx", "r11", "memory");
  return result;
}
void row_sysenter(void) { __asm__ volatile("sysenter"); }
void row_int(void) { __asm__ volatile("int $0x80"); }
]=])
also_refused(kernel_entry.c "the instruction \"sysenter\"" "the instruction \"int $0x80\"")

# Spellings that reach the C library's and POSIX's calls, in C and in C++.
refused(main_open.c open [=[
#include <fcntl.h>
int row(const char* name) { return open(name, O_RDONLY); }
]=])
refused(unqualified_open.cpp open [=[
#include <fcntl.h>
int row(const char* name) { return open(name, O_RDONLY); }
]=])
refused(qualified_open.cc open [=[
#include <fcntl.h>
int row(const char* name) { return ::open(name, O_RDONLY); }
]=])
refused(open_by_address.c open [=[
#include <fcntl.h>
int row(const char* name) {
  int (*volatile call)(const char*, int, ...) = &open;
  return call(name, O_RDONLY);
}
]=])
refused(open_by_another_name.cc open [=[
extern "C" int quietly(const char*, int) __asm__("open");
int row(const char* name) { return quietly(name, 0); }
]=])
refused(open_through_a_macro.c open [=[
#include <fcntl.h>
#define READ_IT(n) open((n), O_RDONLY)
int row(const char* name) { return READ_IT(name); }
]=])
refused(openat.cc openat [=[
#include <fcntl.h>
int row(int at, const char* name) { return openat(at, name, O_RDONLY); }
]=])
refused(creat.c creat [=[
#include <fcntl.h>
int row(const char* name) { return creat(name, 0644); }
]=])
refused(fopen.c fopen [=[
#include <stdio.h>
int row(const char* name) { return fopen(name, "rb") != 0; }
]=])
refused(std_fopen.cc fopen [=[
#include <cstdio>
int row(const char* name) { return std::fopen(name, "rb") != nullptr; }
]=])
refused(fopen64.c fopen64 [=[
#define _GNU_SOURCE
#include <stdio.h>
int row(const char* name) { return fopen64(name, "rb") != 0; }
]=])
refused(freopen.c freopen [=[
#include <stdio.h>
int row(const char* name) { return freopen(name, "rb", stdin) != 0; }
]=])
refused(fdopen.c fdopen [=[
#include <stdio.h>
int row(int fd) { return fdopen(fd, "rb") != 0; }
]=])
refused(opendir.c opendir [=[
#include <dirent.h>
int row(const char* name) { return opendir(name) != 0; }
]=])
refused(mkstemp.c mkstemp [=[
#include <stdlib.h>
int row(char* name) { return mkstemp(name); }
]=])
refused(tmpfile.cc tmpfile [=[
#include <cstdio>
int row() { return std::tmpfile() != nullptr; }
]=])
refused(mkfifo.c mkfifo [=[
#include <sys/stat.h>
int row(const char* name) { return mkfifo(name, 0644); }
]=])
refused(unlink.cc unlink [=[
#include <unistd.h>
int row(const char* name) { return ::unlink(name); }
]=])
refused(unlinkat.c unlinkat [=[
#include <unistd.h>
int row(int at, const char* name) { return unlinkat(at, name, 0); }
]=])
refused(rename.cc rename [=[
#include <cstdio>
int row(const char* a, const char* b) { return std::rename(a, b); }
]=])
refused(renameat2.c renameat2 [=[
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
int row(const char* a, const char* b) { return renameat2(AT_FDCWD, a, AT_FDCWD, b, 0); }
]=])
refused(remove.cc remove [=[
#include <cstdio>
int row(const char* name) { return std::remove(name); }
]=])
refused(mkdir.cc mkdir [=[
#include <sys/stat.h>
int row(const char* name) { return ::mkdir(name, 0755); }
]=])
refused(rmdir.c rmdir [=[
#include <unistd.h>
int row(const char* name) { return rmdir(name); }
]=])
refused(link.c link [=[
#include <unistd.h>
int row(const char* a, const char* b) { return link(a, b); }
]=])
refused(symlink.c symlink [=[
#include <unistd.h>
int row(const char* a, const char* b) { return symlink(a, b); }
]=])
refused(chmod.c chmod [=[
#include <sys/stat.h>
int row(const char* name) { return chmod(name, 0777); }
]=])
refused(fchmodat.c fchmodat [=[
#include <fcntl.h>
#include <sys/stat.h>
int row(const char* name) { return fchmodat(AT_FDCWD, name, 0777, 0); }
]=])
refused(chown.c chown [=[
#include <unistd.h>
int row(const char* name) { return chown(name, 0, 0); }
]=])
refused(truncate.c truncate [=[
#include <unistd.h>
int row(const char* name) { return truncate(name, 0); }
]=])
refused(stat.c stat [=[
#include <sys/stat.h>
int row(const char* name) { struct stat st; return stat(name, &st); }
]=])
refused(readlink.c readlink [=[
#include <unistd.h>
long row(const char* name, char* out) { return readlink(name, out, 16); }
]=])
refused(realpath.c realpath [=[
#include <stdlib.h>
int row(const char* name) { return realpath(name, 0) != 0; }
]=])
# Programs and loaders.
refused(system.cc system [=[
#include <cstdlib>
int row(const char* command) { return std::system(command); }
]=])
refused(popen.c popen [=[
#include <stdio.h>
int row(const char* command) { return popen(command, "r") != 0; }
]=])
refused(execve.c execve [=[
#include <unistd.h>
int row(const char* program, char* const* argv) { return execve(program, argv, argv); }
]=])
refused(execvp.c execvp [=[
#include <unistd.h>
int row(const char* program, char* const* argv) { return execvp(program, argv); }
]=])
refused(posix_spawn.c posix_spawn [=[
#include <spawn.h>
int row(const char* program, char* const* argv) { pid_t pid; return posix_spawn(&pid, program, 0, 0, argv, argv); }
]=])
refused(fork.c fork [=[
#include <unistd.h>
int row(void) { return fork(); }
]=])
refused(syscall.c syscall [=[
#define _GNU_SOURCE
#include <sys/syscall.h>
#include <unistd.h>
long row(const char* name) { return syscall(SYS_openat, -100, name, 0); }
]=])
refused(dlopen.c dlopen [=[
#include <dlfcn.h>
int row(const char* name) { return dlopen(name, RTLD_NOW) != 0; }
]=])
refused(dlsym.c dlsym [=[
#include <dlfcn.h>
int row(const char* name) { return dlsym(RTLD_DEFAULT, name) != 0; }
]=])
refused(iconv_open.c iconv_open [=[
#include <iconv.h>
int row(const char* name) { return iconv_open(name, "UTF-8") != (iconv_t)-1; }
]=])
refused(setlocale.c setlocale [=[
#include <locale.h>
int row(const char* name) { return setlocale(LC_ALL, name) != 0; }
]=])
# The C++ library's files.
refused(filesystem_remove_all.cpp std::filesystem:: [=[
#include <filesystem>
int row(const char* name) { return static_cast<int>(std::filesystem::remove_all(name)); }
]=])
refused(filesystem_exists.cc std::filesystem:: [=[
#include <experimental/filesystem>
#include <filesystem>
int row(const char* name) { return std::filesystem::exists(name); }
bool experimental_row(const char* name) { return std::experimental::filesystem::exists(name); }
]=])
also_refused(filesystem_exists.cc std::experimental::filesystem::)
refused(filesystem_listing.cc std::filesystem:: [=[
#include <filesystem>
int row(const char* name) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(name)) n += !entry.path().empty();
  return n;
}
]=])
refused(ofstream.cpp std::basic_ [=[
#include <fstream>
int row(const char* name) { std::ofstream out(name); return out.good(); }
]=])
refused(ifstream.cc std::basic_ [=[
#include <fstream>
#include <string>
int row(const std::string& name) { std::ifstream in(name, std::ios::binary); return in.good(); }
]=])
refused(ifstream_not_inlined.cc std::basic_ifstream< [=[
// The stream's own constructor, as a compiler that does not inline it references it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O0")
#endif
#include <fstream>
#include <string>
int row(const std::string& name) { std::ifstream in(name, std::ios::binary); return in.good(); }
]=])
refused(fstream_open.cc std::basic_ [=[
#include <fstream>
#include <locale>
int row(const char* name) { std::fstream file; file.open(name); return file.is_open(); }
bool basic_file_row(const char* name, int fd) {
  std::__basic_file<char> file(nullptr);
  return file.open(name, std::ios_base::in, 0644) != nullptr || file.sys_open(fd, std::ios_base::in) != nullptr;
}
bool locale_row(const char* name) { std::locale locale(name); return std::has_facet<std::ctype<char>>(locale); }
]=])
also_refused(fstream_open.cc "std::__basic_file<char>::open(" "std::__basic_file<char>::sys_open("
             "std::locale::locale(char const*)")
# Other libraries' opens by name, loads and programs.
refused(sqlite3_open_v2.c sqlite3_open_v2 [=[
#include <sqlite3.h>
int row(const char* name) { sqlite3* db; return sqlite3_open_v2(name, &db, SQLITE_OPEN_READWRITE, 0); }
]=])
refused(sqlite3_load_extension.c sqlite3_load_extension [=[
#include <sqlite3.h>
int row(sqlite3* db, const char* name) { return sqlite3_load_extension(db, name, 0, 0); }
]=])
refused(new_database.cpp "SQLite::Database::Database(" [=[
#include <SQLiteCpp/Database.h>
#include <string>
SQLite::Database* row(const char* name) { return new SQLite::Database(name); }
int by_name_row(SQLite::Database& database, const std::string& name) {
  database.backup(name.c_str(), SQLite::Database::Save);
  database.loadExtension(name.c_str(), nullptr);
  return SQLite::Database::isUnencrypted(name) + SQLite::Database::getHeaderInfo(name).pageSizeBytes;
}
]=])
also_refused(new_database.cpp "SQLite::Database::isUnencrypted(" "SQLite::Database::getHeaderInfo("
             "SQLite::Database::backup(" "SQLite::Database::loadExtension(")
refused(database_on_the_stack.cc "SQLite::Database::Database(" [=[
#include <SQLiteCpp/Database.h>
#include <string>
int row(const std::string& name) { SQLite::Database db(name, SQLite::OPEN_READWRITE); return db.exec("x"); }
]=])
refused(shared_database.cc "SQLite::Database::Database(" [=[
#include <SQLiteCpp/Database.h>
#include <memory>
#include <string>
std::shared_ptr<SQLite::Database> row(const std::string& name) { return std::make_shared<SQLite::Database>(name); }
]=])
refused(archive_read_open_filename.c archive_read_open_filename [=[
#include <archive.h>
int row(struct archive* a, const char* name) { return archive_read_open_filename(a, name, 10240); }
]=])
refused(archive_write_disk.c archive_write_disk_new [=[
#include <archive.h>
int row(void) { return archive_write_disk_new() != 0; }
]=])
refused(gzopen.c gzopen [=[
#include <zlib.h>
int row(const char* name) { return gzopen(name, "rb") != 0; }
]=])
refused(bio_new_file.c BIO_new_file [=[
#include <openssl/bio.h>
int row(const char* name) { return BIO_new_file(name, "r") != 0; }
]=])
refused(provider_load.c OSSL_PROVIDER_load [=[
#include <openssl/provider.h>
int row(const char* name) { return OSSL_PROVIDER_load(0, name) != 0; }
]=])
refused(pugi_load_file.cc "pugi::xml_document::load_file(" [=[
#include <pugixml.hpp>
int row(const char* name) { pugi::xml_document doc; return static_cast<bool>(doc.load_file(name)); }
bool save_row(const pugi::xml_document& doc, const char* name) { return doc.save_file(name); }
]=])
also_refused(pugi_load_file.cc "pugi::xml_document::save_file(")
# (fmt's inline namespace, v9 or another, is written "v" on both sides.)
refused(output_file.cc "fmt::v::file::file(" [=[
#include <fmt/os.h>
void row(const char* name) { auto out = fmt::output_file(name); out.close(); }
]=])
refused(buffered_file.cc "fmt::v::buffered_file::buffered_file(" [=[
#include <fmt/os.h>
int row(const char* name) { fmt::buffered_file file(name, "r"); return file.descriptor(); }
]=])

# What does not reach a host file passes, names alike included, and so does an object of
# platform/'s own source, wherever it is built.
allowed(own_members.cc [=[
#include <list>
#include <string>
struct TempFile { bool open(); bool remove(); };
int row(TempFile& file, std::list<std::string>& files, const std::string& name) {
  files.remove(name);
  return file.open() && file.remove();
}
]=])
allowed(own_namespace.cc [=[
#include <cstdio>
namespace win { std::FILE* _wfopen(const char16_t* path, const char16_t* mode); }
int row(const char16_t* path) { return win::_wfopen(path, u"rb") != nullptr; }
]=])
allowed(database_in_use.cc [=[
#include <SQLiteCpp/Database.h>
#include <memory>
struct Store { std::shared_ptr<SQLite::Database> database_; };
int row(SQLite::Database& database, Store& store) { return database.exec("x") + (store.database_ != nullptr); }
]=])
allowed(paths_and_strings.cc [=[
#include <filesystem>
#include <sstream>
#include <string>
std::string row(const std::string& name) {
  std::stringstream text;
  text << std::filesystem::path(name).filename().string();
  return text.str();
}
]=])
allowed(descriptors_and_memory.c [=[
#include <stdio.h>
#include <unistd.h>
int row(int fd, char* buffer) {
  FILE* memory = fmemopen(buffer, 4, "r");
  int n = (int)read(fd, buffer, 4) + (int)write(fd, buffer, 4) + close(fd);
  return n + (memory != 0) + fclose(memory);
}
]=])
allowed(platform/own_file.c [=[
#include <fcntl.h>
int row(const char* name) { return open(name, O_RDONLY | O_NOFOLLOW); }
]=])

# Marks: one symbol in one object.
allowed(marked.c [=[
#include <stdio.h>
int row(const char* name) { return fopen(name, "rb") != 0; }
]=])
allowed(marked_database.cpp [=[
#include <SQLiteCpp/Database.h>
SQLite::Database* row(const char* name) { return new SQLite::Database(name, SQLite::OPEN_READONLY, 0, "machine"); }
]=])
refused(half_marked.c unlink [=[
#include <stdio.h>
#include <unistd.h>
int row(const char* name) { return (fopen(name, "rb") != 0) + unlink(name); }
]=])
refused(another_than_marked.c fopen [=[
#include <stdio.h>
int row(const char* name) { return fopen(name, "rb") != 0; }
]=])

# An executable is checked as a library is.
file(WRITE ${project}/src/program.c [=[
extern int __libc_system(const char*);
int main(void) { return __libc_system("true"); }
]=])
# A library reached only by a target built alone (as the installer's libraries are by
# --target korvane_install); neither is part of the whole build.
file(WRITE ${project}/src/single.c [=[
#include <fcntl.h>
#include <spawn.h>
int single(posix_spawn_file_actions_t* actions, const char* name) {
  return posix_spawn_file_actions_addopen(actions, 0, name, O_RDONLY, 0);
}
]=])
file(WRITE ${project}/src/single_program.c [=[
#include <spawn.h>
int single(posix_spawn_file_actions_t* actions, const char* name);
int main(int argc, char** argv) { return argc > 1 ? single(0, argv[1]) : 0; }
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
  list(JOIN refused_sources " " refused_list)
  list(JOIN allowed_sources " " allowed_list)
  file(WRITE ${project}/src/CMakeLists.txt
    "add_library(refused STATIC ${refused_list})\n"
    "add_library(allowed STATIC ${allowed_list})\n"
    "add_executable(refused_program program.c)\n"
    "add_library(single STATIC EXCLUDE_FROM_ALL single.c)\n"
    "add_executable(single_program EXCLUDE_FROM_ALL single_program.c)\n"
    "target_link_libraries(single_program single)\n")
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
            -DCMAKE_C_COMPILER_LAUNCHER=${LAUNCHER} -DCMAKE_CXX_COMPILER_LAUNCHER=${LAUNCHER}
            -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_STANDARD=20
            "-DCMAKE_C_FLAGS=${FLAGS}" "-DCMAKE_CXX_FLAGS=${FLAGS}"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${out}${err}" PARENT_SCOPE)
endfunction()

# build(<result> <output> [<target>]): the whole build, going on past failures, or one target.
if(GENERATOR MATCHES "Ninja")
  set(keep_going -k 0)
else()
  set(keep_going -k)
endif()
cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
function(build result_var output_var)
  if(ARGN)
    set(what --target ${ARGN})
  else()
    set(what -- ${keep_going})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${project}/build -j ${jobs} ${what}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${out}${err}" PARENT_SCOPE)
endfunction()

# expected_line(<out> <file> <symbol>): the guard's line for the symbol in the file's object, or
# its start for a C++ name given by its start.
function(expected_line out file expect)
  if(expect MATCHES "^([A-Za-z0-9_@.]+( [(][A-Za-z0-9_]+[)])?|the instruction .*|.*[)])$")
    set(${out} "  ${file}: ${expect}  [" PARENT_SCOPE)
  else()
    set(${out} "  ${file}: ${expect}" PARENT_SCOPE)
  endif()
endfunction()

set(failures "")
foreach(name IN LISTS listed)
  if(NOT name IN_LIST names)
    list(APPEND failures "${name} is in the list but has no row")
  endif()
endforeach()

write_project("${marks}")
configure(result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the table's project does not configure:\n${output}")
endif()
build(result output)
if(result EQUAL 0)
  list(APPEND failures "the build of the table passed")
endif()
string(REGEX REPLACE "fmt::v[0-9]+::" "fmt::v::" output "${output}")
# (LLVM's objdump writes the interrupt's number in decimal.)
string(REPLACE "the instruction \"int $128\"" "the instruction \"int $0x80\"" output "${output}")

# Each refused row, by its file and symbol; the refused targets stay unbuilt.
list(LENGTH expectations refused_count)
foreach(expectation IN LISTS expectations)
  string(FIND "${expectation}" "|" bar)
  string(SUBSTRING "${expectation}" 0 ${bar} file)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${expectation}" ${bar} -1 expect)
  expected_line(line ${file} "${expect}")
  string(FIND "${output}" "${line}" at)
  if(at EQUAL -1)
    list(APPEND failures "${file} should be refused for ${expect}, but was not")
  endif()
endforeach()
foreach(name librefused.a refused_program)
  if(EXISTS ${project}/build/src/${name})
    list(APPEND failures "${name} was built though its objects were refused")
  endif()
endforeach()
if(NOT output MATCHES "  src/program\\.c: __libc_system \\(system\\)  \\[")
  list(APPEND failures "the executable's object was not refused for __libc_system")
endif()
# The allowed and marked rows pass; the half-marked row names only its unmarked symbol.
foreach(file IN LISTS allowed_files)
  string(FIND "${output}" "  ${file}: " named)
  if(NOT named EQUAL -1)
    list(APPEND failures "${file} should pass, but was named:\n${output}")
  endif()
endforeach()
if(NOT EXISTS ${project}/build/src/liballowed.a)
  list(APPEND failures "the allowed rows' library was not built:\n${output}")
endif()
if(output MATCHES "src/half_marked\\.c: fopen")
  list(APPEND failures "src/half_marked.c was refused for its marked symbol")
endif()

# A target built alone checks every target it is built from, and a failed check fails the
# next build too.
foreach(attempt first second)
  build(result single_output single_program)
  if(result EQUAL 0 OR NOT single_output MATCHES "  src/single\\.c: posix_spawn_file_actions_addopen  \\["
     OR EXISTS ${project}/build/src/single_program)
    list(APPEND failures "the ${attempt} build of single_program alone passed or did not name src/single.c:\n${single_output}")
  endif()
endforeach()

# A mark taken away refuses its object at the next build of its target alone, though nothing
# was compiled again.
set(fewer_marks ${marks})
list(REMOVE_AT fewer_marks 0)
write_project("${fewer_marks}")
configure(result configure_output)
build(result unmarked_output allowed)
if(result EQUAL 0 OR NOT unmarked_output MATCHES "  src/marked\\.c: fopen  \\[")
  list(APPEND failures "a mark taken away did not refuse src/marked.c at the next build:\n${configure_output}${unmarked_output}")
endif()

# A mark of a source that nothing checked builds (a typo, a file gone) fails the configure.
write_project("src/no_such_file.c|fopen|a mark of nothing")
configure(result nothing_output)
if(result EQUAL 0)
  list(APPEND failures "a mark of src/no_such_file.c configured")
elseif(NOT nothing_output MATCHES "src/no_such_file\\.c,[ \t\r\n]+which[ \t\r\n]+no[ \t\r\n]+checked")
  list(APPEND failures "a mark of src/no_such_file.c failed the configure without naming it:\n${nothing_output}")
endif()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}\n\nthe build's output:\n${output}")
endif()
message(STATUS "${refused_count} refusals as expected, ${name_count} names among them")
file(REMOVE_RECURSE ${WORK})
