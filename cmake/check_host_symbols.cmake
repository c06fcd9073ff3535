# The build's guard against host files, programs, loaders and sockets reached around platform/
# (korvane_refuse_host_symbols sets it up). Two uses:
#
# The C library's aliases, once per configure: every name the C library exports at the address
# of a name below (__open64 and open64, _IO_fopen and fopen, __libc_system and system) is that
# call, whatever it is called. Writes "<alias> <the name it is>" a line.
#   cmake -DNM=<nm> -DLIBRARIES=<shared object>|<shared object>... -DALIASES=<file to write>
#         -P check_host_symbols.cmake
#
# One target's objects, as the launcher of each command that links or archives it: the command
# runs only once they pass. Only objects newer than the target's last pass, or not in it, are
# read again.
#   cmake -DNM=<nm> -DOBJDUMP=<objdump> -DTARGET=<target> -DOBJECTS=<file of its objects, one a
#         line> -DOBJECT_DIR=<the target's CMakeFiles/<target>.dir> -DSOURCE_PREFIX=<the
#         target's folder from the top of the tree> -DMARKS=<marks file> -DALIASES=<aliases
#         file> -DPASSED=<file of the objects that passed, written here> -P
#         check_host_symbols.cmake -- <command>...
# Each object's undefined symbols (nm -u, demangled) are matched against the families below
# by what they are: a version (open@GLIBC_2.2.5) is dropped and an alias is the call it names.
# Its code (objdump -d) may hold no instruction that enters the kernel directly. A match fails
# the build, naming the object and the symbol, unless the marks file lists that object's source
# and that symbol. Objects of sources under platform/ are the machine's own and are not checked.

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
  "^(open|open64|__open_2|__open64_2|openat|openat64|__openat_2|__openat64_2|creat|creat64|fopen|fopen64|freopen|freopen64|fdopen|opendir|tmpfile|tmpfile64|mkstemp|mkstemp64|mkostemp|mkostemp64|mkstemps|mkstemps64|mkostemps|mkostemps64|mkdtemp|mktemp|tmpnam|tmpnam_r|tempnam|mkfifo|mkfifoat|mknod|mknodat|__xmknod|__xmknodat|name_to_handle_at|open_by_handle_at|memfd_create|shm_open|sem_open|mq_open|shmget|semget|msgget|setmntent|setfsent|getfsent|getfsspec|getfsfile)$")
family("removes, renames, links, mounts or changes a file or folder by name"
  "^(unlink|unlinkat|rename|renameat|renameat2|remove|mkdir|mkdirat|rmdir|link|linkat|symlink|symlinkat|chmod|lchmod|fchmodat|chown|lchown|fchownat|truncate|truncate64|utime|utimes|lutimes|futimesat|utimensat|setxattr|lsetxattr|removexattr|lremovexattr|shm_unlink|sem_unlink|mq_unlink|chdir|chroot|mount|umount|umount2|fsopen|fsconfig|fsmount|fspick|move_mount|open_tree|mount_setattr|swapon|swapoff)$")
family("looks up a file or folder by name"
  "^(stat|stat64|lstat|lstat64|fstatat|fstatat64|__xstat|__xstat64|__lxstat|__lxstat64|__fxstatat|__fxstatat64|statx|access|faccessat|euidaccess|eaccess|readlink|readlinkat|__readlink_chk|__readlinkat_chk|realpath|__realpath_chk|canonicalize_file_name|scandir|scandir64|scandirat|scandirat64|nftw|nftw64|ftw|ftw64|glob|glob64|fts_open|fts64_open|statfs|statfs64|statvfs|statvfs64|pathconf|getxattr|lgetxattr|listxattr|llistxattr|inotify_add_watch|fanotify_mark|ftok)$")
family("starts a program"
  "^(system|popen|execl|execle|execlp|execv|execve|execvp|execvpe|fexecve|execveat|posix_spawn|posix_spawnp|pidfd_spawn|pidfd_spawnp|posix_spawn_file_actions_addopen|posix_spawn_file_actions_addchdir_np|fork|vfork|_Fork|clone|clone3|__clone|daemon|forkpty|wordexp)$")
