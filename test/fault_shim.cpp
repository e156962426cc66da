// Test-only wrappers for the library calls of the programs that can fail.
// The test build links the program's objects and this one with the
// linker's --wrap=NAME, so their calls of NAME arrive here as __wrap_NAME,
// and __real_NAME is the library's own.
//
// The environment says what to do:
//   KOVA_FAULT_CALL        the call to fail, such as "fgets_unlocked"
//   KOVA_FAULT_N           fail its Nth call (counting from 1)
//   KOVA_FAULT_PERSISTENT  when "1", also fail every call after the Nth
//   KOVA_FAULT_ERROR       an error number to fail with, in place of the
//                          call's own (ENOTSUP, for a file system without
//                          extended attributes)
//   KOVA_FAULT_SIGNAL      a signal number: instead of failing the call,
//                          send the process this signal, then make it
//   KOVA_FAULT_LOG         append a record of events to this file
//   KOVA_FAULT_REWRITE     on fseek, first replace the content of the file
//                          last opened with the content of this file
//   KOVA_FAULT_LABEL       NAME=VALUE: give every file that openat makes the
//                          extended attribute NAME, holding VALUE, as a
//                          security module labels every new file
// The log has one line per event: "open PATH" (of a stream, "open memory"
// of one on bytes in memory), "close" (of a stream), "seek", "rename" and
// "sync directory" (once one has succeeded)
// and "fault CALL N ERROR", the error number the call fails with (0 when
// it sends the signal instead, or sets no errno).
//
// Which calls are wrapped is listed once, in CMakeLists.txt beside this
// file; each has its wrapper here.
//
// --wrap reroutes this file's own calls too, so it reaches the wrapped
// functions only through __real_NAME, and its own files, the log and the
// rewrite, through syscall(2): open, read, write and close are wrapped
// themselves, and a call of the shim's must neither be counted nor fail.
//
// Built with _FORTIFY_SOURCE, a call whose buffer size the compiler knows
// becomes a call of the checking variant (snprintf becomes __snprintf_chk),
// and without it the plain name is called. Both names of a call are
// wrapped and counted as the plain one, so a fault plan means the same
// under any flags, and a call that reaches neither is never counted.

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio_ext.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// NOLINTBEGIN(bugprone-reserved-identifier): the linker fixes these names.
// A program that never calls one of them leaves its __real_NAME unresolved
// under some linkers; weak, it is then null, and its wrapper, which only
// such a call could reach, is never run.
extern "C" {
[[gnu::weak]] std::FILE *__real_fopen(const char *path, const char *mode);
[[gnu::weak]] int __real_fclose(std::FILE *fp);
[[gnu::weak]] char *__real_fgets_unlocked(char *s, int size, std::FILE *fp);
[[gnu::weak]] char *__real_fgets(char *s, int size, std::FILE *fp);
[[gnu::weak]] std::size_t __real_fread_unlocked(void *data, std::size_t size,
                                                std::size_t count,
                                                std::FILE *fp);
[[gnu::weak]] int __real_fseek(std::FILE *fp, long offset, int whence);
[[gnu::weak]] void *__real_calloc(std::size_t count, std::size_t size);
[[gnu::weak]] void *__real_malloc(std::size_t size);
[[gnu::weak]] void *__real_realloc(void *block, std::size_t size);
[[gnu::weak]] int __real_posix_memalign(void **block, std::size_t alignment,
                                        std::size_t size);
[[gnu::weak]] char *__real_getenv(const char *name);
[[gnu::weak]] void __real_perror(const char *s);
[[gnu::weak]] int __real_fflush(std::FILE *fp);
[[gnu::weak]] int __real_open(const char *path, int flags, ...);
[[gnu::weak]] int __real_close(int fd);
[[gnu::weak]] ssize_t __real_read(int fd, void *data, std::size_t size);
[[gnu::weak]] ssize_t __real_write(int fd, const void *data, std::size_t size);
[[gnu::weak]] int __real_fsync(int fd);
[[gnu::weak]] int __real_fchmod(int fd, mode_t mode);
[[gnu::weak]] int __real_fchown(int fd, uid_t owner, gid_t group);
[[gnu::weak]] int __real_fstat(int fd, struct stat *st);
[[gnu::weak]] int __real_flock(int fd, int operation);
[[gnu::weak]] off_t __real_lseek(int fd, off_t offset, int whence);
[[gnu::weak]] int __real_renameat(int from_dir, const char *from, int to_dir,
                                  const char *to);
[[gnu::weak]] int __real_openat(int dir_fd, const char *path, int flags, ...);
[[gnu::weak]] int __real_fstatat(int dir_fd, const char *path, struct stat *st,
                                 int flags);
[[gnu::weak]] DIR *__real_fdopendir(int fd);
[[gnu::weak]] dirent *__real_readdir(DIR *dir);
[[gnu::weak]] int __real_unlinkat(int dir_fd, const char *path, int flags);
[[gnu::weak]] int __real_posix_spawn(pid_t *child, const char *path,
                                     const posix_spawn_file_actions_t *actions,
                                     const posix_spawnattr_t *attributes,
                                     char *const argv[], char *const envp[]);
[[gnu::weak]] pid_t __real_waitpid(pid_t child, int *status, int options);
[[gnu::weak]] ssize_t __real_flistxattr(int fd, char *names, std::size_t size);
[[gnu::weak]] ssize_t __real_fgetxattr(int fd, const char *name, void *value,
                                       std::size_t size);
[[gnu::weak]] int __real_fsetxattr(int fd, const char *name, const void *value,
                                   std::size_t size, int flags);
[[gnu::weak]] int __real_fremovexattr(int fd, const char *name);
[[gnu::weak]] ssize_t __real_readlinkat(int dir_fd, const char *path,
                                        char *target, std::size_t size);
[[gnu::weak]] std::FILE *__real_fmemopen(void *buffer, std::size_t size,
                                         const char *mode);
}
// The checking variants that take a va_list, which the wrappers of the
// variadic checking calls forward to. The names given here keep these
// declarations apart from those of a fortified <cstdio>.
int checked_vsnprintf(char *s, std::size_t size, int flag, std::size_t room,
                      const char *format,
                      va_list args) __asm__("__vsnprintf_chk");
