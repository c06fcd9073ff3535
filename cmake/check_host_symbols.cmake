# The build's guard against host files, programs and loaders reached around platform/, run on
# one target's objects once they are built (korvane_refuse_host_symbols sets it up):
#
#   cmake -DNM=<nm> -DTARGET=<target> -DOBJECTS=<object>|<object>... -DOBJECT_DIR=<the target's
#         CMakeFiles/<target>.dir> -DSOURCE_PREFIX=<the target's folder from the top of the tree>
#         -DMARKS=<marks file> -DSTAMP=<file made when every object passes> -P check_host_symbols.cmake
#
# Each object's undefined symbols (nm -u, demangled) are matched against the families below;
# a match fails the build, naming the object and the symbol, unless the marks file lists that
# object's source and that symbol. Objects of sources under platform/ are the machine's own and
# are not checked. A symbol is what the object calls or takes the address of, whatever the
# source spelled (a macro, an alias, std::, a template, a C or a C++ file).

cmake_minimum_required(VERSION 3.25)

# family(<what it does> <regex over the demangled name> [<regex of names it leaves alone>])
set(whats "")
set(regexes "")
set(excepts "")
function(family what regex)
  set(except "${ARGV2}")
  if(except STREQUAL "")
    set(except "^$")
  endif()
  list(APPEND whats "${what}")
  list(APPEND regexes "${regex}")
  list(APPEND excepts "${except}")
  set(whats "${whats}" PARENT_SCOPE)
  set(regexes "${regexes}" PARENT_SCOPE)
  set(excepts "${excepts}" PARENT_SCOPE)
endfunction()

family("opens or creates a file, a folder or a named object by name"
  "^(open|open64|__open_2|__open64_2|openat|openat64|__openat_2|__openat64_2|creat|creat64|fopen|fopen64|freopen|freopen64|fdopen|opendir|tmpfile|tmpfile64|mkstemp|mkstemp64|mkostemp|mkostemp64|mkstemps|mkstemps64|mkostemps|mkostemps64|mkdtemp|tmpnam|tmpnam_r|tempnam|mkfifo|mkfifoat|mknod|mknodat|__xmknod|__xmknodat|name_to_handle_at|open_by_handle_at|shm_open|sem_open|mq_open)$")
family("removes, renames, links or changes a file or folder by name"
  "^(unlink|unlinkat|rename|renameat|renameat2|remove|mkdir|mkdirat|rmdir|link|linkat|symlink|symlinkat|chmod|lchmod|fchmodat|chown|lchown|fchownat|truncate|truncate64|utime|utimes|lutimes|futimesat|utimensat|setxattr|lsetxattr|removexattr|lremovexattr|shm_unlink|sem_unlink|mq_unlink|chdir|chroot|mount|umount|umount2)$")
family("looks up a file or folder by name"
  "^(stat|stat64|lstat|lstat64|fstatat|fstatat64|__xstat|__xstat64|__lxstat|__lxstat64|__fxstatat|__fxstatat64|statx|access|faccessat|euidaccess|eaccess|readlink|readlinkat|__readlink_chk|__readlinkat_chk|realpath|__realpath_chk|canonicalize_file_name|scandir|scandir64|scandirat|scandirat64|nftw|nftw64|ftw|ftw64|glob|glob64|fts_open|statfs|statfs64|statvfs|statvfs64|pathconf|getxattr|lgetxattr|listxattr|llistxattr|inotify_add_watch|fanotify_mark)$")
family("starts a program"
  "^(system|popen|execl|execle|execlp|execv|execve|execvp|execvpe|fexecve|execveat|posix_spawn|posix_spawnp|fork|vfork|_Fork|clone|clone3|__clone|wordexp)$")
family("makes a system call by its number, which may be any of these"
  "^syscall$")
family("loads a library, a module or locale data by name, or finds a symbol by name"
  "^(dlopen|dlmopen|dlsym|dlvsym|__libc_dlopen_mode|__libc_dlsym|iconv_open|catopen|setlocale|newlocale)$|^std::locale::locale[(].*char const ?[*]")
family("is one of std::filesystem's operations on the host's files"
  "^std::(experimental::)?filesystem::"
  "^std::(experimental::)?filesystem::(v1::)?(__cxx11::)?(path|filesystem_error)::")
family("opens a C++ file stream"
  "^std::(basic_filebuf<.*>::open[(]|__basic_file<.*>::(open|sys_open)[(]|basic_(i|o)?fstream<.*>::(basic_(i|o)?fstream[(][^)]|open[(]))")
family("opens an SQLite store by name or loads an extension"
  "^(sqlite3_open|sqlite3_open16|sqlite3_open_v2|sqlite3_load_extension|sqlite3_enable_load_extension)$|^SQLite::Database::(Database|backup|loadExtension|isUnencrypted|getHeaderInfo)[(]")