family("controls or reads another process"
  "^(ptrace|process_vm_readv|process_vm_writev|pidfd_getfd)$")
family("enters or leaves a namespace"
  "^(unshare|setns)$")
family("opens a pseudo-terminal"
  "^(posix_openpt|getpt|openpty|grantpt|unlockpt|ptsname|ptsname_r|login_tty)$")
family("reads or writes the login records"
  "^(utmpname|utmpxname|setutent|getutent|getutent_r|getutid|getutid_r|getutline|getutline_r|pututline|setutxent|getutxent|getutxid|getutxline|pututxline|updwtmp|updwtmpx|login|logout|logwtmp)$")
family("reaches a socket by address or resolves a host name (the machine's sockets and hosts map do)"
  "^(socket|connect|bind|listen|accept|accept4|sendto|sendmsg|sendmmsg|getaddrinfo|getaddrinfo_a|gethostbyname|gethostbyname2|gethostbyname_r|gethostbyname2_r|gethostbyaddr|gethostbyaddr_r|getnameinfo|res_init|res_ninit|res_query|res_nquery|res_search|res_nsearch|res_querydomain|res_nquerydomain|res_send|res_nsend|res_mkquery|res_nmkquery)$")
family("makes a system call by its number, which may be any of these"
  "^syscall$")
family("loads a library, a module or locale data by name, or finds a symbol by name"
  "^(dlopen|dlmopen|dlsym|dlvsym|__libc_dlopen_mode|__libc_dlsym|iconv_open|catopen|setlocale|newlocale|SDL_LoadObject|SDL_LoadFunction|SDL_GL_LoadLibrary|SDL_Vulkan_LoadLibrary|SDL_iconv_open|SDL_iconv_string)$|^std::locale::locale[(].*char const ?[*]")
family("opens a file, a folder or a program by name through SDL"
  "^(SDL_RWFromFile|SDL_LoadFile|SDL_OpenURL|SDL_GetBasePath|SDL_GetPrefPath|SDL_hid_open_path|TTF_OpenFont|TTF_OpenFontIndex|TTF_OpenFontDPI|TTF_OpenFontIndexDPI)$")
family("is one of std::filesystem's operations on the host's files"
  "^std::(experimental::)?filesystem::"
  "^std::(experimental::)?filesystem::(v1::)?(__cxx11::)?(path|filesystem_error)::")
family("opens a C++ file stream"
  "^std::(basic_filebuf<.*>::open[(]|__basic_file<.*>::(open|sys_open)[(]|basic_(i|o)?fstream<.*>::(basic_(i|o)?fstream[(][^)]|open[(]))")
family("opens an SQLite store by name or loads an extension"
  "^(sqlite3_open|sqlite3_open16|sqlite3_open_v2|sqlite3_load_extension|sqlite3_enable_load_extension)$|^SQLite::Database::(Database|backup|loadExtension|isUnencrypted|getHeaderInfo)[(]")
family("opens an archive or a list by name, reaches the disk or starts a program through libarchive"
  "^archive_(read|write)_open_(file|filename|filenames)(_w)?$|^archive_(read|write)_disk_|^archive_read_extract|^archive_(read_support_filter|read_append_filter|write_add_filter)_(program|all|lrzip|grzip|lzop)|^archive_match_(include_file_time|include_pattern_from_file|exclude_pattern_from_file)(_w)?$")
family("opens a file by name through zlib"
  "^(gzopen|gzopen64|gzopen_w)$")
family("reads a file by name through libcurl"
  "^(curl_mime_filedata|curl_formadd)$")