int checked_vprintf(int flag, const char *format,
                    va_list args) __asm__("__vprintf_chk");
int checked_vfprintf(std::FILE *fp, int flag, const char *format,
                     va_list args) __asm__("__vfprintf_chk");
// NOLINTEND(bugprone-reserved-identifier)

namespace {

struct fault_plan {
  const char *call;  // null: fail nothing
  long n;
  bool persistent;
  const char *log;
  const char *rewrite;
  const char *label;
  int signal;  // 0: fail the call
  int error;   // 0: the call's own
};

bool planned;
fault_plan plan;
long calls;  // calls made so far of plan.call
char opened_path[8192];

// The shim reads its settings itself, so that it needs neither getenv nor
// strtol from a program that may call neither.
const char *setting(const char *name) {
  const std::size_t size = std::strlen(name);
  for (char **entry = environ; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, name, size) == 0 && (*entry)[size] == '=') {
      return *entry + size + 1;
    }
  }
  return nullptr;
}

long count_of(const char *digits) {
  long n = 0;
  for (; *digits >= '0' && *digits <= '9' && n < LONG_MAX / 10; ++digits) {
    n = n * 10 + (*digits - '0');
  }
  return n;
}

const fault_plan &the_plan() {
  if (!planned) {
    planned = true;
    plan.call = setting("KOVA_FAULT_CALL");
    const char *n = setting("KOVA_FAULT_N");
    plan.n = n != nullptr ? count_of(n) : 0;
    const char *persistent = setting("KOVA_FAULT_PERSISTENT");
    plan.persistent =
        persistent != nullptr && std::strcmp(persistent, "1") == 0;
    plan.log = setting("KOVA_FAULT_LOG");
    plan.rewrite = setting("KOVA_FAULT_REWRITE");
    plan.label = setting("KOVA_FAULT_LABEL");
    const char *error = setting("KOVA_FAULT_ERROR");
    plan.error = error != nullptr ? static_cast<int>(count_of(error)) : 0;
    const char *signal = setting("KOVA_FAULT_SIGNAL");
    plan.signal = signal != nullptr ? static_cast<int>(count_of(signal)) : 0;
  }
  return plan;
}