family("opens an archive by name, reaches the disk or starts a program through libarchive"
  "^archive_(read|write)_open_(file|filename|filenames)(_w)?$|^archive_(read|write)_disk_|^archive_read_extract|^archive_(read_support_filter|read_append_filter|write_add_filter)_(program|all|lrzip|grzip|lzop)")
family("opens a file by name through zlib"
  "^(gzopen|gzopen64|gzopen_w)$")
family("reads a file or loads a configuration or module by name through OpenSSL"
  "^(BIO_new_file|BIO_s_file|RAND_load_file|RAND_write_file|OPENSSL_config|CONF_modules_load_file|CONF_modules_load_file_ex|NCONF_load|CONF_load|OSSL_PROVIDER_load|OSSL_PROVIDER_load_ex|OSSL_PROVIDER_try_load|OSSL_PROVIDER_try_load_ex|OSSL_PROVIDER_set_default_search_path|OSSL_LIB_CTX_load_config|OSSL_STORE_open|OSSL_STORE_open_ex|X509_LOOKUP_file|X509_LOOKUP_hash_dir|X509_LOOKUP_store)$|^(ENGINE|DSO)_|^X509_STORE_(load_|set_default_paths)|^SSL_CTX_(load_verify_|set_default_verify_|use_.*_file$)")
family("opens a file by name through pugixml or fmt"
  "^pugi::xml_document::(load_file|save_file)[(]|^fmt::v[0-9]+::(buffered_file::buffered_file|file::file)[(]fmt::")

foreach(input NM TARGET OBJECTS OBJECT_DIR MARKS STAMP)
  if(NOT DEFINED ${input} OR "${${input}}" STREQUAL "")
    message(FATAL_ERROR "check_host_symbols.cmake: ${input} is not given")
  endif()
endforeach()

# "<source>|<symbol without spaces>" per line. Spaces are left out on both sides: demanglers
# differ in them ("> >" or ">>").
file(STRINGS ${MARKS} marks)
file(REMOVE ${STAMP})

string(REPLACE "|" ";" objects "${OBJECTS}")
set(found "")
foreach(object IN LISTS objects)
  # The source the object was compiled from, from the top of the tree: CMake puts the object
  # of <folder>/x/y.cc at CMakeFiles/<target>.dir/x/y.cc.o, with ".." written "__".
  file(RELATIVE_PATH source ${OBJECT_DIR} ${object})
  string(REGEX REPLACE "\\.(o|obj)$" "" source "${source}")
  while(source MATCHES "(^|/)__/")
    string(REGEX REPLACE "(^|/)__/" "\\1../" source "${source}")
  endwhile()
  if(SOURCE_PREFIX)
    set(source "${SOURCE_PREFIX}/${source}")
  endif()
  cmake_path(NORMAL_PATH source)
  if(source MATCHES "^platform/")
    continue()
  endif()

  execute_process(COMMAND ${NM} -u -C ${object} RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TARGET}: ${NM} could not read ${object}: ${error}")
  endif()
  # One symbol a line; the brackets are set aside while the lines are a list.
  string(REGEX REPLACE "(^|\n) *[Uwv] +" "\\1" listing "${listing}")
  string(REPLACE "[" "<open bracket>" listing "${listing}")
  string(REPLACE "]" "<close bracket>" listing "${listing}")
  string(REPLACE "\n" ";" symbols "${listing}")
  foreach(symbol IN LISTS symbols)
    string(REPLACE "<open bracket>" "[" symbol "${symbol}")
    string(REPLACE "<close bracket>" "]" symbol "${symbol}")
    string(STRIP "${symbol}" symbol)
    if(symbol STREQUAL "")
      continue()
    endif()
    set(index 0)
    foreach(regex IN LISTS regexes)
      list(GET excepts ${index} except)
      list(GET whats ${index} what)
      math(EXPR index "${index} + 1")
      if(NOT symbol MATCHES "${regex}" OR symbol MATCHES "${except}")
        continue()
      endif()
      string(REPLACE " " "" bare "${symbol}")
      if(NOT "${source}|${bare}" IN_LIST marks)
        string(APPEND found "  ${source}: ${symbol}  [${what}; object ${object}]\n")
      endif()
      break()
    endforeach()
  endforeach()
endforeach()

if(found)
  message(FATAL_ERROR
    "${TARGET} reaches a host file, a program or a loader around platform/:\n${found}"
    "Reach it through platform/, or, where that cannot be, add the source, the symbol and why to "
    "the MARKS of korvane_refuse_host_symbols (CMakeLists.txt).")
endif()
file(TOUCH ${STAMP})