family("reads a file or loads a configuration or module by name through OpenSSL"
  "^(BIO_new_file|BIO_s_file|RAND_load_file|RAND_write_file|OPENSSL_config|OPENSSL_INIT_set_config_filename|OPENSSL_INIT_set_config_appname|OPENSSL_INIT_set_config_file_flags|CONF_modules_load|CONF_modules_load_file|CONF_modules_load_file_ex|NCONF_load|CONF_load|OSSL_PROVIDER_load|OSSL_PROVIDER_load_ex|OSSL_PROVIDER_try_load|OSSL_PROVIDER_try_load_ex|OSSL_PROVIDER_set_default_search_path|OSSL_LIB_CTX_load_config|OSSL_STORE_open|OSSL_STORE_open_ex|X509_LOOKUP_file|X509_LOOKUP_hash_dir|X509_LOOKUP_store|SSL_load_client_CA_file|SSL_load_client_CA_file_ex|SSL_add_file_cert_subjects_to_stack|SSL_add_dir_cert_subjects_to_stack|SSL_add_store_cert_subjects_to_stack|CTLOG_STORE_load_file|CTLOG_STORE_load_default_file|TS_CONF_load_cert|TS_CONF_load_certs|TS_CONF_load_key)$|^(ENGINE|DSO)_|^X509_STORE_(load_|set_default_paths)|^X509_load_(cert|crl|cert_crl)_file|^SSL_(CTX_)?use_.*_file$|^SSL_CTX_(load_verify_|set_default_verify_|set_default_ctlog_list_file$|set_ctlog_list_file$)")
family("opens a file by name through pugixml or fmt"
  "^pugi::xml_document::(load_file|save_file)[(]|^fmt::v[0-9]+::(buffered_file::buffered_file|file::file)[(]fmt::")

# The instructions that enter the kernel without the C library (x86-64, i386, arm, aarch64), as
# GNU's and LLVM's objdump print them.
set(kernel_entries "syscall|sysenter|int[ \t]+[$](0x80|128)|svc[ \t]+#?(0x)?[0-9a-f]+")

# The guard's own test reads the list and stops here.
if(HOST_SYMBOLS_LIST_ONLY)
  return()
endif()

# refused_among(<names variable> <out: names refused> <out: their families' indices>): the
# names of the list that a family refuses, each once, with the first family that does.
function(refused_among names_var names_out families_out)
  set(left ${${names_var}})
  set(found "")
  set(families "")
  set(index 0)
  foreach(regex IN LISTS regexes)
    list(GET excepts ${index} except)
    set(hits ${left})
    list(FILTER hits INCLUDE REGEX "${regex}")
    list(FILTER hits EXCLUDE REGEX "${except}")
    list(REMOVE_DUPLICATES hits)
    foreach(hit IN LISTS hits)
      list(APPEND found "${hit}")
      list(APPEND families ${index})
    endforeach()
    if(hits)
      list(REMOVE_ITEM left ${hits})
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  set(${names_out} "${found}" PARENT_SCOPE)
  set(${families_out} "${families}" PARENT_SCOPE)
endfunction()

# The aliases: names at one address of one library are one call.
if(DEFINED LIBRARIES)
  foreach(input NM ALIASES)
    if(NOT DEFINED ${input} OR "${${input}}" STREQUAL "")
      message(FATAL_ERROR "check_host_symbols.cmake: ${input} is not given")
    endif()
  endforeach()
  string(REPLACE "|" ";" libraries "${LIBRARIES}")
  set(names "")
  set(places "")
  set(library_index 0)
  foreach(library IN LISTS libraries)
    execute_process(COMMAND ${NM} -D --defined-only ${library}
                    RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE error)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${NM} could not read ${library}: ${error}")
    endif()
    # "<address> <type> <name>[@[@]<version>]": functions only, by their name without version.
    string(REGEX MATCHALL "[0-9a-f]+ [TWi] [A-Za-z0-9_.]+" lines "${listing}")
    foreach(line IN LISTS lines)
      string(REPLACE " " ";" fields "${line}")
      list(GET fields 0 address)
      list(GET fields 2 name)
      set(place "${library_index}_${address}")
      if(NOT DEFINED "at_${place}")
        list(APPEND places ${place})
      endif()
      list(APPEND "at_${place}" ${name})
      list(APPEND "places_of_${name}" ${place})
      list(APPEND names ${name})
    endforeach()
    math(EXPR library_index "${library_index} + 1")
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "${NM} found no function in ${LIBRARIES}")
  endif()
  list(REMOVE_DUPLICATES names)
  refused_among(names refused families)

  # Each name at a refused name's address that no family names itself is that name's alias.
  # Of several refused names at one place, the alias is written as the one it spells with its
  # prefix dropped (__open64: open64), or else the first.
  set(text "")
  set(written "")
  foreach(name IN LISTS refused)
    foreach(place IN LISTS "places_of_${name}")
      foreach(alias IN LISTS "at_${place}")
        if(alias IN_LIST refused OR alias IN_LIST written)
          continue()
        endif()
        string(REGEX REPLACE "^_+(libc_|IO_)?" "" bare "${alias}")
        set(call "${name}")
        if(bare IN_LIST "at_${place}" AND bare IN_LIST refused)
          set(call "${bare}")
        endif()
        list(APPEND written ${alias})
        string(APPEND text "${alias} ${call}\n")
      endforeach()
    endforeach()
  endforeach()
  file(WRITE ${ALIASES} "${text}")
  return()