// The shim's own file calls, which bypass the wrapped ones.
int raw_open(const char *path, int flags, mode_t mode = 0) {
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

ssize_t raw_read(int fd, char *data, std::size_t size) {
  return syscall(SYS_read, fd, data, size);
}

void raw_close(int fd) { (void)syscall(SYS_close, fd); }

void write_all(int fd, const char *data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = syscall(SYS_write, fd, data, size);
    if (n <= 0) {
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Appends the words, the numbers that are not negative and a newline to
// the log as one record. The log is opened for each record: a descriptor
// kept open could take the number of a standard stream that the test
// closed.
void log_event(const char *first, const char *second = nullptr,
               long number = -1, long error = -1) {
  const char *path = the_plan().log;
  if (path == nullptr) {
    return;
  }
  char record[sizeof opened_path + 64];
  std::size_t size = 0;
  for (const char *word : {first, second}) {
    if (word == nullptr) {
      continue;
    }
    if (size > 0) {
      record[size++] = ' ';
    }
    // Room is kept for the numbers and the newline.
    for (const char *c = word; *c != '\0' && size < sizeof record - 64; ++c) {
      record[size++] = *c;
    }
  }
  for (long n : {number, error}) {
    if (n < 0) {
      continue;
    }
    char digits[24];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n > 0);
    record[size++] = ' ';
    while (count > 0) {
      record[size++] = digits[--count];
    }
  }
  record[size++] = '\n';
  const int fd =
      raw_open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    write_all(fd, record, size);
    raw_close(fd);
  }
}

// Counts a call of the named function and tells whether it is to fail;
// when it is, sets errno to the error it fails with: error, the call's own,
// unless the plan names another (none when error is 0).
bool fails(const char *call, int error) {
  const fault_plan &p = the_plan();
  if (p.call == nullptr || std::strcmp(p.call, call) != 0) {
    return false;
  }
  ++calls;
  if (calls == p.n || (p.persistent && calls > p.n && p.n > 0)) {
    if (p.signal != 0) {
      log_event("fault", call, calls, 0);
      // What the signal does, it does before the call is made: end the
      // process, wait while it is held, or run its handler.
      (void)syscall(SYS_kill, syscall(SYS_getpid), p.signal);
      return false;
    }
    if (error != 0 && p.error != 0) {
      error = p.error;
    }
    log_event("fault", call, calls, error);
    if (error != 0) {
      errno = error;
    }
    return true;
  }
  return false;
}

// Gives the file last opened the content of the rewrite file, in place, so
// that the open stream reads the new content after it is rewound.
void rewrite_opened_file() {
  const char *source = the_plan().rewrite;
  if (source == nullptr || opened_path[0] == '\0') {
    return;
  }
  const int in = raw_open(source, O_RDONLY | O_CLOEXEC);
  const int out = raw_open(opened_path, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (in >= 0 && out >= 0) {
    char chunk[65536];
    ssize_t n = 0;
    while ((n = raw_read(in, chunk, sizeof chunk)) > 0) {
      write_all(out, chunk, static_cast<std::size_t>(n));
    }
  }
  if (in >= 0) {
    raw_close(in);
  }
  if (out >= 0) {
    raw_close(out);
  }
}

using fgets_chk_function = char *(char *, std::size_t, int, std::FILE *);

// The library's own checking variant of fgets_unlocked or fgets, by its
// name. It is looked up at run time because lld, unlike GNU ld, leaves
// __real_NAME unresolved when no object of the link calls NAME, and the
// program's objects rarely call these.
fgets_chk_function *real_fgets_chk(const char *name) {
  auto *real = reinterpret_cast<fgets_chk_function *>(dlsym(RTLD_NEXT, name));
  if (real == nullptr) {
    std::abort();
  }
  return real;
}

using fread_chk_function = std::size_t(void *, std::size_t, std::size_t,
                                       std::size_t, std::FILE *);

// The library's own __fread_unlocked_chk, looked up as the variants of
// fgets are.
fread_chk_function *real_fread_chk() {
  auto *real = reinterpret_cast<fread_chk_function *>(
      dlsym(RTLD_NEXT, "__fread_unlocked_chk"));
  if (real == nullptr) {
    std::abort();
  }
  return real;
}

}  // namespace

// NOLINTBEGIN(bugprone-reserved-identifier): the linker fixes these names.
extern "C" {

std::FILE *__wrap_fopen(const char *path, const char *mode) {
  if (fails("fopen", EACCES)) {
    return nullptr;
  }
  std::FILE *fp = __real_fopen(path, mode);
  if (fp != nullptr) {
    const std::size_t length =
        std::min(std::strlen(path), sizeof opened_path - 1);
    std::memcpy(opened_path, path, length);
    opened_path[length] = '\0';
    log_event("open", path);
  }
  return fp;
}

int __wrap_fclose(std::FILE *fp) {
  // A failed fclose has still released the stream.
  const int result = __real_fclose(fp);
  log_event("close");
  if (fails("fclose", EIO)) {
    return EOF;
  }
  return result;
}

char *__wrap_fgets_unlocked(char *s, int size, std::FILE *fp) {
  if (fails("fgets_unlocked", EIO)) {
    return nullptr;
  }
  return __real_fgets_unlocked(s, size, fp);
}

char *__wrap___fgets_unlocked_chk(char *s, std::size_t room, int size,
                                  std::FILE *fp) {
  if (fails("fgets_unlocked", EIO)) {
    return nullptr;
  }
  static fgets_chk_function *real = real_fgets_chk("__fgets_unlocked_chk");
  return real(s, room, size, fp);
}

// The answers read at a terminal. A failed read sets no end of file.
char *__wrap_fgets(char *s, int size, std::FILE *fp) {
  if (fails("fgets", EIO)) {
    return nullptr;
  }
  return __real_fgets(s, size, fp);
}

char *__wrap___fgets_chk(char *s, std::size_t room, int size, std::FILE *fp) {
  if (fails("fgets", EIO)) {
    return nullptr;
  }
  static fgets_chk_function *real = real_fgets_chk("__fgets_chk");
  return real(s, room, size, fp);
}

// A failed read gives nothing, and sets neither indicator of the stream,
// which only the library can set.
std::size_t __wrap_fread_unlocked(void *data, std::size_t size,
                                  std::size_t count, std::FILE *fp) {
  if (fails("fread_unlocked", EIO)) {
    return 0;
  }
  return __real_fread_unlocked(data, size, count, fp);
}

std::size_t __wrap___fread_unlocked_chk(void *data, std::size_t room,
                                        std::size_t size, std::size_t count,
                                        std::FILE *fp) {
  if (fails("fread_unlocked", EIO)) {
    return 0;
  }
  static fread_chk_function *real = real_fread_chk();
  return real(data, room, size, count, fp);
}

int __wrap_fseek(std::FILE *fp, long offset, int whence) {
  log_event("seek");
  if (fails("fseek", EIO)) {
    return -1;
  }
  rewrite_opened_file();
  return __real_fseek(fp, offset, whence);
}

void *__wrap_calloc(std::size_t count, std::size_t size) {
  if (fails("calloc", ENOMEM)) {
    return nullptr;
  }
  return __real_calloc(count, size);
}

void *__wrap_malloc(std::size_t size) {
  if (fails("malloc", ENOMEM)) {
    return nullptr;
  }
  return __real_malloc(size);
}

void *__wrap_realloc(void *block, std::size_t size) {
  if (fails("realloc", ENOMEM)) {
    return nullptr;
  }
  return __real_realloc(block, size);
}

// Reports its failure in its result, not in errno, as it does itself.
int __wrap_posix_memalign(void **block, std::size_t alignment,
                          std::size_t size) {
  if (fails("posix_memalign", ENOMEM)) {
    return errno;
  }
  return __real_posix_memalign(block, alignment, size);
}

char *__wrap_getenv(const char *name) {
  return fails("getenv", 0) ? nullptr : __real_getenv(name);
}

int __wrap_snprintf(char *s, std::size_t size, const char *format, ...) {
  if (fails("snprintf", EOVERFLOW)) {
    return -1;
  }
  va_list args;
  va_start(args, format);
  const int result = std::vsnprintf(s, size, format, args);
  va_end(args);
  return result;
}

int __wrap___snprintf_chk(char *s, std::size_t size, int flag, std::size_t room,
                          const char *format, ...) {
  if (fails("snprintf", EOVERFLOW)) {
    return -1;
  }
  va_list args;
  va_start(args, format);
  const int result = checked_vsnprintf(s, size, flag, room, format, args);
  va_end(args);
  return result;
}

void __wrap_perror(const char *s) {
  if (fails("perror", EIO)) {
    return;
  }
  __real_perror(s);
}

int __wrap_printf(const char *format, ...) {
  if (fails("printf", EIO)) {
    return -1;
  }
  va_list args;
  va_start(args, format);
  const int result = std::vprintf(format, args);
  va_end(args);
  return result;
}

int __wrap___printf_chk(int flag, const char *format, ...) {
  if (fails("printf", EIO)) {
    return -1;
  }
  va_list args;
  va_start(args, format);
  const int result = checked_vprintf(flag, format, args);
  va_end(args);
  return result;
}

int __wrap_fprintf(std::FILE *fp, const char *format, ...) {
  if (fails("fprintf", EIO)) {
    return -1;
  }
  va_list args;
  va_start(args, format);
  const int result = std::vfprintf(fp, format, args);
  va_end(args);
  return result;
}

int __wrap___fprintf_chk(std::FILE *fp, int flag, const char *format, ...) {
  if (fails("fprintf", EIO)) {
    return -1;
  }
  va_list args;
  va_start(args, format);
  const int result = checked_vfprintf(fp, flag, format, args);
  va_end(args);
  return result;
}

int __wrap_fflush(std::FILE *fp) {
  if (fails("fflush", ENOSPC)) {
    // What a failed write leaves: the buffered output is lost.
    const int error = errno;
    __fpurge(fp);
    errno = error;
    return EOF;
  }
  return __real_fflush(fp);
}

// The calls on descriptors, for the programs that change the table. Each
// fails as the system would on a full or failing disk, or at a limit.

int __wrap_open(const char *path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (fails("open", EACCES)) {
    return -1;
  }
  return __real_open(path, flags, mode);
}

int __wrap_close(int fd) {
  // A failed close has still released the descriptor.
  const int result = __real_close(fd);
  if (fails("close", EIO)) {
    return -1;
  }
  return result;
}

ssize_t __wrap_read(int fd, void *data, std::size_t size) {
  if (fails("read", EIO)) {
    return -1;
  }
  return __real_read(fd, data, size);
}

ssize_t __wrap_write(int fd, const void *data, std::size_t size) {
  if (fails("write", ENOSPC)) {
    return -1;
  }
  return __real_write(fd, data, size);
}

int __wrap_fsync(int fd) {
  if (fails("fsync", EIO)) {
    return -1;
  }
  const int result = __real_fsync(fd);
  struct stat st {};
  if (result == 0 && __real_fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    log_event("sync", "directory");
  }
  return result;
}

int __wrap_fchmod(int fd, mode_t mode) {
  if (fails("fchmod", EPERM)) {
    return -1;
  }
  return __real_fchmod(fd, mode);
}

int __wrap_fchown(int fd, uid_t owner, gid_t group) {
  if (fails("fchown", EPERM)) {
    return -1;
  }
  return __real_fchown(fd, owner, group);
}

int __wrap_fstat(int fd, struct stat *st) {
  if (fails("fstat", EIO)) {
    return -1;
  }
  return __real_fstat(fd, st);
}

int __wrap_flock(int fd, int operation) {
  if (fails("flock", ENOLCK)) {
    return -1;
  }
  return __real_flock(fd, operation);
}

off_t __wrap_lseek(int fd, off_t offset, int whence) {
  if (fails("lseek", EIO)) {
    return -1;
  }
  return __real_lseek(fd, offset, whence);
}

int __wrap_renameat(int from_dir, const char *from, int to_dir,
                    const char *to) {
  if (fails("renameat", EIO)) {
    return -1;
  }
  const int result = __real_renameat(from_dir, from, to_dir, to);
  if (result == 0) {
    log_event("rename");
  }
  return result;
}

// A new file's creation fails as on a full disk, the walk's steps as when
// the system is out of descriptors.
int __wrap_openat(int dir_fd, const char *path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  if (fails("openat", (flags & O_CREAT) != 0 ? ENOSPC : EMFILE)) {
    return -1;
  }
  const int fd = __real_openat(dir_fd, path, flags, mode);
  const char *label = the_plan().label;
  const char *value = label != nullptr ? std::strchr(label, '=') : nullptr;
  if (fd >= 0 && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) &&
      value != nullptr && __real_fsetxattr != nullptr) {
    char name[256];
    const auto length =
        std::min(static_cast<std::size_t>(value - label), sizeof name - 1);
    std::memcpy(name, label, length);
    name[length] = '\0';
    // A file system that keeps no such attribute labels nothing.
    (void)__real_fsetxattr(fd, name, value + 1, std::strlen(value + 1), 0);
  }
  return fd;
}

int __wrap_fstatat(int dir_fd, const char *path, struct stat *st, int flags) {
  if (fails("fstatat", ENOMEM)) {
    return -1;
  }
  return __real_fstatat(dir_fd, path, st, flags);
}

DIR *__wrap_fdopendir(int fd) {
  if (fails("fdopendir", ENOMEM)) {
    return nullptr;
  }
  return __real_fdopendir(fd);
}

dirent *__wrap_readdir(DIR *dir) {
  if (fails("readdir", EIO)) {
    return nullptr;
  }
  return __real_readdir(dir);
}

int __wrap_unlinkat(int dir_fd, const char *path, int flags) {
  if (fails("unlinkat", EIO)) {
    return -1;
  }
  return __real_unlinkat(dir_fd, path, flags);
}

// Reports its failure in its result, not in errno, as it does itself.
int __wrap_posix_spawn(pid_t *child, const char *path,
                       const posix_spawn_file_actions_t *actions,
                       const posix_spawnattr_t *attributes, char *const argv[],
                       char *const envp[]) {
  if (fails("posix_spawn", EAGAIN)) {
    return errno;
  }
  return __real_posix_spawn(child, path, actions, attributes, argv, envp);
}

// Fails as for a child that the wait does not know, which is left to run.
pid_t __wrap_waitpid(pid_t child, int *status, int options) {
  if (fails("waitpid", ECHILD)) {
    return -1;
  }
  return __real_waitpid(child, status, options);
}

ssize_t __wrap_readlinkat(int dir_fd, const char *path, char *target,
                          std::size_t size) {
  if (fails("readlinkat", EIO)) {
    return -1;
  }
  return __real_readlinkat(dir_fd, path, target, size);
}

// The extended attributes that an install carries over, as a failing disk
// fails them.
ssize_t __wrap_flistxattr(int fd, char *names, std::size_t size) {
  if (fails("flistxattr", EIO)) {
    return -1;
  }
  return __real_flistxattr(fd, names, size);
}

ssize_t __wrap_fgetxattr(int fd, const char *name, void *value,
                         std::size_t size) {
  if (fails("fgetxattr", EIO)) {
    return -1;
  }
  return __real_fgetxattr(fd, name, value, size);
}

int __wrap_fsetxattr(int fd, const char *name, const void *value,
                     std::size_t size, int flags) {
  if (fails("fsetxattr", ENOSPC)) {
    return -1;
  }
  return __real_fsetxattr(fd, name, value, size, flags);
}

int __wrap_fremovexattr(int fd, const char *name) {
  if (fails("fremovexattr", EIO)) {
    return -1;
  }
  return __real_fremovexattr(fd, name);
}

std::FILE *__wrap_fmemopen(void *buffer, std::size_t size, const char *mode) {
  if (fails("fmemopen", ENOMEM)) {
    return nullptr;
  }
  std::FILE *fp = __real_fmemopen(buffer, size, mode);
  if (fp != nullptr) {
    log_event("open", "memory");
  }
  return fp;
}

}  // extern "C"
// NOLINTEND(bugprone-reserved-identifier)