endif()

foreach(input NM OBJDUMP TARGET OBJECTS OBJECT_DIR MARKS ALIASES PASSED)
  if(NOT DEFINED ${input} OR "${${input}}" STREQUAL "")
    message(FATAL_ERROR "check_host_symbols.cmake: ${input} is not given")
  endif()
endforeach()

# The command this check stands before: what follows "--".
set(command "")
set(after_dashes FALSE)
set(index 0)
while(index LESS CMAKE_ARGC)
  if(after_dashes)
    list(APPEND command "${CMAKE_ARGV${index}}")
  elseif(CMAKE_ARGV${index} STREQUAL "--")
    set(after_dashes TRUE)
  endif()
  math(EXPR index "${index} + 1")
endwhile()

# Runs the command, or fails as it does.
macro(run_command)
  if(command)
    execute_process(COMMAND ${command} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      list(GET command 0 tool)
      message(FATAL_ERROR "${TARGET}: ${tool} failed (${result})")
    endif()
  endif()
  return()
endmacro()

# The objects to check and the sources they were compiled from, from the top of the tree: CMake
# puts the object of <folder>/x/y.cc at CMakeFiles/<target>.dir/x/y.cc.o, with ".." written "__".
file(STRINGS ${OBJECTS} all_objects)
set(objects "")
set(sources "")
foreach(object IN LISTS all_objects)
  cmake_path(NORMAL_PATH object)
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
  list(APPEND objects ${object})
  list(APPEND sources ${source})
endforeach()

# A link runs its tool once or more (the archiver, then its index); the check runs before each
# one given the objects (or a response file naming them).
set(given FALSE)
foreach(argument IN LISTS command)
  get_filename_component(path "${argument}" ABSOLUTE)
  cmake_path(NORMAL_PATH path)
  if(argument MATCHES "^@" OR path IN_LIST objects)
    set(given TRUE)
    break()
  endif()
endforeach()
if(command AND NOT given)
  run_command()
endif()

# An object that passed the last check of this target and is older than it passed again: a
# change to the list, the marks or the aliases makes every object newer (the configure does).
set(passed "")
if(EXISTS ${PASSED})
  file(STRINGS ${PASSED} passed)
endif()
set(checked_objects "")
set(checked_sources "")
foreach(object source IN ZIP_LISTS objects sources)
  if(NOT object IN_LIST passed OR "${object}" IS_NEWER_THAN "${PASSED}")
    list(APPEND checked_objects ${object})
    list(APPEND checked_sources ${source})
  endif()
endforeach()
set(all_objects ${objects})
set(objects ${checked_objects})
set(sources ${checked_sources})
if(NOT objects)
  run_command()
endif()

# "<source>|<symbol without spaces and version>" per line. Spaces are left out on both sides:
# demanglers differ in them ("> >" or ">>").
file(STRINGS ${MARKS} marks)
file(STRINGS ${ALIASES} aliases)
foreach(line IN LISTS aliases)
  string(REPLACE " " ";" fields "${line}")
  list(GET fields 0 alias)
  list(GET fields 1 call)
  set("alias_${alias}" ${call})
endforeach()

# Every object's undefined symbols, one "<object>: <type> <symbol>" a line. The brackets and
# semicolons of C++ names are set aside while the lines are a list.
execute_process(COMMAND ${NM} -A -u -C ${objects} RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TARGET}: ${NM} could not read its objects: ${error}")
endif()
string(REPLACE ";" "<semicolon>" listing "${listing}")
string(REPLACE "[" "<open bracket>" listing "${listing}")
string(REPLACE "]" "<close bracket>" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(object_index 0)
foreach(object IN LISTS objects)
  set("printed_${object_index}" "")
  set("names_${object_index}" "")
  math(EXPR object_index "${object_index} + 1")
endforeach()
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^(.+): +[Uwv] +(.+)$")
    continue()
  endif()
  set(symbol "${CMAKE_MATCH_2}")
  list(FIND objects "${CMAKE_MATCH_1}" object_index)
  if(object_index EQUAL -1)
    message(FATAL_ERROR "${TARGET}: ${NM} named an object it was not given: ${line}")
  endif()
  # What the symbol is: without its version, and an alias as the call it names.
  string(REGEX REPLACE "@@?@?[A-Za-z0-9_.]+$" "" name "${symbol}")
  if(name MATCHES "^[A-Za-z0-9_.]+$" AND DEFINED "alias_${name}")
    set(name "${alias_${name}}")
  endif()
  list(APPEND "printed_${object_index}" "${symbol}")
  list(APPEND "names_${object_index}" "${name}")
endforeach()

set(found "")
set(object_index 0)
foreach(object source IN ZIP_LISTS objects sources)
  refused_among("names_${object_index}" refused families)
  if(refused)
    foreach(symbol name IN ZIP_LISTS "printed_${object_index}" "names_${object_index}")
      list(FIND refused "${name}" at)
      if(at EQUAL -1)
        continue()
      endif()
      list(GET families ${at} family)
      list(GET whats ${family} what)
      foreach(variable symbol name)
        string(REPLACE "<semicolon>" ";" ${variable} "${${variable}}")
        string(REPLACE "<open bracket>" "[" ${variable} "${${variable}}")
        string(REPLACE "<close bracket>" "]" ${variable} "${${variable}}")
      endforeach()
      string(REGEX REPLACE "@@?@?[A-Za-z0-9_.]+$" "" bare "${symbol}")
      string(REPLACE " " "" bare "${bare}")
      if("${source}|${bare}" IN_LIST marks)
        continue()
      endif()
      set(shown "${symbol}")
      if(NOT name STREQUAL symbol)
        string(APPEND shown " (${name})")
      endif()
      string(APPEND found "  ${source}: ${shown}  [${what}; object ${object}]\n")
    endforeach()
  endif()
  math(EXPR object_index "${object_index} + 1")
endforeach()

# Their code: an instruction that enters the kernel makes any system call, past every name.
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${objects}
                RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TARGET}: ${OBJDUMP} could not read its objects: ${error}")
endif()
string(REGEX MATCHALL "\n[^\n]+:[ \t]+file format [^\n]*|:[ \t]+(${kernel_entries})[ \t]*\n" hits "${listing}")
set(object "")
set(shown "")
foreach(hit IN LISTS hits)
  if(hit MATCHES "^\n(.+):[ \t]+file format ")
    set(object "${CMAKE_MATCH_1}")
    continue()
  endif()
  list(FIND objects "${object}" object_index)
  if(object_index EQUAL -1)
    message(FATAL_ERROR "${TARGET}: ${OBJDUMP} named an object it was not given: ${object}")
  endif()
  list(GET sources ${object_index} source)
  string(REGEX REPLACE "^:[ \t]+" "" instruction "${hit}")
  string(STRIP "${instruction}" instruction)
  string(REGEX REPLACE "[ \t]+" " " instruction "${instruction}")
  if("${object}|${instruction}" IN_LIST shown)
    continue()
  endif()
  list(APPEND shown "${object}|${instruction}")
  string(APPEND found "  ${source}: the instruction \"${instruction}\"  [makes a system call itself, past every name above; object ${object}]\n")
endforeach()

if(found)
  message(FATAL_ERROR
    "${TARGET} reaches a host file, a program, a loader or a socket around platform/:\n${found}"
    "Reach it through platform/, or, where that cannot be, add the source, the symbol and why to "
    "the MARKS of korvane_refuse_host_symbols (CMakeLists.txt).")
endif()
list(JOIN all_objects "\n" text)
file(WRITE ${PASSED} "${text}\n")
run_command()
